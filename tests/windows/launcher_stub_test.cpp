// The stub norvex-kaelis.exe under Wine, with stand-in launcher versions on disk: it starts the
// version the pointer names with the same arguments and passes its exit code on, falls back to
// the previous version when the new one never marks its start, and keeps working after the
// version it started replaced it while it ran.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/manifest/manifest_keys.hpp"
#include "client/manifest/manifest_signature.hpp"
#include "platform/files.hpp"
#include "platform/sha256.hpp"
#include "platform/win/handle.hpp"
#include "platform/win/wide_text.hpp"
#include "self_update/install_layout.hpp"
#include "self_update/launcher_update.hpp"
#include "support/file_server.hpp"
#include "support/temp_dir.hpp"

namespace nk {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::StartsWith;

const fs::path kStub = fs::path(NK_STUB_PROGRAM);
const fs::path kFakeLauncher = fs::path(NK_FAKE_LAUNCHER);
const std::wstring kArguments = LR"( --from-shortcut "two words" a\"b)";
constexpr DWORD kFakeLauncherExit = 40;

platform::win::Handle kill_on_close_job() {
  platform::win::Handle job(CreateJobObjectW(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
  return job;
}

LauncherVersion version(std::string_view text) { return parse_launcher_version(text).value(); }

struct Install {
  test::TempDir dir;
  fs::path root = dir.path();
  // Every process a start makes; closing it ends them.
  platform::win::Handle job = kill_on_close_job();

  Install() { fs::copy_file(kStub, root / "norvex-kaelis.exe"); }

  void add_version(std::string_view v, std::string_view behaviour) {
    const fs::path folder = version_folder(root, version(v));
    fs::create_directories(folder);
    fs::copy_file(kFakeLauncher, folder / "norvex-kaelis.exe");
    test::write_file(folder / "behaviour", behaviour);
  }

  // Starts the stub as a shortcut would (with `before` ahead of the usual arguments), inside
  // the install's job, so that a start that never ends takes nothing with it past the test.
  platform::win::Handle launch(const std::wstring& before = L"") {
    std::wstring command = L"\"" + (root / "norvex-kaelis.exe").wstring() + L"\"" + before + kArguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                        &startup, &process)) {
      ADD_FAILURE() << "the stub did not start: " << GetLastError();
      return {};
    }
    const platform::win::Handle thread(process.hThread);
    if (!AssignProcessToJobObject(job.get(), process.hProcess)) ADD_FAILURE() << "no job: " << GetLastError();
    ResumeThread(thread.get());
    return platform::win::Handle(process.hProcess);
  }

  // Starts the stub and answers its exit code. A start that hangs fails with what its windows
  // say (a stub that refuses shows why in a message box) and is ended with all it started.
  DWORD start(const std::wstring& before = L"") {
    const platform::win::Handle process = launch(before);
    if (WaitForSingleObject(process.get(), 60000) != WAIT_OBJECT_0) {
      ADD_FAILURE() << "the start did not end within a minute; its windows said: " << window_texts()
                    << "; its processes: " << job_processes() << "; the install holds: " << listing();
      TerminateJobObject(job.get(), 1);
      return 0;
    }
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    return code;
  }

  // The texts of every window (and of its controls) that a process of the job shows.
  std::string window_texts() const {
    struct Search {
      HANDLE job;
      std::string texts;
    } search{job.get(), {}};
    static constexpr WNDENUMPROC add_text = [](HWND window, LPARAM param) -> BOOL {
      wchar_t text[512] = {};
      if (GetWindowTextW(window, text, 512) > 0) {
        reinterpret_cast<Search*>(param)->texts += "[" + platform::win::to_utf8(text) + "] ";
      }
      return TRUE;
    };
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
          DWORD process_id = 0;
          GetWindowThreadProcessId(window, &process_id);
          const platform::win::Handle process(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, process_id));
          BOOL in_job = FALSE;
          if (!process.valid() || !IsProcessInJob(process.get(), reinterpret_cast<Search*>(param)->job, &in_job) ||
              !in_job) {
            return TRUE;
          }
          add_text(window, param);
          EnumChildWindows(window, add_text, param);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.texts.empty() ? "(no window)" : search.texts;
  }

  // The program of every process still in the job, by process id.
  std::string job_processes() const {
    struct {
      JOBOBJECT_BASIC_PROCESS_ID_LIST list;
      ULONG_PTR more[63];
    } ids{};
    ids.list.NumberOfAssignedProcesses = 64;
    if (!QueryInformationJobObject(job.get(), JobObjectBasicProcessIdList, &ids, sizeof ids, nullptr)) {
      return "(unknown: " + std::to_string(GetLastError()) + ")";
    }
    std::string text;
    for (DWORD i = 0; i < ids.list.NumberOfProcessIdsInList; ++i) {
      const auto id = static_cast<DWORD>(ids.list.ProcessIdList[i]);
      text += "[" + std::to_string(id) + " ";
      const platform::win::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
      wchar_t name[MAX_PATH] = {};
      DWORD size = MAX_PATH;
      text += process.valid() && QueryFullProcessImageNameW(process.get(), 0, name, &size) ? platform::win::to_utf8(name)
                                                                                          : "?";
      text += "] ";
    }
    return text.empty() ? "(none)" : text;
  }

  // Every file under the install with its size, and the small state files' text.
  std::string listing() const {
    std::string text;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      text += "\n  " + platform::path_text(fs::relative(entry.path(), root));
      if (!entry.is_regular_file()) continue;
      text += " (" + std::to_string(entry.file_size()) + ")";
      if (entry.file_size() < 200 && entry.path().extension() != ".exe") {
        text += ": " + platform::read_whole_file(entry.path()).value_or("?");
      }
    }
    return text;
  }

  // Which version each start ran, with the arguments it was given.
  std::vector<std::string> runs() const {
    std::vector<std::string> lines;
    const std::string text = platform::read_whole_file(root / "runs.txt").value_or("");
    std::size_t at = 0;
    while (at < text.size()) {
      const auto end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
  }

  std::vector<std::string> stub_files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root)) {
      const std::string name = platform::path_text(entry.path().filename());
      if (name.starts_with("norvex-kaelis.exe")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

const std::string kSeen = R"( --from-shortcut "two words" a\"b)";

TEST(LauncherStub, StartsThePointersVersionWithTheSameArgumentsAndPassesItsExitCodeOn) {
  Install install;
  install.add_version("1.0.0", "mark");
  install.add_version("1.1.0", "mark");
  ASSERT_TRUE(write_launcher_pointer(install.root, {version("1.1.0"), version("1.0.0")}));
  ASSERT_TRUE(mark_launcher_started(install.root, version("1.0.0")));

  EXPECT_EQ(install.start(), kFakeLauncherExit);
  EXPECT_EQ(install.start(), kFakeLauncherExit);
  EXPECT_THAT(install.runs(), ElementsAre("1.1.0|" + kSeen, "1.1.0|" + kSeen));
  // 1.1.0 proved itself: the version kept to fall back to is gone at the next start.
  EXPECT_FALSE(fs::exists(version_folder(install.root, version("1.0.0"))));
  EXPECT_FALSE(read_launcher_pointer(install.root)->previous);
}

TEST(LauncherStub, AVersionThatNeverMarksItsStartFallsBackToThePreviousOne) {
  Install install;
  install.add_version("1.0.0", "mark");
  install.add_version("1.1.0", "never");
  ASSERT_TRUE(write_launcher_pointer(install.root, {version("1.1.0"), version("1.0.0")}));
  ASSERT_TRUE(mark_launcher_started(install.root, version("1.0.0")));

  for (int i = 0; i < 4; ++i) EXPECT_EQ(install.start(), kFakeLauncherExit);
  EXPECT_THAT(install.runs(),
              ElementsAre("1.1.0|" + kSeen, "1.1.0|" + kSeen, "1.0.0|" + kSeen, "1.0.0|" + kSeen));
  EXPECT_EQ(read_launcher_pointer(install.root)->current, version("1.0.0"));
  EXPECT_EQ(abandoned_launcher_versions(install.root), std::set<LauncherVersion>{version("1.1.0")});
}

TEST(LauncherStub, TheRunningStubIsReplacedByRenameAndTheOldOneRemovedAtTheNextStart) {
  Install install;
  install.add_version("1.1.0", "mark");
  // The release's stub: the same program with bytes after its image, so it differs and still runs.
  const fs::path new_stub = version_folder(install.root, version("1.1.0")) / std::string(kStubReleaseFileName);
  fs::copy_file(kStub, new_stub);
  {
    auto bytes = platform::read_whole_file(new_stub).value();
    bytes += "release 1.1.0";
    ASSERT_TRUE(platform::write_file_atomically(new_stub, bytes));
  }
  ASSERT_TRUE(write_launcher_pointer(install.root, {version("1.1.0"), std::nullopt}));

  EXPECT_EQ(install.start(), kFakeLauncherExit);
  EXPECT_FALSE(fs::exists(install.root / "mark-failed.txt")) << platform::read_whole_file(install.root / "mark-failed.txt").value_or("");
  const auto after_replace = install.stub_files();
  ASSERT_EQ(after_replace.size(), 2u);
  EXPECT_EQ(after_replace[0], "norvex-kaelis.exe");
  EXPECT_THAT(after_replace[1], StartsWith("norvex-kaelis.exe.old-"));
  EXPECT_EQ(platform::read_whole_file(install.root / "norvex-kaelis.exe").value(), platform::read_whole_file(new_stub).value());

  // The new stub starts the launcher, and the one renamed aside is gone.
  EXPECT_EQ(install.start(), kFakeLauncherExit);
  EXPECT_THAT(install.stub_files(), ElementsAre("norvex-kaelis.exe"));
  EXPECT_EQ(install.runs().size(), 2u);
}

TEST(LauncherStub, ARestartWaitsForTheLauncherThatAskedForItAndDropsItsArguments) {
  Install install;
  install.add_version("1.0.0", "mark");
  ASSERT_TRUE(write_launcher_pointer(install.root, {version("1.0.0"), std::nullopt}));
  // The launcher that restarts itself: a process that runs until the test ends it.
  std::wstring command = L"\"" + kFakeLauncher.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION old{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                             &startup, &old));
  const platform::win::Handle old_process(old.hProcess);
  const platform::win::Handle old_thread(old.hThread);

  const platform::win::Handle stub = install.launch(L" --restart-after " + std::to_wstring(old.dwProcessId));
  EXPECT_EQ(WaitForSingleObject(stub.get(), 1500), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(install.runs().empty());
  TerminateProcess(old_process.get(), 0);
  ASSERT_EQ(WaitForSingleObject(stub.get(), 60000), WAIT_OBJECT_0);
  EXPECT_THAT(install.runs(), ElementsAre("1.0.0|" + kSeen));
}

// The whole road on disk: an install whose stub starts 1.0.0, a release 1.1.0 published on a
// loopback server, found and installed by the launcher's update, started by the stub at the
// next start, and 1.0.0 gone once 1.1.0 has proven itself.
TEST(LauncherStub, APublishedReleaseIsInstalledAndStartedByTheStubAtTheNextStart) {
  Install install;
  install.add_version("1.0.0", "mark");
  ASSERT_TRUE(write_launcher_pointer(install.root, {version("1.0.0"), std::nullopt}));
  EXPECT_EQ(install.start(), kFakeLauncherExit);

  const auto key = platform::Ed25519SecretKey::generate().value();
  const std::string program = platform::read_whole_file(kFakeLauncher).value();
  LauncherRelease release;
  release.version = version("1.1.0");
  release.expires = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + std::chrono::hours(1);
  release.files = {ManifestFile{"behaviour", platform::sha256_hex("mark"), 4},
                   ManifestFile{"norvex-kaelis.exe", platform::sha256_hex(program), program.size()}};
  const std::string text = launcher_release_text(release);
  const test::FileServer server(
      "/patches", {{"launcher.json", text},
                   {"launcher.json.sig", manifest_signature_text({manifest_key_id(key.public_key()), key.sign(text).value()})},
                   {"launcher/1.1.0/behaviour", "mark"},
                   {"launcher/1.1.0/norvex-kaelis.exe", program}});
  LauncherUpdateRequest request;
  request.root = install.root;
  request.manifest_url = server.url("/patches/launcher.json");
  request.trust.keys = {key.public_key()};
  request.trust.running = version("1.0.0");
  request.trust.versions_file = install.dir / "state" / "launcher-versions.json";
  request.trust.now = release.expires - std::chrono::hours(1);
  request.install_id = std::string(32, 'a');
  auto outcome = update_launcher(request);
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_TRUE(outcome->ready);

  EXPECT_EQ(install.start(), kFakeLauncherExit);
  EXPECT_EQ(install.start(), kFakeLauncherExit);
  EXPECT_THAT(install.runs(), ElementsAre("1.0.0|" + kSeen, "1.1.0|" + kSeen, "1.1.0|" + kSeen));
  EXPECT_FALSE(fs::exists(version_folder(install.root, version("1.0.0"))));
}

}  // namespace
}  // namespace nk
