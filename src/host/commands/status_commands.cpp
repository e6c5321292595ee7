#include "host/commands/command_groups.hpp"
#include "platform/http_client.hpp"

namespace nk {

namespace {

// Long enough for a slow server to answer a tiny request, short enough that a page waiting to
// say why the server cannot be reached does not wait long.
constexpr std::chrono::milliseconds kProbeTimeLimit{10'000};

}  // namespace

// probe_address: one GET of an address, to learn why the page's own request failed. The page's
// web engine says only that a request failed; libcurl's text tells a refused connection from a
// name that is not found, a time-out or a certificate refused. Answers the HTTP status, or
// fails with libcurl's text.
void register_status_commands(CommandTable& table) {
  table.add({"probe_address", {{"url", ArgKind::Text}}, [](const DecodedArgs& args) -> Result<Json> {
               platform::http::Receiver receiver;
               receiver.on_head = [](const platform::http::ResponseHead&) -> Result<platform::http::BodyAction> {
                 return platform::http::BodyAction::Skip;
               };
               auto head = platform::http::get(args.text("url"), platform::http::options_with_time_limit(kProbeTimeLimit), receiver);
               if (!head) return fail(head.error());
               return Json{{"status", head->status}};
             }});
}

}  // namespace nk
