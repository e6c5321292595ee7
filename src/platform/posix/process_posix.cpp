#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/os_error.hpp"

extern char** environ;

namespace nk::platform {
namespace {

// Owns both ends of a pipe until they are handed on or closed.
struct Pipe {
  int read_end = -1;
  int write_end = -1;
  ~Pipe() {
    if (read_end >= 0) ::close(read_end);
    if (write_end >= 0) ::close(write_end);
  }
};

// A program path relative to the launcher's working folder would be looked up again from the
// new process's working folder; resolve it first so the file that was checked is the one run.
std::string absolute_program_path(const std::string& program) {
  if (program.empty() || program.front() == '/') return program;
  std::error_code ec;
  auto absolute = std::filesystem::absolute(std::filesystem::path(program), ec);
  return ec ? program : absolute.string();
}

// Runs in a forked child of a possibly multi-threaded process: async-signal-safe calls only.
[[noreturn]] void report_and_exit(int report_fd, int error_number) {
  const char* bytes = reinterpret_cast<const char*>(&error_number);
  std::size_t left = sizeof error_number;
  while (left > 0) {
    const ssize_t n = ::write(report_fd, bytes, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes += n;
    left -= static_cast<std::size_t>(n);
  }
  ::_exit(127);
}

[[noreturn]] void become_program(int report_fd, const char* program, char* const* argv,
                                 const char* working_dir) {
  // Signals the launcher blocks or ignores are no business of the new program.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  // Only the standard streams are passed on; every other descriptor of the launcher closes at
  // exec. The report pipe is close-on-exec already, so a successful exec reads as end of file.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  if (working_dir != nullptr && ::chdir(working_dir) != 0) report_and_exit(report_fd, errno);
  ::execve(program, argv, environ);
  report_and_exit(report_fd, errno);
}

}  // namespace

Status spawn_detached(const std::string& program, const std::vector<std::string>& args,
                      const std::optional<std::string>& working_dir) {
  // Everything the children need is built before the fork: they may not allocate.
  const std::string program_path = absolute_program_path(program);
  std::vector<std::string> argv_texts;
  argv_texts.reserve(args.size() + 1);
  argv_texts.push_back(program);
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& text : argv_texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  const char* working_dir_text = working_dir ? working_dir->c_str() : nullptr;

  Pipe report;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail(last_os_error_text());
  report.read_end = ends[0];
  report.write_end = ends[1];

  // Double fork: the middle child starts a new session, forks the program and exits at once;
  // the launcher reaps it here, and the program, adopted by init, never becomes our zombie
  // and does not end with the launcher's session.
  const pid_t middle = ::fork();
  if (middle < 0) return fail(last_os_error_text());
  if (middle == 0) {
    ::setsid();
    const pid_t program_pid = ::_Fork();
    if (program_pid < 0) report_and_exit(report.write_end, errno);
    if (program_pid > 0) ::_exit(0);
    become_program(report.write_end, program_path.c_str(), argv.data(), working_dir_text);
  }

  ::close(report.write_end);
  report.write_end = -1;
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }

  // End of file without a word means the program's exec succeeded.
  int error_number = 0;
  char* bytes = reinterpret_cast<char*>(&error_number);
  std::size_t got = 0;
  while (got < sizeof error_number) {
    const ssize_t n = ::read(report.read_end, bytes + got, sizeof error_number - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got == sizeof error_number) return fail(os_error_text(error_number));
  return {};
}

std::optional<std::string> find_in_path(std::string_view name) {
  if (name.empty()) return std::nullopt;
  std::string search;
  if (const char* path = std::getenv("PATH")) {
    search = path;
  } else {
    // The system's default search when PATH is not set, as execvp uses it.
    const std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
    if (size > 0) {
      search.resize(size);
      ::confstr(_CS_PATH, search.data(), size);
      search.resize(size - 1);
    }
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = search.find(':', start);
    std::string folder = search.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (folder.empty()) folder = ".";  // an empty entry stands for the current folder
    std::string candidate = folder;
    if (candidate.back() != '/') candidate += '/';
    candidate += name;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (end == std::string::npos) return std::nullopt;
    start = end + 1;
  }
}

namespace {

// A Windows program (PE, or plain DOS) starts with the two bytes "MZ".
bool is_windows_program(const std::string& path) {
  // Non-blocking, so that a named pipe in place of the program cannot hang the launcher.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  char magic[2] = {};
  bool windows = false;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    ssize_t n;
    do {
      n = ::read(fd, magic, sizeof magic);
    } while (n < 0 && errno == EINTR);
    windows = n == 2 && magic[0] == 'M' && magic[1] == 'Z';
  }
  ::close(fd);
  return windows;
}

}  // namespace

Status start_program_file_detached(const std::string& path, const std::string& working_dir) {
  if (is_windows_program(path)) {
    // The server's client is a Windows program; Linux players run it through Wine.
    const auto wine = find_in_path("wine");
    if (!wine) return fail(std::string(kWineNotFound));
    return spawn_detached(*wine, {absolute_program_path(path)}, working_dir);
  }
  return spawn_detached(path, {}, working_dir);
}

Status open_in_file_manager(const std::string& folder) {
  const auto opener = find_in_path("xdg-open");
  if (!opener) return fail(os_error_text(ENOENT));
  // A relative folder whose name starts with "-" would be read as an option; "./" names the
  // same folder without that meaning.
  return spawn_detached(*opener, {folder.starts_with('-') ? "./" + folder : folder}, std::nullopt);
}

long current_process_id() { return static_cast<long>(getpid()); }

}  // namespace nk::platform
