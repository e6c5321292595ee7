// Checking a manifest's entries on several threads, and the quick check's memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "client/check/entry_check.hpp"
#include "client/check/quick_check_memory.hpp"
#include "platform/sha256.hpp"
#include "support/temp_dir.hpp"

namespace nk {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

ManifestFile entry(std::string path, std::string content_or_sha, std::uint64_t size = 0) {
  return ManifestFile{std::move(path), std::move(content_or_sha), size, false};
}

std::string content_of_size(std::size_t size, int seed) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + static_cast<std::size_t>(seed)) % 251);
  return out;
}

std::vector<std::pair<EntryState, std::size_t>> outcome(const EntryChecks& checks) {
  std::vector<std::pair<EntryState, std::size_t>> out;
  for (const auto& check : checks.entries) out.emplace_back(check.state, check.decided_by);
  return out;
}

// Sleeps until the clock has entered a new second, so every file written before is older than
// any check that follows by at least one whole second boundary.
void wait_for_the_next_second() {
  const auto second = platform::wall_clock_ns() / 1'000'000'000;
  while (platform::wall_clock_ns() / 1'000'000'000 == second) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

// Each test keeps its own state folder, so memories never leak between tests.
class EntryCheckTest : public ::testing::Test {
 protected:
  RunControl unwatched;  // for the checks nobody follows
  TempDir state_;
  ScopedEnv state_env_{"XDG_STATE_HOME", state_.str().c_str()};
  TempDir dir_;
};

TEST_F(EntryCheckTest, EveryThreadCountGivesTheReportOfOneEntryAfterTheOther) {
  const std::string big = content_of_size(5 * 1024 * 1024 + 3, 1);
  const std::string medium = content_of_size(1024 * 1024 + 1, 2);
  write_file(dir_ / "big.pak", big);
  write_file(dir_ / "d/medium.pak", medium);
  write_file(dir_ / "d/ok.pak", "ok");
  write_file(dir_ / "d/modified.pak", "local edit");
  write_file(dir_ / "a.bin", "a");
  std::vector<ManifestFile> entries = {
      entry("d/ok.pak", platform::sha256_hex("ok"), 2),
      entry("missing.pak", platform::sha256_hex("m"), 10),
      entry("big.pak", platform::sha256_hex(big), big.size()),
      entry("d\\modified.pak", platform::sha256_hex("server"), 6),
      entry("a.bin", platform::sha256_hex("a"), 1),
      // Aliases of files listed before: the first entry decides, whatever these say.
      entry("./a.bin", platform::sha256_hex("another version"), 15),
      entry("a.bin/", platform::sha256_hex("yet another"), 11),
      entry("d/./medium.pak", platform::sha256_hex(medium), medium.size()),
      entry("d//medium.pak", platform::sha256_hex("x"), 3),
      entry("missing.pak", platform::sha256_hex("m"), 10),
      entry("d/modified.pak", platform::sha256_hex("local edit"), 10),
  };
  using S = EntryState;
  const std::vector<std::pair<EntryState, std::size_t>> expected = {
      {S::Ok, 0}, {S::Missing, 1}, {S::Ok, 2}, {S::Modified, 3}, {S::Ok, 4}, {S::Ok, 4},
      {S::Ok, 4}, {S::Ok, 7},      {S::Ok, 7}, {S::Missing, 1},  {S::Modified, 3}};
  for (const unsigned threads : {1u, 2u, 4u, 0u}) {
    auto checks = classify_entries(dir_.str(), entries, CheckMode::Full, unwatched, threads);
    ASSERT_TRUE(checks) << checks.error();
    EXPECT_EQ(outcome(*checks), expected) << threads << " threads";
    EXPECT_EQ(checks->files_read, 5u) << threads << " threads";
  }

  // A failure is the first failing entry's in manifest order, however the reading is spread.
  fs::create_directories(dir_ / "folder.pak");
  struct Case {
    std::vector<ManifestFile> tail;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{entry("folder.pak", "00"), entry("../x", "00")}, "Is a directory (os error 21)"},
      {{entry("../x", "00"), entry("folder.pak", "00")}, "Недопустимый путь в manifest"},
      {{entry("etc/../y", "00"), entry("big.pak", platform::sha256_hex(big))}, "Недопустимый путь в manifest"},
  };
  for (const auto& c : cases) {
    std::vector<ManifestFile> failing = entries;
    failing.insert(failing.end(), c.tail.begin(), c.tail.end());
    for (const unsigned threads : {1u, 3u}) {
      auto checks = classify_entries(dir_.str(), failing, CheckMode::Full, unwatched, threads);
      ASSERT_FALSE(checks);
      EXPECT_EQ(checks.error(), c.error) << threads << " threads";
    }
  }
}

TEST_F(EntryCheckTest, ProgressCountsFilesAndBytesAndAStopEndsTheReadSoon) {
  std::vector<ManifestFile> entries;
  std::uint64_t bytes = 0;
  for (int i = 0; i < 6; ++i) {
    const std::string content = content_of_size(3 * 1024 * 1024, i);
    write_file(dir_ / ("f" + std::to_string(i)), content);
    entries.push_back(entry("f" + std::to_string(i), platform::sha256_hex(content), content.size()));
    bytes += content.size();
  }
  entries.push_back(entry("absent", "00"));

  std::vector<RunProgress> seen;
  RunControl watched([&](const RunProgress& p) { seen.push_back(p); }, std::chrono::milliseconds(0));
  auto checks = classify_entries(dir_.str(), entries, CheckMode::Full, watched, 2);
  ASSERT_TRUE(checks) << checks.error();
  ASSERT_FALSE(seen.empty());
  const RunProgress& last = seen.back();
  EXPECT_EQ(last.phase, RunPhase::Checking);
  EXPECT_EQ(last.files_done, 7u);
  EXPECT_EQ(last.files_total, 7u);
  EXPECT_EQ(last.bytes_done, bytes);
  EXPECT_EQ(last.bytes_total, bytes);
  EXPECT_TRUE(last.current.empty());
  bool named_a_file = false;
  for (const auto& p : seen) named_a_file = named_a_file || !p.current.empty();
  EXPECT_TRUE(named_a_file);

  // Stopped after the first chunk: the answer comes before the files are read through.
  RunControl* self = nullptr;
  std::atomic<std::uint64_t> read_when_stopped{0};
  RunControl stopper(
      [&](const RunProgress& p) {
        if (p.bytes_done > 0) self->cancel();
        read_when_stopped = p.bytes_done;
      },
      std::chrono::milliseconds(0));
  self = &stopper;
  auto stopped = classify_entries(dir_.str(), entries, CheckMode::Full, stopper, 2);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), kRunStopped);
  EXPECT_LE(read_when_stopped.load(), 3u * 1024 * 1024);  // the first chunk and at most one more per thread
}

TEST_F(EntryCheckTest, TheQuickCheckReadsOnlyWhatChanged) {
  write_file(dir_ / "a.pak", "version 1");
  write_file(dir_ / "sub/b.pak", "bbbb");
  write_file(dir_ / "sub/c.pak", "cccc");
  const std::vector<ManifestFile> entries = {entry("a.pak", platform::sha256_hex("version 1")),
                                             entry("sub\\b.pak", platform::sha256_hex("bbbb")),
                                             entry("sub/c.pak", platform::sha256_hex("server c"))};
  wait_for_the_next_second();
  const auto check = [&](CheckMode mode) {
    auto checks = classify_entries(dir_.str(), entries, mode, unwatched, 2);
    EXPECT_TRUE(checks) << checks.error();
    return checks.value_or(EntryChecks{});
  };
  using S = EntryState;
  EXPECT_EQ(check(CheckMode::Quick).files_read, 3u);  // nothing remembered yet
  auto quick = check(CheckMode::Quick);
  EXPECT_EQ(quick.files_read, 0u);
  EXPECT_EQ(outcome(quick), (std::vector<std::pair<S, std::size_t>>{{S::Ok, 0}, {S::Ok, 1}, {S::Modified, 2}}));
  EXPECT_EQ(check(CheckMode::Full).files_read, 3u);  // "Проверить" always reads everything

  // Changed with a new modification time: found by the quick check, which reads that file only.
  write_file(dir_ / "a.pak", "version 2");
  quick = check(CheckMode::Quick);
  EXPECT_EQ(quick.files_read, 1u);
  EXPECT_EQ(quick.entries[0].state, S::Modified);

  // Changed and its time set back: the change time still moves, and the full check reads it anyway.
  wait_for_the_next_second();
  EXPECT_EQ(check(CheckMode::Quick).files_read, 1u);  // a.pak is remembered again
  struct stat before {};
  ASSERT_EQ(::stat((dir_ / "sub/b.pak").c_str(), &before), 0);
  write_file(dir_ / "sub/b.pak", "BBBB");
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / "sub/b.pak").c_str(), times, 0), 0);
  EXPECT_EQ(check(CheckMode::Full).entries[1].state, S::Modified);
  EXPECT_EQ(check(CheckMode::Quick).entries[1].state, S::Modified);

  // A file put into place by an install is remembered with the digest it was checked against.
  write_file(dir_ / "sub/c.pak", "server c");
  wait_for_the_next_second();
  ASSERT_TRUE(remember_installed(dir_.str(), "sub\\c.pak", platform::sha256_digest("server c")));
  quick = check(CheckMode::Quick);
  EXPECT_EQ(quick.entries[2].state, S::Ok);
  EXPECT_EQ(quick.files_read, 1u);  // b.pak only, read again after its change above
}

// The install hashed the bytes it wrote, so the check right after it need not read them again,
// even within the same second; a change after the install is still seen.
TEST_F(EntryCheckTest, AFileJustInstalledIsNotReadAgainYetALaterChangeIsSeen) {
  const std::vector<ManifestFile> entries = {entry("a.pak", platform::sha256_hex("installed"))};
  write_file(dir_ / "a.pak", "installed");
  ASSERT_TRUE(remember_installed(dir_.str(), "a.pak", platform::sha256_digest("installed")));
  const auto status = platform::file_status(dir_ / "a.pak").value();
  const auto quick = [&] {
    auto checks = classify_entries(dir_.str(), entries, CheckMode::Quick, unwatched, 1);
    EXPECT_TRUE(checks) << checks.error();
    return checks.value_or(EntryChecks{});
  };
  auto checks = quick();
  EXPECT_EQ(checks.entries[0].state, EntryState::Ok);
  // A file system of whole seconds cannot show a change later in that second: there the
  // file is read once more.
  const bool whole_seconds = status.modified_ns % 1'000'000'000 == 0 && status.changed_ns % 1'000'000'000 == 0;
  EXPECT_EQ(checks.files_read, whole_seconds ? 1u : 0u);

  // Other bytes of the same size, written past the file system's clock tick.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  write_file(dir_ / "a.pak", "INSTALLED");
  checks = quick();
  EXPECT_EQ(checks.entries[0].state, EntryState::Modified);
  EXPECT_EQ(checks.files_read, 1u);
}

// A memory that claims the old digest for a file that now holds other bytes: only where the
// memory is trusted does the check answer from it.
TEST_F(EntryCheckTest, AMemoryIsTrustedOnlyForItsOwnFolderIntactAndOlderThanTheFile) {
  TempDir other;
  write_file(dir_ / "a.pak", "new bytes");
  fs::create_hard_link(dir_ / "a.pak", other / "a.pak");  // same inode and device in both folders
  const auto status = platform::file_status(dir_ / "a.pak").value();
  const std::int64_t newest_stamp = std::max(status.modified_ns, status.changed_ns);
  const std::vector<ManifestFile> entries = {entry("a.pak", platform::sha256_hex("old bytes"))};

  const auto forge = [&](std::int64_t checked_at) {
    fs::remove_all(state_.path() / "NorvexKaelisLauncher");
    QuickCheckMemory memory(dir_.str());
    memory.remember("a.pak", RememberedFile{platform::sha256_digest("old bytes"), status, checked_at});
    ASSERT_TRUE(memory.save());
  };
  const auto memory_file = [](const TempDir& folder) { return *QuickCheckMemory::file_for(folder.str()); };
  const auto quick = [&](const TempDir& folder) {
    auto checks = classify_entries(folder.str(), entries, CheckMode::Quick, unwatched, 1);
    EXPECT_TRUE(checks) << checks.error();
    return checks->entries[0].state;
  };

  // Trusted: the file's time stamps lie a whole second before the check that saw it.
  forge(newest_stamp + 2'000'000'000);
  EXPECT_EQ(quick(dir_), EntryState::Ok);  // the memory's (false) word is taken

  struct Case {
    std::string name;
    std::function<void()> spoil;
    const TempDir* folder;
  };
  const std::vector<Case> cases = {
      {"written in the same second as the file changed", [&] { forge(newest_stamp); }, &dir_},
      {"written before the file changed", [&] { forge(newest_stamp - 1'000'000'000); }, &dir_},
      {"made for another folder",
       [&] {
         forge(newest_stamp + 2'000'000'000);
         fs::create_directories(memory_file(other).parent_path());
         fs::copy_file(memory_file(dir_), memory_file(other));
       },
       &other},
      {"one byte changed",
       [&] {
         forge(newest_stamp + 2'000'000'000);
         std::string text = test::read_file(memory_file(dir_));
         text[text.find("a.pak") - 2] ^= 1;  // inside the remembered check time
         write_file(memory_file(dir_), text);
       },
       &dir_},
      {"cut short",
       [&] {
         forge(newest_stamp + 2'000'000'000);
         std::string text = test::read_file(memory_file(dir_));
         write_file(memory_file(dir_), text.substr(0, text.size() - 10));
       },
       &dir_},
      {"a line break after its end",
       [&] {
         forge(newest_stamp + 2'000'000'000);
         write_file(memory_file(dir_), test::read_file(memory_file(dir_)) + "\n");
       },
       &dir_},
      {"not a memory at all", [&] {
         forge(newest_stamp + 2'000'000'000);
         write_file(memory_file(dir_), std::string("\x00\xff garbage", 10));
       },
       &dir_},
  };
  for (const auto& c : cases) {
    c.spoil();
    EXPECT_EQ(quick(*c.folder), EntryState::Modified) << c.name;
  }
}

TEST_F(EntryCheckTest, AMemoryOfManyFilesIsSavedAndReadBackInPieces) {
  // Several hundred KiB of lines: the text is written, read and hashed a piece at a time, and
  // lines cross the pieces' borders.
  const auto status = platform::file_status(dir_.path()).value();
  const auto key = [](int i) { return "data/pack" + std::to_string(i % 7) + "/file" + std::to_string(i) + ".pak"; };
  {
    QuickCheckMemory memory(dir_.str());
    for (int i = 0; i < 3000; ++i) memory.remember(key(i), RememberedFile{platform::sha256_digest(key(i)), status, 1000 + i});
    ASSERT_TRUE(memory.save());
  }
  ASSERT_GT(fs::file_size(*QuickCheckMemory::file_for(dir_.str())), 256u * 1024u);
  const QuickCheckMemory again(dir_.str());
  ASSERT_EQ(again.size(), 3000u);
  for (int i : {0, 1499, 2999}) {
    const auto found = again.find(key(i));
    ASSERT_TRUE(found) << key(i);
    EXPECT_EQ(found->sha256, platform::sha256_digest(key(i)));
    EXPECT_EQ(found->checked_at_ns, 1000 + i);
  }
}

}  // namespace
}  // namespace nk
