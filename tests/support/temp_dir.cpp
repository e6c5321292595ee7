/*
 * Gives tests folders that clean up after themselves, whole-file reading and writing, and
 * environment changes that are undone at the end of a scope. The file helpers throw on failure,
 * while the folder's cleanup uses error codes because it runs in a destructor. The environment
 * part has two versions, since Windows is accessed through its wide-character system calls and
 * other systems through the C library.
 */
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>

#include <optional>

#include "platform/win/wide_text.hpp"
#endif

namespace nk::test {

TempDir::TempDir() {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = std::filesystem::temp_directory_path() /
                     ("nk-test-" + std::to_string(random()) + std::to_string(random()));
    // Returns false when the folder already exists, so a name in use leads to another try and two
    // tests never share a folder.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may take permissions away; give them back so everything can be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // A folder gets its permissions back while the iterator stands on it, before the next
    // increment goes inside.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  // A bare file name has no parent, and there is nothing to create for it.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  // Binary mode keeps Windows from turning line feeds into two characters, which would change
  // sizes and digests.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

#ifdef _WIN32
// The launcher reads the process environment through the system (not the C library's copy).
namespace {
std::optional<std::wstring> get_env(const std::string& name) {
  const std::wstring wide = platform::win::to_wide(name);
  // Asked with no buffer, the call returns the size including the terminator, and the second call
  // returns the length without it: "abc" gives 4, then 3. A variable set to nothing gives 1, so 0
  // is left for one that is not set.
  const DWORD size = ::GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  value.resize(::GetEnvironmentVariableW(wide.c_str(), value.data(), size));
  return value;
}
void set_env(const std::string& name, const char* value) {
  const std::wstring wide = platform::win::to_wide(name);
  ::SetEnvironmentVariableW(wide.c_str(), value ? platform::win::to_wide(value).c_str() : nullptr);
}
}  // namespace

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (auto old = get_env(name_)) {
    // Tells a variable that was empty from one that was not set, so the destructor knows whether
    // to restore or remove it.
    had_value_ = true;
    old_value_ = platform::win::to_utf8(*old);
  }
  set_env(name_, value);
}

ScopedEnv::~ScopedEnv() { set_env(name_, had_value_ ? old_value_.c_str() : nullptr); }
#else
ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) {
    had_value_ = true;
    // Copied before the change, because setenv may invalidate the pointer getenv returned.
    old_value_ = old;
  }
  if (value) ::setenv(name, value, 1);
  else ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (had_value_) ::setenv(name_.c_str(), old_value_.c_str(), 1);
  else ::unsetenv(name_.c_str());
}

#endif

}  // namespace nk::test
