#pragma once
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/launcher_config.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace nk {

class Dialogs;

enum class ArgKind { Text, Config };

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

// A command's arguments after decoding, looked up by key.
class DecodedArgs {
 public:
  const std::string& text(std::string_view key) const { return texts_.at(key); }
  const LauncherConfig& config() const { return *config_; }

 private:
  friend class CommandTable;
  std::map<std::string_view, std::string> texts_;
  std::optional<LauncherConfig> config_;
};

struct Command {
  std::string_view name;
  std::vector<ArgSpec> args;
  std::function<Result<Json>(const DecodedArgs&)> run;
};

// Name -> handler. Decodes the arguments in the order the command lists them, with the
// bridge's fixed texts for unknown commands, missing keys and bad values, then runs the body.
class CommandTable {
 public:
  void add(Command command);
  bool contains(std::string_view name) const;
  // Never throws: an exception from a body becomes its failure text.
  Result<Json> dispatch(std::string_view name, const Json& args) const noexcept;

 private:
  std::map<std::string, Command, std::less<>> commands_;
};

// What the commands may use besides their arguments. `dialogs` is null where no window
// exists (the command-line bridge); the two pickers then fail.
struct CommandServices {
  Dialogs* dialogs = nullptr;
};

// The launcher's commands.
CommandTable make_command_table(const CommandServices& services);

// Each subsystem registers its own commands.
void register_settings_commands(CommandTable& table);
void register_client_commands(CommandTable& table);
void register_game_commands(CommandTable& table, const CommandServices& services);
void register_log_commands(CommandTable& table);

}  // namespace nk
