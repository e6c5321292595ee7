#pragma once
#include <optional>
#include <string>

namespace nk {

// The system's native pickers, shown by the window host. Both answer an absolute path as
// UTF-8 text (invalid sequences replaced), or nothing when the user cancels.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual std::optional<std::string> pick_folder() = 0;
  virtual std::optional<std::string> pick_file(const std::string& start_folder) = 0;
};

}  // namespace nk
