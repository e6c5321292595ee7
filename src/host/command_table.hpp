#pragma once
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/launcher_config.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace nk {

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
  // A command that only reads or signals the run registry: it answers at once, so a host may
  // run it wherever the call arrives instead of queueing it behind a running command.
  void add_immediate(Command command);
  bool contains(std::string_view name) const;
  bool immediate(std::string_view name) const;
  // Never throws: an exception from a body becomes its failure text.
  Result<Json> dispatch(std::string_view name, const Json& args) const noexcept;
  // The same; a failure to find the command or decode its arguments also leaves in `logged`
  // what the diagnostics log may hold of it: the kind of failure and the argument's key, never
  // a name or value the caller sent. Left empty for a failure of the command's own.
  Result<Json> dispatch(std::string_view name, const Json& args, std::string& logged) const noexcept;

 private:
  std::map<std::string, Command, std::less<>> commands_;
  std::set<std::string, std::less<>> immediate_;
};

}  // namespace nk
