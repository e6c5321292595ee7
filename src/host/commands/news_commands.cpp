#include "host/commands/command_groups.hpp"
#include "news/news_feed.hpp"

namespace nk {

// news: the server's news beside the settings' manifest address, or the copy kept from the
// last start that had them (see load_news). A failure leaves the page to its own slides.
void register_news_commands(CommandTable& table) {
  table.add({"news", {{"cfg", ArgKind::Config}}, [](const DecodedArgs& args) -> Result<Json> {
               return load_news(launcher_news_source(args.config().manifest_url));
             }});
}

}  // namespace nk
