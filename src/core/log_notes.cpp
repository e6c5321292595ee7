#include "core/log_notes.hpp"

#include <mutex>

namespace nk {
namespace {

// A process that never logs must not gather notes without end.
constexpr std::size_t kMostNotes = 64;

std::mutex& notes_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<std::string>& notes() {
  static std::vector<std::string> pending;
  return pending;
}

}  // namespace

void note_for_log(std::string text) {
  std::lock_guard lock(notes_mutex());
  if (notes().size() < kMostNotes) notes().push_back(std::move(text));
}

std::vector<std::string> take_log_notes() {
  std::lock_guard lock(notes_mutex());
  std::vector<std::string> out;
  out.swap(notes());
  return out;
}

}  // namespace nk
