#include <filesystem>
#include <system_error>

#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "game/folder_opener.hpp"
#include "host/command_log.hpp"
#include "host/commands/command_groups.hpp"

namespace nk {

inline constexpr std::string_view kNoStateFolder = "Не удалось определить папку журнала: не задан HOME";

// open_log_dir: shows the folder of the diagnostics log the way the client folder is shown,
// creating it first, so the button works before the first line was ever written.
void register_log_commands(CommandTable& table) {
  table.add({"open_log_dir", {}, [](const DecodedArgs&) -> Result<Json> {
               const auto folder = launcher_state_folder();
               if (!folder) return fail(std::string(kNoStateFolder));
               std::error_code ec;
               std::filesystem::create_directories(*folder, ec);
               if (ec) return fail(platform::os_error_text(ec));
               if (auto opened = open_client_dir(platform::path_text(*folder)); !opened) return fail(opened.error());
               return nullptr;
             }});
}

}  // namespace nk
