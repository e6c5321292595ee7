// The launcher's state files as anything may have left them: links, devices, files too large or
// damaged, a linked folder, a folder that cannot be written.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>

#include "client/chunks/chunk_index.hpp"
#include "client/chunks/kept_chunk_indexes.hpp"
#include "client/manifest/check_spread_memory.hpp"
#include "client/manifest/manifest_versions.hpp"
#include "client/check/quick_check_memory.hpp"
#include "config/state_files.hpp"
#include "core/log_notes.hpp"
#include "platform/sha256.hpp"
#include "support/temp_dir.hpp"

namespace nk {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

class StateFilesTest : public ::testing::Test {
 protected:
  fs::path launcher_state() const { return state_.path() / "NorvexKaelisLauncher"; }

  TempDir state_;
  test::ScopedEnv state_env_{"XDG_STATE_HOME", state_.str().c_str()};
  TempDir client_;
};

// What may stand at a state file's path instead of what the launcher wrote there.
struct Planting {
  std::string name;
  std::function<void(const fs::path&, std::uint64_t cap)> plant;
};

std::vector<Planting> plantings() {
  return {
      {"a link to an endless device", [](const fs::path& at, std::uint64_t) { fs::create_symlink("/dev/zero", at); }},
      {"a FIFO", [](const fs::path& at, std::uint64_t) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"a file over the cap",
       [](const fs::path& at, std::uint64_t cap) {
         write_file(at, "");
         fs::resize_file(at, cap + 1);  // sparse: nothing is written
       }},
      {"a file of garbage", [](const fs::path& at, std::uint64_t) { write_file(at, std::string("\x00\xff\n garbage", 11)); }},
  };
}

// Each reader goes on as if the file were absent, sets it aside under ".bad" and says so in
// the log; none reads an endless file, waits for a FIFO or holds a huge one in memory.
TEST_F(StateFilesTest, ADamagedMemoryOrChunkIndexIsSetAsideAndTheLauncherGoesOn) {
  const std::string digest = platform::sha256_hex("content");
  struct Reader {
    std::string name;
    fs::path file;
    std::uint64_t cap;
    std::function<bool()> reads_nothing;
  };
  const std::vector<Reader> readers = {
      {"quick-check memory", *QuickCheckMemory::file_for(client_.str()), std::uint64_t{256} << 20,
       [&] { return QuickCheckMemory(client_.str()).size() == 0; }},
      {"kept chunk index", launcher_state() / "chunk-indexes" / digest, chunk_index_limit(7),
       [&] { return !kept_chunk_index(digest, 7); }},
      {"kept check spread", check_spread_file(), kMostCheckSpreadFileBytes,
       [&] { return remembered_check_spread(check_spread_file(), "https://h/m.json") == 0; }},
  };
  for (const Reader& reader : readers) {
    for (const Planting& planting : plantings()) {
      SCOPED_TRACE(reader.name + ": " + planting.name);
      fs::remove_all(launcher_state());
      fs::create_directories(reader.file.parent_path());
      planting.plant(reader.file, reader.cap);
      (void)take_log_notes();
      EXPECT_TRUE(reader.reads_nothing());
      EXPECT_FALSE(fs::exists(fs::symlink_status(reader.file)));
      EXPECT_TRUE(fs::exists(fs::symlink_status(fs::path(reader.file.string() + ".bad"))));
      const auto notes = take_log_notes();
      ASSERT_EQ(notes.size(), 1u);
      EXPECT_NE(notes[0].find(reader.file.string()), std::string::npos) << notes[0];
    }
  }
}

// The spread is kept for the address last checked only; a value past a day is not the
// launcher's own and counts as none.
TEST_F(StateFilesTest, TheCheckSpreadIsKeptForTheAddressLastChecked) {
  const fs::path file = check_spread_file();
  ASSERT_EQ(file, launcher_state() / "check-spread.json");
  EXPECT_EQ(remembered_check_spread(file, "https://a/m.json"), 0u);
  ASSERT_TRUE(remember_check_spread(file, "https://a/m.json", 1800));
  EXPECT_EQ(remembered_check_spread(file, "https://a/m.json"), 1800u);
  EXPECT_EQ(remembered_check_spread(file, "https://b/m.json"), 0u);
  ASSERT_TRUE(remember_check_spread(file, "https://b/m.json", 60));
  EXPECT_EQ(remembered_check_spread(file, "https://a/m.json"), 0u);
  EXPECT_EQ(remembered_check_spread(file, "https://b/m.json"), 60u);
  ASSERT_TRUE(remember_check_spread(file, "https://b/m.json", 0));
  EXPECT_EQ(remembered_check_spread(file, "https://b/m.json"), 0u);

  write_file(file, R"({"manifestUrl":"https://b/m.json","checkSpreadSeconds":86401})");
  EXPECT_EQ(remembered_check_spread(file, "https://b/m.json"), 0u);
  EXPECT_TRUE(fs::exists(fs::path(file.string() + ".bad")));
}

// The versions kept against replayed manifests fail closed whatever stands there, with a text
// that names the file and when deleting it is safe; a folder that cannot be written is a
// failure of its own.
TEST_F(StateFilesTest, DamagedManifestVersionsFailClosedWithAWayOut) {
  const fs::path file = launcher_state() / "manifest-versions.json";
  for (const Planting& planting : plantings()) {
    SCOPED_TRACE(planting.name);
    fs::remove_all(launcher_state());
    fs::create_directories(launcher_state());
    planting.plant(file, kMostVersionsBytes);
    auto raised = raise_manifest_version(file, "https://h/m.json", 5);
    ASSERT_FALSE(raised);
    EXPECT_EQ(raised.error(), manifest_versions_damaged_text(file));
    EXPECT_NE(raised.error().find(file.string()), std::string::npos);
    EXPECT_NE(raised.error().find("только если доверяете серверу игры"), std::string::npos);
    EXPECT_TRUE(fs::exists(fs::symlink_status(file))) << "never set aside: that would forget the versions";
  }
  fs::remove_all(launcher_state());
  write_file(file, R"({"https://h/m.json":"seven"})");
  EXPECT_EQ(raise_manifest_version(file, "https://h/m.json", 5).error(), manifest_versions_damaged_text(file));

  fs::remove_all(launcher_state());
  fs::create_directories(launcher_state());
  if (::mount("nk-test", launcher_state().c_str(), "tmpfs", MS_RDONLY, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a read-only tmpfs here (needs root): " << std::strerror(errno);
  }
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{launcher_state()};
  auto refused = raise_manifest_version(file, "https://h/m.json", 5);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Нет записи в папку данных лаунчера " + launcher_state().string() + ": "))
      << refused.error();
  EXPECT_NE(refused.error().find("Read-only file system"), std::string::npos) << refused.error();
}

// A chunk-indexes folder that is a link is not the launcher's: nothing is kept or removed
// through it. In its own folder it removes only files of the names it writes.
TEST_F(StateFilesTest, KeptChunkIndexesStayInTheLaunchersOwnFolder) {
  TempDir elsewhere;
  write_file(elsewhere / "precious.txt", "keep me");
  write_file(elsewhere / std::string(64, 'a'), "an index's name, but not ours");
  fs::create_directories(launcher_state());
  fs::create_directory_symlink(elsewhere.path(), launcher_state() / "chunk-indexes");
  ChunkIndex index;
  index.file_size = 7;
  keep_chunk_index(index, platform::sha256_hex("content"));
  keep_only_chunk_indexes({});
  EXPECT_EQ(test::read_file(elsewhere / "precious.txt"), "keep me");
  EXPECT_TRUE(fs::exists(elsewhere / std::string(64, 'a')));
  EXPECT_FALSE(fs::exists(elsewhere / platform::sha256_hex("content")));

  fs::remove(launcher_state() / "chunk-indexes");
  const fs::path own = launcher_state() / "chunk-indexes";
  fs::create_directories(own);
  write_file(own / "notes.txt", "the player's");
  write_file(own / std::string(64, 'b'), "an old index");
  write_file(own / std::string(64, 'c'), "a current index");
  keep_only_chunk_indexes({std::string(64, 'c')});
  EXPECT_TRUE(fs::exists(own / "notes.txt"));
  EXPECT_FALSE(fs::exists(own / std::string(64, 'b')));
  EXPECT_TRUE(fs::exists(own / std::string(64, 'c')));
}

}  // namespace
}  // namespace nk
