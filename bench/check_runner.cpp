// nk-bench-check CFG_JSON full|quick THREADS: one verification as verify_client and
// quick_check_client run it, with the number of reading threads chosen (0: one per core),
// so bench/verify can set one thread against all of them. Prints the report's JSON.
#include <charconv>
#include <iostream>
#include <string>
#include <string_view>

#include "client/verifier.hpp"
#include "config/launcher_config.hpp"
#include "core/json.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: nk-bench-check CFG_JSON full|quick THREADS\n";
    return 2;
  }
  auto parsed = nk::parse_json_strict(argv[1]);
  if (!parsed) {
    std::cerr << "nk-bench-check: " << parsed.error() << "\n";
    return 2;
  }
  auto cfg = nk::launcher_config_from_json(*parsed);
  if (!cfg) {
    std::cerr << "nk-bench-check: " << cfg.error() << "\n";
    return 2;
  }
  const std::string_view mode = argv[2];
  unsigned threads = 0;
  const std::string_view count = argv[3];
  if ((mode != "full" && mode != "quick") ||
      std::from_chars(count.data(), count.data() + count.size(), threads).ec != std::errc()) {
    std::cerr << "nk-bench-check: bad mode or thread count\n";
    return 2;
  }
  nk::RunControl unwatched;
  auto report = nk::verify_client(*cfg, nk::platform::http::options_with_time_limit(nk::platform::http::kManifestTimeLimit),
                                  unwatched, mode == "quick" ? nk::CheckMode::Quick : nk::CheckMode::Full,
                                  threads);
  if (!report) {
    std::cerr << "nk-bench-check: " << report.error() << "\n";
    return 1;
  }
  std::cout << nk::dump_compact(nk::to_json(*report)) << "\n";
  return 0;
}
