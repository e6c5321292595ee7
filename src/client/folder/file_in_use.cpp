/*
 * Turns the system's answer about who holds a file into a text for the player. file_in_use_text
 * asks for the holders and passes them to in_use_text, which picks between game, named program and
 * unknown holder.
 */
#include "client/folder/file_in_use.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <vector>


namespace nk {
namespace {

bool inside(const std::filesystem::path& image, const std::filesystem::path& folder) {
  if (image.empty()) return false;
  // Compared by spelling, without asking the disk: in folder /g/nk, /g/nk/bin/run becomes bin/run
  // and counts, while /g/other/run becomes ../other/run and does not. Paths with no common root
  // give an empty result, which counts as outside.
  const auto from_folder = image.lexically_normal().lexically_relative(folder.lexically_normal());
  return !from_folder.empty() && *from_folder.begin() != "..";
}

}  // namespace

std::string in_use_text(std::string_view relative, const platform::FileHolders& holders,
                        const std::filesystem::path& client_dir) {
  std::vector<std::string> names;
  bool game = false;
  for (const platform::HolderProgram& program : holders.programs) {
    names.push_back(program.name);
    // One program from the client folder is enough to choose the game's text, though the names of
    // the other holders are still listed.
    game = game || inside(program.image, client_dir);
  }
  if (game) return fmt::format("Файл {} занят игрой ({}). {}", relative, fmt::join(names, ", "), kCloseTheGame);
  if (!names.empty()) {
    return fmt::format("Файл {} занят программой {}. Закройте её и повторите", relative, fmt::join(names, ", "));
  }
  // Without the system's list the holder is most likely the game the player left running.
  return fmt::format("Файл {} занят другой программой (возможно, игрой). {}", relative, kCloseTheGame);
}

std::optional<std::string> file_in_use_text(const std::filesystem::path& target, std::string_view relative,
                                            const std::filesystem::path& client_dir) {
  const platform::FileHolders holders = platform::file_holders(target);
  if (!holders.in_use) return std::nullopt;
  return in_use_text(relative, holders, client_dir);
}

}  // namespace nk
