#include <chrono>

#include "config/config_store.hpp"
#include "config/launcher_config.hpp"
#include "host/command_table.hpp"
#include "platform/own_program.hpp"
#include "self_update/install_id.hpp"
#include "self_update/install_layout.hpp"
#include "self_update/launcher_update.hpp"

namespace nk {
namespace {

constexpr std::string_view kRestartUnavailable = "Перезапуск лаунчера здесь недоступен";

}  // namespace

// launcher_update: checks for a new release of the launcher itself and installs it for the next
// start (self-update exists for an installed launcher built with launcher keys: on Windows).
// Answers {"state": "unavailable" | "current" | "waiting" | "ready", "version", "required"}:
// "ready" means the new version starts at the next start, which restart_launcher brings about.
// The launcher manifest's address is fixed at build time beside the default game manifest, so
// settings that point at another server never change where the launcher comes from.
void register_self_update_commands(CommandTable& table, const CommandServices& services) {
  table.add({"launcher_update", {}, [](const DecodedArgs&) -> Result<Json> {
               const Json unavailable{{"state", "unavailable"}};
               auto program = platform::own_program_file();
               if (!program) return unavailable;
               const auto root = launcher_install_root(*program);
               LauncherUpdateRequest request;
               request.trust = launcher_trust();
               if (!root || request.trust.keys.empty()) return unavailable;
               auto install_id = load_or_make_install_id(install_id_file());
               if (!install_id) return fail(install_id.error());
               request.root = *root;
               request.manifest_url = launcher_manifest_url(default_launcher_config().manifest_url);
               request.install_id = *install_id;
               request.max_bytes_per_second = download_limit_bytes(get_config());
               auto outcome = update_launcher(request);
               if (!outcome) return fail(outcome.error());
               Json answer{{"state", outcome->ready                                 ? "ready"
                                     : outcome->offer == LauncherOffer::Waiting ? "waiting"
                                                                                : "current"}};
               if (outcome->version) answer["version"] = outcome->version->text();
               answer["required"] = outcome->offer == LauncherOffer::Required;
               return answer;
             }});
  table.add({"restart_launcher", {}, [restart = services.restart_launcher](const DecodedArgs&) -> Result<Json> {
               if (!restart) return fail(std::string(kRestartUnavailable));
               NK_TRY(restart());
               return nullptr;
             }});
}

}  // namespace nk
