// nk-bridge NAME [ARGS_JSON]: runs one launcher command outside the window, for tests,
// scripts and support. Prints {"ok":VALUE} (exit 0) or {"err":"TEXT"} (exit 1).
#include <cstdio>
#include <iostream>
#include <string>

#include "core/json.hpp"
#include "host/command_log.hpp"
#include "core/version.hpp"
#include "host/command_table.hpp"

namespace {

int usage(const std::string& why) {
  std::cerr << "nk-bridge: " << why << "\n"
            << "usage: nk-bridge NAME [ARGS_JSON]\n"
            << "  NAME       a launcher command, e.g. get_config or verify_client\n"
            << "  ARGS_JSON  a JSON object of the command's arguments (default {})\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (nk::asks_for_version(argc, argv)) return nk::print_version("nk-bridge");
  if (argc < 2 || argc > 3) return usage("expected a command name and at most one argument object");
  const std::string name = argv[1];
  nk::Json args = nk::Json::object();
  if (argc == 3) {
    auto parsed = nk::parse_json_strict(argv[2]);
    if (!parsed) return usage("ARGS_JSON is not valid JSON: " + parsed.error());
    if (!parsed->is_object()) return usage("ARGS_JSON must be a JSON object");
    args = std::move(*parsed);
  }

  const nk::CommandTable table = nk::make_command_table({});
  nk::CommandLog log(nk::CommandLog::default_file());
  log.session("nk-bridge");
  const auto answer = nk::dispatch_logged(table, log, name, args);
  nk::Json line = nk::Json::object();
  if (answer) {
    line["ok"] = *answer;
  } else {
    line["err"] = answer.error();
  }
  std::cout << nk::dump_compact(line) << std::endl;
  return answer ? 0 : 1;
}
