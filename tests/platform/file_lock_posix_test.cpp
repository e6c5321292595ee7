// The client folder's lock as other programs meet it: a Windows launcher under Wine holds its
// lock as a record lock of Wine's server process, which is what the child here takes.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/file.hpp"
#include "support/temp_dir.hpp"

namespace nk::platform {
namespace {

namespace fs = std::filesystem;

// A record lock on the first byte, as another process (Wine's server) sets it.
bool record_lock(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  struct flock first_byte {};
  first_byte.l_type = F_WRLCK;
  first_byte.l_whence = SEEK_SET;
  first_byte.l_len = 1;
  return ::fcntl(fd, F_SETLK, &first_byte) == 0;
}

// Runs `holder` in a child process that keeps what it took until told to end; answers what
// the child reported (1: it took its lock).
class Child {
 public:
  template <class F>
  explicit Child(F holder) {
    int up[2];
    int down[2];
    if (::pipe(up) != 0 || ::pipe(down) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(up[0]);
      ::close(down[1]);
      const char took = holder() ? 1 : 0;
      (void)!::write(up[1], &took, 1);
      char end;
      (void)!::read(down[0], &end, 1);
      ::_exit(0);
    }
    ::close(up[1]);
    ::close(down[0]);
    (void)!::read(up[0], &took_, 1);
    ::close(up[0]);
    release_ = down[1];
  }
  ~Child() {
    ::close(release_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  [[nodiscard]] bool took() const { return took_ == 1; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  char took_ = 0;
};

TEST(FileLock, MeetsAnotherProcesssRecordLockBothWaysAndASecondOpenOfItsOwn) {
  test::TempDir dir;
  const fs::path file = dir / "client-folder.lock";
  {
    Child other([&] { return record_lock(file); });
    ASSERT_TRUE(other.took());
    auto refused = FileLock::acquire(file, "busy");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "busy");
  }
  auto held = FileLock::acquire(file, "busy");
  ASSERT_TRUE(held) << held.error();
  EXPECT_FALSE(Child([&] { return record_lock(file); }).took());
  EXPECT_FALSE(FileLock::acquire(dir.path() / "." / "client-folder.lock", "busy"));
  auto moved = std::move(*held);
  EXPECT_FALSE(FileLock::acquire(file, "busy"));
  { [[maybe_unused]] auto gone = std::move(moved); }
  EXPECT_TRUE(FileLock::acquire(file, "busy"));
}

TEST(FileLock, ALinkAtTheLocksPlaceIsNotFollowed) {
  test::TempDir dir;
  test::write_file(dir / "elsewhere", "kept");
  fs::create_symlink(dir / "elsewhere", dir / "client-folder.lock");
  EXPECT_FALSE(FileLock::acquire(dir / "client-folder.lock", "busy"));
  EXPECT_EQ(test::read_file(dir / "elsewhere"), "kept");
}

}  // namespace
}  // namespace nk::platform
