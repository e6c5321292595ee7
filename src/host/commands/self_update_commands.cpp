#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "config/config_store.hpp"
#include "config/launcher_config.hpp"
#include "host/commands/command_groups.hpp"
#include "platform/own_program.hpp"
#include "self_update/install_id.hpp"
#include "self_update/install_layout.hpp"
#include "self_update/launcher_update.hpp"

namespace nk {
namespace {

constexpr std::string_view kRestartUnavailable = "Перезапуск лаунчера здесь недоступен";
// How often an open launcher looks for a new release of itself after the first look at start.
constexpr std::chrono::hours kCheckEvery{4};

// What an update needs to run here, or nothing when this launcher does not update itself: it is
// no installed version (a portable copy, Linux, a build folder) or was built without launcher keys.
std::optional<LauncherUpdateRequest> update_request_here() {
  auto program = platform::own_program_file();
  if (!program) return std::nullopt;
  const auto root = launcher_install_root(*program);
  LauncherUpdateRequest request;
  request.trust = launcher_trust();
  if (!root || request.trust.keys.empty()) return std::nullopt;
  request.root = *root;
  // Fixed at build time beside the default game manifest, so settings that name another server
  // never change where the launcher itself comes from.
  request.manifest_url = launcher_manifest_url(default_launcher_config().manifest_url);
  return request;
}

Result<Json> update_once(LauncherUpdateRequest request) {
  auto install_id = load_or_make_install_id(install_id_file());
  if (!install_id) return fail(install_id.error());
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
}

// The checks run on a thread of their own, so a release being downloaded never holds up the
// page's commands; the command answers what the last check found and starts the next when due.
struct UpdateChecks {
  std::mutex mutex;
  bool running = false;
  std::optional<std::chrono::steady_clock::time_point> last_start;
  Json found = Json{{"state", "current"}};
  std::optional<std::string> failure;  // of the last check, answered once
};

Result<Json> poll_update(const std::shared_ptr<UpdateChecks>& checks) {
  auto request = update_request_here();
  if (!request) return Json{{"state", "unavailable"}};
  std::lock_guard lock(checks->mutex);
  const auto now = std::chrono::steady_clock::now();
  if (!checks->running && (!checks->last_start || now - *checks->last_start >= kCheckEvery)) {
    checks->running = true;
    checks->last_start = now;
    std::thread([checks, request = std::move(*request)] {
      auto found = update_once(request);
      std::lock_guard done(checks->mutex);
      if (found) {
        checks->found = std::move(*found);
      } else {
        checks->failure = std::move(found.error());
      }
      checks->running = false;
    }).detach();
  }
  // A failure reaches the diagnostics log as this command's; the page keeps quiet about it.
  if (checks->failure) return fail(*std::exchange(checks->failure, std::nullopt));
  Json answer = checks->found;
  answer["checking"] = checks->running;
  return answer;
}

}  // namespace

// launcher_update: what the launcher knows of a new release of itself, installed for the next
// start (an installed launcher built with launcher keys: on Windows). Looks at start and every
// few hours, on a thread of its own. Answers {"state": "unavailable" | "current" | "waiting" |
// "ready", "version", "required", "checking"}: "ready" means the new version starts at the next
// start, which restart_launcher brings about.
void register_self_update_commands(CommandTable& table, const CommandServices& services) {
  // Through the worker, unlike the run registry's quick commands, so each answer and a check's
  // failure reach the diagnostics log.
  table.add({"launcher_update", {}, [checks = std::make_shared<UpdateChecks>()](const DecodedArgs&) {
               return poll_update(checks);
             }});
  table.add({"restart_launcher", {}, [restart = services.restart_launcher](const DecodedArgs&) -> Result<Json> {
               if (!restart) return fail(std::string(kRestartUnavailable));
               NK_TRY(restart());
               return nullptr;
             }});
}

}  // namespace nk
