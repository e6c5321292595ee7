// The Windows forms of the file services the update engine stands on: status and identity,
// reads at an offset, appends, exclusive creation, copies, folders, entry kinds and the folder lock.
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/file.hpp"
#include "platform/file_identity.hpp"
#include "support/temp_dir.hpp"

namespace nk::platform {
namespace {

namespace fs = std::filesystem;

TEST(WindowsFileStatus, TellsSizeTimeAndIdentityAndChangesWithTheContent) {
  test::TempDir dir;
  test::write_file(dir / "a.pak", "12345");
  test::write_file(dir / "b.pak", "12345");
  const std::int64_t now = wall_clock_ns();
  auto a = file_status(dir / "a.pak");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->kind, FileKind::Regular);
  EXPECT_EQ(a->size, 5U);
  EXPECT_LT(std::llabs(a->modified_ns - now), 60'000'000'000LL);  // the same clock, in ns since 1970
  EXPECT_GT(a->changed_ns, 0);
  EXPECT_NE(a->inode, 0U);
  auto opened = File::open_read(dir / "a.pak");
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->status().value(), *a);
  EXPECT_EQ(file_status(dir.path()).value().kind, FileKind::Directory);
  EXPECT_FALSE(file_status(dir / "absent"));

  const auto id_a = file_identity(dir / "a.pak");
  const auto id_b = file_identity(dir / "b.pak");
  ASSERT_TRUE(id_a && id_b);
  EXPECT_NE(*id_a, *id_b);
  EXPECT_EQ(*id_a, file_identity(dir.path() / "." / "a.pak"));
  EXPECT_EQ(id_a->inode, a->inode);
  EXPECT_FALSE(file_identity(dir / "absent"));

  test::write_file(dir / "a.pak", "123456");
  EXPECT_NE(file_status(dir / "a.pak").value(), *a);
}

TEST(WindowsFile, ReadsAndWritesAtOffsetsAppendsTruncatesAndCreatesOnlyNewFiles) {
  test::TempDir dir;
  test::write_file(dir / "a.pak", "0123456789");
  auto file = File::open_read(dir / "a.pak");
  ASSERT_TRUE(file);
  char buffer[4] = {};
  EXPECT_EQ(file->read(buffer, 2).value(), 2U);
  EXPECT_EQ(file->read_at(6, buffer, 4).value(), 4U);
  EXPECT_EQ(std::string(buffer, 4), "6789");
  EXPECT_EQ(file->read_at(10, buffer, 4).value(), 0U);
  EXPECT_EQ(file->read(buffer, 2).value(), 2U);  // where the plain reads stood
  EXPECT_EQ(std::string(buffer, 2), "23");
  EXPECT_EQ(file->size().value(), 10U);
  ASSERT_TRUE(file->close());

  auto appended = File::open_append(dir / "a.pak");
  ASSERT_TRUE(appended) << appended.error();
  ASSERT_TRUE(appended->write_all("ab"));
  ASSERT_TRUE(appended->close());
  EXPECT_EQ(test::read_file(dir / "a.pak"), "0123456789ab");
  EXPECT_FALSE(File::open_append(dir / "absent"));
  EXPECT_FALSE(File::open_append(dir.path()));

  EXPECT_FALSE(File::create_new(dir / "a.pak"));
  auto fresh = File::create_new(dir / "new.pak", File::Readers::OwnerOnly);
  ASSERT_TRUE(fresh) << fresh.error();
  ASSERT_TRUE(fresh->write_all("first"));
  ASSERT_TRUE(fresh->truncate_to_empty());
  ASSERT_TRUE(fresh->write_all("second"));
  EXPECT_EQ(fresh->size().value(), 6U);
  // A write at an offset (past the end, then inside) leaves the plain writes where they stood.
  ASSERT_TRUE(fresh->write_all_at(8, "XY"));
  ASSERT_TRUE(fresh->write_all_at(1, "E"));
  ASSERT_TRUE(fresh->write_all("!"));
  ASSERT_TRUE(fresh->close());
  EXPECT_EQ(test::read_file(dir / "new.pak"), std::string("sEcond!\0XY", 10));
}

TEST(WindowsFile, CopiesNewFilesWithTheReadOnlyAttributeAndCopiesAccess) {
  test::TempDir dir;
  test::write_file(dir / "a.pak", "content");
  ASSERT_TRUE(::SetFileAttributesW((dir / "a.pak").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(copy_file_new(dir / "a.pak", dir / "copy.pak"));
  EXPECT_EQ(test::read_file(dir / "copy.pak"), "content");
  EXPECT_TRUE(is_write_protected(dir / "copy.pak"));
  EXPECT_FALSE(copy_file_new(dir / "a.pak", dir / "copy.pak"));
  EXPECT_FALSE(copy_file_new(dir / "absent", dir / "other.pak"));
  EXPECT_FALSE(fs::exists(dir / "other.pak"));

  auto made = File::create_new(dir / "model-follower.pak");
  ASSERT_TRUE(made);
  ASSERT_TRUE(made->copy_access_from(dir / "a.pak"));
  ASSERT_TRUE(made->close());
  EXPECT_TRUE(is_write_protected(dir / "model-follower.pak"));
  for (const char* name : {"a.pak", "copy.pak", "model-follower.pak"}) {
    ::SetFileAttributesW((dir / name).c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

DWORD link_count(const fs::path& path) {
  const HANDLE file = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = file != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(file, &info);
  if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
  return known ? info.nNumberOfLinks : 0;
}

TEST(WindowsFile, KeepsAFileWithOneNameByLinkingAndCopiesOneWithOthers) {
  test::TempDir dir;
  test::write_file(dir / "a.pak", "old a");
  ASSERT_TRUE(keep_copy_new(dir / "a.pak", dir / "kept-a.pak"));
  EXPECT_EQ(link_count(dir / "kept-a.pak"), 2u);
  test::write_file(dir / "new.pak", "new a");
  ASSERT_TRUE(replace_file(dir / "new.pak", dir / "a.pak"));
  EXPECT_EQ(test::read_file(dir / "kept-a.pak"), "old a");
  EXPECT_EQ(link_count(dir / "kept-a.pak"), 1u);
  EXPECT_FALSE(keep_copy_new(dir / "a.pak", dir / "kept-a.pak"));

  test::write_file(dir / "b.pak", "old b");
  ASSERT_TRUE(::CreateHardLinkW((dir / "b-elsewhere.pak").c_str(), (dir / "b.pak").c_str(), nullptr));
  ASSERT_TRUE(keep_copy_new(dir / "b.pak", dir / "kept-b.pak"));
  EXPECT_EQ(link_count(dir / "kept-b.pak"), 1u);
  test::write_file(dir / "b-elsewhere.pak", "changed by the player");
  EXPECT_EQ(test::read_file(dir / "kept-b.pak"), "old b");
}

TEST(WindowsFolders, CreatesAndTellsEntryKinds) {
  test::TempDir dir;
  EXPECT_EQ(create_folder(dir / "sub").value(), true);
  EXPECT_EQ(create_folder(dir / "sub").value(), false);
  EXPECT_FALSE(create_folder(dir / "absent" / "deeper"));
  test::write_file(dir / "f", "x");
  EXPECT_EQ(entry_kind(dir / "sub").value(), EntryKind::Folder);
  EXPECT_EQ(entry_kind(dir / "f").value(), EntryKind::Other);
  EXPECT_EQ(entry_kind(dir / "absent").value(), EntryKind::Absent);
}

TEST(WindowsFileLock, OneHolderAcrossSpellingsAndHandlesOfThisProcess) {
  test::TempDir dir;
  const fs::path file = dir / "client-folder.lock";
  {
    auto lock = FileLock::acquire(file, "busy");
    ASSERT_TRUE(lock) << lock.error();
    // Another spelling of the same file meets the same lock.
    auto again = FileLock::acquire(dir.path() / "." / "CLIENT-FOLDER.LOCK", "busy");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "busy");
    EXPECT_TRUE(FileLock::acquire(dir / "other.lock", "busy"));
    auto moved = std::move(*lock);
    EXPECT_FALSE(FileLock::acquire(file, "busy"));
  }
  EXPECT_TRUE(FileLock::acquire(file, "busy"));
  EXPECT_FALSE(FileLock::acquire(dir / "absent" / "x.lock", "busy"));
}

}  // namespace
}  // namespace nk::platform
