/*
 * Finds a command by name, decodes its arguments in the order its spec lists them, then runs its
 * handler. The first missing or unreadable argument ends the call, so a handler starts only with
 * everything decoded. Handlers read the values back through DecodedArgs, and a failure at any step
 * comes back as a failed Result.
 */
#include "host/command_table.hpp"

#include <fmt/format.h>

#include "core/failure_text.hpp"

namespace nk {

void CommandTable::add(Command command) {
  // The map owns this copy of the name, while Command::name and the argument keys stay views, so
  // their text must outlive the table.
  const std::string name(command.name);
  // A second command under the same name replaces the first.
  commands_.insert_or_assign(name, std::move(command));
}

void CommandTable::add_immediate(Command command) {
  immediate_.emplace(command.name);
  add(std::move(command));
}

bool CommandTable::contains(std::string_view name) const { return commands_.contains(name); }

bool CommandTable::immediate(std::string_view name) const { return immediate_.contains(name); }

Result<Json> CommandTable::dispatch(std::string_view name, const Json& args) const noexcept {
  std::string logged;
  return dispatch(name, args, logged);
}

Result<Json> CommandTable::dispatch(std::string_view name, const Json& args, std::string& logged) const noexcept {
  try {
    const auto found = commands_.find(name);
    if (found == commands_.end()) {
      logged = "unknown command";
      return fail(fmt::format("Command {} not found", name));
    }
    const Command& command = found->second;

    DecodedArgs decoded;
    for (const ArgSpec& arg : command.args) {
      const std::string key(arg.key);
      // Arguments that are no object, such as null, count as lacking the key; a command that lists
      // no arguments accepts them.
      if (!args.is_object() || !args.contains(key)) {
        logged = fmt::format("missing argument {}", arg.key);
        return fail(fmt::format("command {} missing required key {}", name, arg.key));
      }
      const Json& value = args.at(key);
      auto invalid = [&](const std::string& why) {
        logged = fmt::format("invalid argument {}", arg.key);
        return fail(fmt::format("invalid args `{}` for command `{}`: {}", arg.key, name, why));
      };
      switch (arg.kind) {
        case ArgKind::Text:
          if (!value.is_string()) return invalid(json_type_error(value, "a string"));
          decoded.texts_.emplace(arg.key, value.get<std::string>());
          break;
        case ArgKind::Config: {
          auto config = launcher_config_from_json(value);
          if (!config) return invalid(config.error());
          // There is one config slot whatever the key, so a second Config argument would overwrite
          // the first.
          decoded.config_ = std::move(*config);
          break;
        }
      }
    }
    return command.run(decoded);
  } catch (...) {
    // An exception from the handler leaves `logged` empty, so dispatch_logged writes this text
    // with the argument values starred out.
    return fail(current_exception_text());
  }
}

}  // namespace nk
