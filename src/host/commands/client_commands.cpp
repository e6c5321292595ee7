#include "client/verifier.hpp"
#include "client/folder/client_folder.hpp"
#include "client/client_runs.hpp"
#include "client/plan/download_record.hpp"
#include "client/manifest/check_spread_memory.hpp"
#include "client/manifest/manifest.hpp"
#include "host/commands/command_groups.hpp"
#include "platform/files.hpp"

namespace nk {

// fetch_manifest, check_spread_seconds, create_client_dir, verify_client, quick_check_client, download_missing_files,
// update_client, repair_client. All but the first three are runs: each registers with `runs`, which reports its progress and lets
// it be stopped.
void register_client_commands(CommandTable& table, const std::shared_ptr<RunRegistry>& runs) {
  table.add({"fetch_manifest", {{"manifestUrl", ArgKind::Text}},
             [](const DecodedArgs& args) -> Result<Json> {
               return fetch_manifest_reply(args.text("manifestUrl"));
             }});
  // How long the page's automatic check may wait before it starts: a random 0 to this many
  // seconds, as the manifest asked at the last check of this address (0 when none was seen).
  // Answered from the state folder, so the wait comes before the first request to the server.
  // The wait itself is the page's, so that nothing the player asks for queues behind it.
  table.add({"check_spread_seconds", {{"manifestUrl", ArgKind::Text}},
             [](const DecodedArgs& args) -> Result<Json> {
               return remembered_check_spread(check_spread_file(), args.text("manifestUrl"));
             }});
  const auto check = [runs](const DecodedArgs& args, CheckMode mode) -> Result<Json> {
    auto run = runs->begin(RunKind::Verify);
    const LauncherConfig& cfg = args.config();
    auto report = verify_client(cfg, platform::http::options_with_time_limit(platform::http::kManifestTimeLimit), run.control(), mode);
    if (!report) return fail(report.error());
    if (!report->message) {
      // Only a nicety for the next start: a state folder that cannot be written fails no check.
      (void)remember_check_spread(check_spread_file(), cfg.manifest_url, report->check_spread_seconds);
    }
    return to_json(*report);
  };
  table.add({"verify_client", {{"cfg", ArgKind::Config}},
             [check](const DecodedArgs& args) { return check(args, CheckMode::Full); }});
  // The start-up check: files whose size, time stamps, inode and device are what an earlier
  // check saw are not read again. Same argument and answer as verify_client.
  table.add({"quick_check_client", {{"cfg", ArgKind::Config}},
             [check](const DecodedArgs& args) { return check(args, CheckMode::Quick); }});
  table.add({"download_missing_files", {{"cfg", ArgKind::Config}},
             [runs](const DecodedArgs& args) -> Result<Json> {
               auto run = runs->begin(RunKind::Download);
               auto result = download_missing_files(args.config(), {}, run.control());
               if (!result) return fail(result.error());
               return *result;
             }});
  table.add({"update_client", {{"cfg", ArgKind::Config}}, [runs](const DecodedArgs& args) -> Result<Json> {
               auto run = runs->begin(RunKind::Download);
               auto result = update_client(args.config(), {}, run.control());
               if (!result) return fail(result.error());
               return *result;
             }});
  // Makes a client folder the player named and agreed to have made, with its parents; true
  // when something was made. A relative path is refused.
  table.add({"create_client_dir", {{"clientDir", ArgKind::Text}}, [](const DecodedArgs& args) -> Result<Json> {
               auto made = prepare_client_folder(platform::fs_path(args.text("clientDir")), FolderCreation::WithParents);
               if (!made) return fail(made.error());
               return *made;
             }});
  // A download started in the client folder that has not finished (the window was closed, the
  // run stopped or failed): {"files","bytes"} of the whole download, or null.
  table.add({"interrupted_download", {{"cfg", ArgKind::Config}}, [](const DecodedArgs& args) -> Result<Json> {
               const auto totals = interrupted_download(platform::fs_path(args.config().client_dir));
               if (!totals) return Json(nullptr);
               return Json{{"files", totals->files}, {"bytes", totals->bytes}};
             }});
  table.add({"repair_client", {{"cfg", ArgKind::Config}}, [runs](const DecodedArgs& args) -> Result<Json> {
               auto run = runs->begin(RunKind::Repair);
               auto result = repair_client(args.config(), {}, run.control());
               if (!result) return fail(result.error());
               return *result;
             }});
}

}  // namespace nk
