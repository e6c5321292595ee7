// The command dispatch on any call (first line: the command name; the rest: the argument
// object as JSON text, read as the bridge's arguments are): an answer or a failure text, never
// a crash. Commands that reach the network, start programs or walk the disk keep their
// argument decoding but get a body without effects; save_config checks in memory that the
// record it would store reads back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

#include "config/launcher_config.hpp"
#include "fuzz_check.hpp"
#include "host/command_table.hpp"
#include "host/commands/launcher_commands.hpp"

namespace {

nk::Result<nk::Json> no_effect(const nk::DecodedArgs&) { return nk::Json(nullptr); }

nk::CommandTable make_table() {
  nk::CommandTable table = nk::make_command_table({});
  using nk::ArgKind;
  for (const std::string_view name :
       {"verify_client", "download_missing_files", "repair_client", "launch_game"}) {
    table.add({name, {{"cfg", ArgKind::Config}}, no_effect});
  }
  table.add({"fetch_manifest", {{"manifestUrl", ArgKind::Text}}, no_effect});
  table.add({"open_client_dir", {{"clientDir", ArgKind::Text}}, no_effect});
  table.add({"find_game_exe", {{"clientDir", ArgKind::Text}}, no_effect});
  table.add({"save_config", {{"cfg", ArgKind::Config}}, [](const nk::DecodedArgs& args) -> nk::Result<nk::Json> {
               const auto again = nk::launcher_config_from_text(nk::to_settings_file_text(args.config()));
               NK_FUZZ_CHECK(again.has_value());
               NK_FUZZ_CHECK(*again == args.config());
               return nk::Json(nullptr);
             }});
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // get_config reads the settings file: give it a folder of its own.
  const auto folder = std::filesystem::temp_directory_path() / ("nk-fuzz-commands-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const nk::CommandTable table = make_table();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto newline = input.find('\n');
  const std::string_view name = input.substr(0, newline);
  const auto args = nk::parse_json_strict(newline == std::string_view::npos ? "{}" : input.substr(newline + 1));
  if (!args) return 0;
  const auto answer = table.dispatch(name, *args);
  if (!answer) NK_FUZZ_CHECK(!answer.error().empty());
  return 0;
}
