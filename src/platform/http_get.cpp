#include "platform/http_client.hpp"
#include "platform/http_session.hpp"

namespace nk::platform::http {

// One exchange in a session of its own, so a single fetch meets the same limits as a run's.
Result<ResponseHead> get(std::string_view url_text, const Options& options, Receiver& receiver) {
  Session session(options);
  if (auto started = session.start(0, {std::string(url_text), {}, std::nullopt}, receiver); !started) {
    return fail(started.error());
  }
  for (;;) {
    auto finished = session.run(std::chrono::milliseconds(100));
    if (!finished.empty()) return std::move(finished.front().result);
    if (options.stop && options.stop()) return fail(std::string(kAbortedText));
  }
}

}  // namespace nk::platform::http
