// The Windows forms of the OS services, run under Wine by scripts/test-windows. Expected
// system texts are asked of the system here, since Wine words them differently from Windows.
#include <gtest/gtest.h>
#include <windows.h>
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

#include <chrono>
#include <thread>

#include "config/config_store.hpp"
#include "config/launcher_config.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/sha256.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"
#include "platform/win/command_line.hpp"
#include "support/temp_dir.hpp"

namespace nk {
namespace {

namespace fs = std::filesystem;

// Asks for the length first, then converts. The explicit size means that no terminator is counted
// or written; an empty view gives length 0 and so an empty string.
std::string narrow(std::wstring_view wide) {
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                           nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), length, nullptr,
                        nullptr);
  return out;
}

// Builds the text the platform code must produce from the system's own message. FormatMessageW
// usually ends it with a line break, which is cut: for code 2, the message and "\r\n" become the
// message and " (os error 2)". Inserts are ignored because no arguments are passed for
// placeholders such as %1.
std::string expected_os_error(DWORD code) {
  wchar_t buffer[512] = {};
  const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                        0, buffer, 512, nullptr);
  std::wstring text(buffer, length);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
  return narrow(text) + " (os error " + std::to_string(code) + ")";
}

TEST(WindowsOsError, IsTheSystemsTextAndCodeOnOneLine) {
  for (const DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION}) {
    const std::string text = platform::os_error_text(static_cast<int>(code));
    EXPECT_EQ(text, expected_os_error(code));
    // expected_os_error cuts line breaks at the end only, so equality alone would accept one in
    // the middle of a message.
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  }
  // Checks of the launcher's own read as the system's failure for the same situation.
  EXPECT_EQ(platform::os_error_text(std::errc::permission_denied), expected_os_error(ERROR_ACCESS_DENIED));
  EXPECT_EQ(platform::os_error_text(std::errc::no_such_file_or_directory), expected_os_error(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(platform::os_error_text(std::error_code(ERROR_PATH_NOT_FOUND, std::system_category())),
            expected_os_error(ERROR_PATH_NOT_FOUND));
}

TEST(WindowsFiles, AnOpenFileCanStillBeMovedAsideReplacedAndDeleted) {
  test::TempDir dir;
  test::write_file(dir / "a.pak", "old");
  // This handle stays open through all that follows. Windows refuses to rename or delete an open
  // file unless its handle shares deletion, so open_read has to share it.
  auto reader = platform::File::open_read(dir / "a.pak");
  ASSERT_TRUE(reader) << reader.error();
  // A scanner or the game holding the file open for reading does not stop a run: the file can
  // be moved aside, a new one renamed into its place, and the old one deleted.
  ASSERT_TRUE(platform::replace_file(dir / "a.pak", dir / "a.pak.old"));
  test::write_file(dir / "a.pak.part", "new");
  ASSERT_TRUE(platform::replace_file(dir / "a.pak.part", dir / "a.pak"));
  EXPECT_EQ(test::read_file(dir / "a.pak"), "new");
  char buffer[8] = {};
  auto got = reader->read(buffer, sizeof buffer);
  ASSERT_TRUE(got) << got.error();
  // The handle belongs to the moved file, not to the name: it still reads "old" while a.pak
  // already holds "new".
  EXPECT_EQ(std::string(buffer, *got), "old");
  EXPECT_TRUE(fs::remove(dir / "a.pak.old"));
  // And a file the launcher reads is open to other writers at the same time.
  auto second = platform::File::open_read(dir / "a.pak");
  ASSERT_TRUE(second) << second.error();
  test::write_file(dir / "a.pak", "newer");
}

TEST(WindowsFiles, FailuresAreTheSystemsTexts) {
  test::TempDir dir;
  fs::create_directory(dir / "folder");
  // Opening for reading must tell three situations apart: a missing file, a missing folder on the
  // way to it, and a folder opened as if it were a file, which Windows answers with access denied.
  const struct {
    fs::path path;
    DWORD code;
  } cases[] = {
      {dir / "missing.pak", ERROR_FILE_NOT_FOUND},
      {dir / "no-folder/missing.pak", ERROR_PATH_NOT_FOUND},
      {dir / "folder", ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto file = platform::File::open_read(c.path);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), expected_os_error(c.code));
  }
  test::write_file(dir / "taken", "x");
  auto again = platform::File::create_new(dir / "taken");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), expected_os_error(ERROR_FILE_EXISTS));
}

// The C++ library's copy with overwrite fails on this system; backups must still replace.
TEST(WindowsFiles, CopyReplacesAnExistingFile) {
  test::TempDir dir;
  test::write_file(dir / "from", "fresh");
  // Longer than the new text, so a copy that wrote over the start without cutting the rest would
  // show up as "fresh content".
  test::write_file(dir / "to", "stale content");
  ASSERT_TRUE(platform::copy_file_replacing(dir / "from", dir / "to"));
  EXPECT_EQ(test::read_file(dir / "to"), "fresh");
  auto missing = platform::copy_file_replacing(dir / "nothing", dir / "to");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), expected_os_error(ERROR_FILE_NOT_FOUND));
}

TEST(WindowsFiles, TheReadOnlyAttributeProtectsAFileFromTheAtomicWrite) {
  test::TempDir dir;
  const fs::path file = dir / "config.json";
  ASSERT_TRUE(platform::write_file_atomically(file, "first"));
  EXPECT_FALSE(platform::is_write_protected(file));
  ASSERT_TRUE(platform::write_file_atomically(file, "second"));
  EXPECT_EQ(test::read_file(file), "second");
  ASSERT_TRUE(::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(platform::is_write_protected(file));
  const Status refused = platform::write_file_atomically(file, "third");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), expected_os_error(ERROR_ACCESS_DENIED));
  EXPECT_EQ(test::read_file(file), "second");
  // One entry means that the refused write left no temporary file beside config.json. The
  // attribute is cleared afterwards, as Windows does not normally delete a read-only file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1);
  ::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
}

std::string known_folder(const KNOWNFOLDERID& id) {
  wchar_t* path = nullptr;
  EXPECT_TRUE(SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &path)));
  // Copied before the free below: the system allocates the buffer and the caller must release it.
  const std::string text = narrow(path);
  ::CoTaskMemFree(path);
  return text;
}

// The only test that touches the real roaming folder (of the test's own Wine prefix).
TEST(WindowsSettings, LiveInTheRoamingFolderAndAReadOnlyFileRefusesTheSave) {
  const fs::path expected = platform::fs_path(known_folder(FOLDERID_RoamingAppData)) / "NorvexKaelisLauncher" / "config.json";
  EXPECT_EQ(config_path(), expected);
  fs::remove(expected);
  LauncherConfig config = default_launcher_config();
  config.client_dir = "D:\\Игры\\Kaelis";
  ASSERT_TRUE(save_config(config));
  EXPECT_EQ(get_config(), config);
  // JSON doubles each backslash and this literal doubles it again, so four here are two in the
  // file and one in the setting. The Cyrillic letters must stand unescaped.
  EXPECT_NE(test::read_file(expected).find("\"clientDir\": \"D:\\\\Игры\\\\Kaelis\""), std::string::npos);
  ASSERT_TRUE(::SetFileAttributesW(expected.c_str(), FILE_ATTRIBUTE_READONLY));
  const Status saved = save_config(default_launcher_config());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), expected_os_error(ERROR_ACCESS_DENIED));
  // A refused save must leave the settings as they were: the defaults passed to it do not show up.
  EXPECT_EQ(get_config(), config);
  ::SetFileAttributesW(expected.c_str(), FILE_ATTRIBUTE_NORMAL);
  fs::remove(expected);
}

// The rows fix the choice: USERPROFILE wins when it is set, even to an empty text, HOME counts
// when it is unset, and with neither the folder starts at ".". A closing backslash is kept, so the
// second row expects two in a row.
TEST(WindowsSettings, DefaultClientFolderFollowsUserProfileThenHome) {
  const struct {
    const char* profile;
    const char* home;
    const char* expected;
  } cases[] = {
      {"C:\\Users\\p", "D:\\h", "C:\\Users\\p\\Games\\NorvexKaelis"},
      {"C:\\Users\\p\\", nullptr, "C:\\Users\\p\\\\Games\\NorvexKaelis"},
      {"", "D:\\h", "\\Games\\NorvexKaelis"},
      {nullptr, "D:\\h", "D:\\h\\Games\\NorvexKaelis"},
      {nullptr, nullptr, ".\\Games\\NorvexKaelis"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile ? c.profile : "(unset)");
    test::ScopedEnv profile("USERPROFILE", c.profile);
    test::ScopedEnv home("HOME", c.home);
    EXPECT_EQ(default_client_dir(), c.expected);
  }
}

// Every argument reaches the new program as it was given, whatever it holds.
TEST(WindowsProcesses, CommandLinesSplitBackIntoTheSameArguments) {
  const std::vector<std::wstring> arguments = {
      L"C:\\Program Files\\game.exe", L"plain", L"", L"two words", L"quote\"inside", L"trailing\\",
      L"C:\\Игры\\space here\\", L"back\\\\\"slashes", L"tab\there", L"a,b /select,c"};
  const std::wstring line = platform::win::command_line(arguments);
  int count = 0;
  wchar_t** parsed = ::CommandLineToArgvW(line.c_str(), &count);
  ASSERT_NE(parsed, nullptr);
  // The strings live in the one block that LocalFree releases, so they are copied first.
  std::vector<std::wstring> back(parsed, parsed + count);
  ::LocalFree(parsed);
  EXPECT_EQ(back, arguments);
}

TEST(WindowsProcesses, StartsDetachedInTheWorkingFolderOrSaysWhyNot) {
  test::TempDir dir;
  const auto cmd = platform::find_in_path("cmd");
  ASSERT_TRUE(cmd);
  fs::create_directory(dir / "work dir");
  const std::string folder = (dir / "work dir").string();
  ASSERT_TRUE(platform::spawn_detached(*cmd, {"/c", "cd > here.txt"}, folder));
  // Nothing waits for the detached program, so this polls for up to 200 * 50 ms = 10 s. The
  // redirection creates the file before cd writes to it, so the text is awaited separately, for up
  // to 50 * 50 ms = 2.5 s.
  for (int i = 0; i < 200 && !fs::exists(dir / "work dir/here.txt"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::string here;
  for (int i = 0; i < 50 && here.find("work dir") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::error_code ec;
    if (fs::exists(dir / "work dir/here.txt", ec)) here = test::read_file(dir / "work dir/here.txt");
  }
  EXPECT_NE(here.find("work dir"), std::string::npos) << here;

  // A missing program and a missing working folder must be told apart by their errors.
  EXPECT_EQ(platform::spawn_detached((dir / "missing.exe").string(), {}, std::nullopt),
            fail(expected_os_error(ERROR_FILE_NOT_FOUND)));
  EXPECT_EQ(platform::spawn_detached(*cmd, {}, (dir / "no such folder").string()),
            fail(expected_os_error(ERROR_DIRECTORY)));
  EXPECT_FALSE(platform::find_in_path("no-such-program-anywhere"));
}

TEST(WindowsSha256, GivesTheStandardDigests) {
  EXPECT_EQ(platform::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(platform::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  platform::Sha256 pieces;
  const std::string block(1000, 'a');
  // 1000 * 1000 letters make a million. 1000 is 15 * 64 + 40, so the first update ends inside one
  // of SHA-256's 64-byte blocks and the unfinished part must carry over to the next call.
  for (int i = 0; i < 1000; ++i) pieces.update(block);
  EXPECT_EQ(pieces.finish_hex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // A finished hash starts over.
  pieces.update("abc");
  EXPECT_EQ(pieces.finish_hex(), platform::sha256_hex("abc"));
}

}  // namespace
}  // namespace nk
