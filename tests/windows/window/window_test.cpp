// norvex-kaelis.exe under Wine, with the real WebView2Loader.dll beside it and the stand-in
// runtime (tests/windows/webview2_standin) as its WebView2: each case starts the launcher on
// one scenario of the stand-in, closes the message box it shows (reading its text) and checks
// the stand-in's report of every call the launcher made, the exit code, the diagnostics log
// and what the launcher handed to the system's browser (tests/windows/window/url_recorder.cpp).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/version.hpp"
#include "host/command_log.hpp"
#include "platform/win/wide_text.hpp"

namespace nk {
namespace {

namespace fs = std::filesystem;
using platform::win::to_utf8;
using platform::win::to_wide;

const fs::path kBin = fs::path(NK_WINDOW_TEST_BIN).make_preferred();  // norvex-kaelis.exe, url_recorder.exe
const fs::path kRuntime = fs::path(NK_WINDOW_TEST_RUNTIME).make_preferred();  // the stand-in runtime
const fs::path kPage = fs::path(NK_WINDOW_TEST_PAGE).make_preferred();        // the page's built files

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Takes both line endings and drops blank lines: "a\r\n\r\nb\n" gives "a" and "b". The files are
// read in binary mode, so the carriage return is still there to strip.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// Closes every message box the launcher shows, keeping its text.
class DialogReader {
 public:
  // The thread runs watch at once, so thread_ must stay the last member: members are initialised
  // in declaration order, and watch uses stop_ and texts_.
  DialogReader() : thread_([this] { watch(); }) {}
  ~DialogReader() {
    // watch looks at the flag once a turn, so the join waits for the rest of one turn: about 50
    // ms, or 250 ms with a new box.
    stop_ = true;
    thread_.join();
  }
  std::vector<std::string> texts() const { return texts_; }

 private:
  // Polls for a window of the system's dialog class with the launcher's title. A handle in seen is
  // not read again, so a box still closing on the next turn does not add its text twice.
  void watch() {
    std::vector<HWND> seen;
    while (!stop_) {
      HWND dialog = FindWindowW(L"#32770", L"Norvex Kaelis");
      if (dialog != nullptr && std::ranges::find(seen, dialog) == seen.end()) {
        Sleep(200);  // found while being made: its text is set as it is shown
        std::wstring longest;
        // The box's children include its button as well as its text. The longest text is kept, so
        // the message wins over a short caption whichever child comes first.
        EnumChildWindows(
            dialog,
            [](HWND child, LPARAM found) -> BOOL {
              wchar_t text[4096] = {};
              GetWindowTextW(child, text, 4096);
              auto* best = reinterpret_cast<std::wstring*>(found);
              if (wcslen(text) > best->size()) *best = text;
              return TRUE;
            },
            reinterpret_cast<LPARAM>(&longest));
        seen.push_back(dialog);
        texts_.push_back(to_utf8(longest));
      }
      // Pressed until it is gone.
      if (dialog != nullptr) PostMessageW(dialog, WM_COMMAND, IDOK, 0);
      Sleep(50);
    }
  }

  std::atomic<bool> stop_{false};
  std::vector<std::string> texts_;
  std::thread thread_;
};

struct Outcome {
  DWORD exit_code = 0;
  std::vector<std::string> report;
  std::vector<std::string> dialogs;
  std::vector<std::string> opened;
  std::string log;  // what the diagnostics log gained
  fs::path report_file;
};

// The http and https handler of the tests' prefix is url_recorder.exe.
void register_url_recorder() {
  const std::wstring command = L"\"" + (kBin / "url_recorder.exe").wstring() + L"\" \"%1\"";
  for (const wchar_t* scheme : {L"http", L"https"}) {
    const std::wstring key = std::wstring(L"Software\\Classes\\") + scheme + L"\\shell\\open\\command";
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
      // With no value name this sets the key's default value, where the shell looks for the
      // command. The size is in bytes and counts the terminator: 40 characters take (40 + 1) * 2 =
      // 82.
      RegSetKeyValueW(root, key.c_str(), nullptr, REG_SZ, command.c_str(),
                      static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    }
  }
}

// Runs one launcher process to its end and gathers what it left behind. The scenario and file
// names travel in environment variables, which the child inherits, so they are set before
// CreateProcessW. A failed start or a hang is recorded as a test failure here.
Outcome launch(const std::string& scenario, bool with_runtime, std::size_t expected_opened = 0,
               const fs::path& program = kBin / "norvex-kaelis.exe") {
  // Numbers the launches of this test process, so a scenario used by several tests gets its own
  // files. The report's name takes the next number and the name after it reuses that number.
  static int run = 0;
  const fs::path folder = fs::temp_directory_path() / ("nk-window-test-" + std::to_string(GetCurrentProcessId()));
  fs::create_directories(folder);
  Outcome outcome;
  outcome.report_file = folder / (scenario + "-" + std::to_string(++run) + ".report");
  const fs::path opened = folder / (scenario + "-" + std::to_string(run) + ".opened");
  // Wine hands out process ids again: files of an earlier run of the same name are not this one's.
  fs::remove(outcome.report_file);
  fs::remove(opened);

  const auto log_file = CommandLog::default_file();
  const std::string log_before = log_file ? read_text(*log_file) : "";

  SetEnvironmentVariableW(L"NK_STANDIN_SCENARIO", to_wide(scenario).c_str());
  SetEnvironmentVariableW(L"NK_STANDIN_REPORT", outcome.report_file.wstring().c_str());
  SetEnvironmentVariableW(L"NK_OPENED_LOG", opened.wstring().c_str());
  // A null value removes the variable, so a case without the runtime does not inherit the folder
  // set by the case before it.
  SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", with_runtime ? kRuntime.wstring().c_str() : nullptr);

  std::wstring command = L"\"" + program.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  {
    // Watching starts before the process does and lasts until it has ended: a message box holds
    // the launcher until it is pressed, so without a reader the wait below would run into its
    // timeout.
    DialogReader dialogs;
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
      ADD_FAILURE() << "norvex-kaelis.exe did not start: " << GetLastError();
      return outcome;
    }
    if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
      ADD_FAILURE() << "norvex-kaelis.exe did not end within a minute";
      // 99 is none of the codes the cases expect (0, 3 and 4), so a killed launcher also fails the
      // exit code check. TerminateProcess can return before the process is gone, hence the second
      // wait.
      TerminateProcess(process.hProcess, 99);
      WaitForSingleObject(process.hProcess, 5000);
    }
    GetExitCodeProcess(process.hProcess, &outcome.exit_code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    outcome.dialogs = dialogs.texts();
  }
  // The browser stand-in runs on its own: give it a moment to write what it was handed.
  for (int wait = 0; wait < 100 && lines_of(read_text(opened)).size() < expected_opened; ++wait) Sleep(50);
  // The polling above lasts up to 100 * 50 ms = 5 s and stops once enough lines are there. The
  // extra 300 ms let a surplus address arrive too, which the exact comparison in the test then
  // catches.
  Sleep(expected_opened == 0 ? 0 : 300);
  outcome.opened = lines_of(read_text(opened));
  outcome.report = lines_of(read_text(outcome.report_file));
  const std::string log_after = log_file ? read_text(*log_file) : "";
  // The log outlives a run, so the text from before the launch is cut off: with 1200 bytes before
  // and 1500 after, the last 300 remain. If the log is now shorter, substr would throw, so it is
  // taken whole.
  outcome.log = log_after.size() >= log_before.size() ? log_after.substr(log_before.size()) : log_after;
  return outcome;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += "  " + line + "\n";
  return text;
}

// An empty list demands nothing, except for dialog and opened, where empty means that there must
// be none.
struct Case {
  const char* name;
  const char* scenario;
  bool runtime;
  DWORD exit_code;
  std::vector<const char*> in_order;  // patterns, each matching a later line of the report
  std::vector<const char*> never;     // patterns no line of the report matches
  std::vector<const char*> dialog;    // texts the one message box holds; none: no box
  std::vector<const char*> log;       // texts the diagnostics log gained
  std::vector<const char*> opened;    // what reached the browser, in any order
};

// Patterns are searched inside a line, so ^ and $ pin the ones that must match from its start or
// to its end. A pattern listed twice needs two lines: crash-after-shown demands a second navigate
// after the first process failure. The no-runtime case forbids .+, which any kept line would
// match, so its report must be empty.
const Case kCases[] = {
    {"PageServedFromTheTable", "page", true, 0,
     {R"(^environment scenario=page .*language=ru user-data=.*\\NorvexKaelisLauncher\\WebView2$)",
      R"(^create-controller parent=window thread=ui$)", R"(^setting status-bar 0$)", R"(^setting dev-tools 0$)",
      R"(^script window\.__NK_LAUNCHER__ = true;$)", R"(^script \(function \(\) \{$)",
      R"(^filter https://launcher\.example/\* context=0$)", R"(^bounds 1100x720 thread=ui$)", R"(^visible 1$)",
      R"(^navigate https://launcher\.example/index\.html thread=ui$)",
      R"(^response https://launcher\.example/index\.html 200 OK headers=Content-Type: text/html; charset=utf-8\|X-Content-Type-Options: nosniff\|X-Frame-Options: DENY\|Cache-Control: no-cache body=)",
      R"(^response https://launcher\.example/app-icon\.svg 200 OK headers=Content-Type: image/svg\+xml\|)",
      R"(^response https://launcher\.example/updates 200 OK headers=Content-Type: text/html; charset=utf-8\|)",
      R"(^response https://launcher\.example/index\.html\?x=1#top 200 OK headers=Content-Type: text/html)",
      R"(^response https://launcher\.example/%61pp-icon\.svg 200 OK headers=Content-Type: image/svg\+xml\|)",
      R"(^response https://launcher\.example\.evil/index\.html 404 Not Found headers=Content-Type: text/plain)",
      R"(^response https://launcher\.examples/index\.html 404 Not Found )",
      R"(^response http://launcher\.example/index\.html 404 Not Found )",
      R"(^response https://evil\.example/index\.html 404 Not Found )", R"(^step close$)",
      R"(^controller-close thread=ui$)"},
     {"UNUSED", "inside-event"},
     {},
     {},
     {}},
    {"BridgeAnswersByIdInOrderOnTheUiThread", "bridge", true, 0,
     {R"(^step messages$)", R"(^post \{"id":"1","ok":\{"apiBaseUrl":".*\} thread=ui$)",
      R"(^post \{"id":"4","err":"command find_game_exe missing required key clientDir"\} thread=ui$)",
      R"(^post \{"id":"5","err":"Command no_such_command not found"\} thread=ui$)",
      R"(^post \{"id":"6","ok":".+"\} thread=ui$)", R"(^step replies-done$)", R"(^controller-close thread=ui$)"},
     {"UNUSED", "inside-event", R"("id":"2")", R"("id":"3")", "thread=other"},
     {},
     {},
     {}},
    {"NavigationsOutsideAreCancelledAndLinksGoToTheBrowser", "navigation", true, 0,
     {R"(^navigation https://launcher\.example/index\.html cancel=0$)", R"(^navigation https://evil\.example/ cancel=1$)",
      R"(^navigation https://example\.org/followed cancel=1$)",
      R"(^navigation file:///C:/windows/win\.ini cancel=1$)",
      R"(^navigation https://launcher\.example\.evil/ cancel=1$)",
      R"(^frame-navigation https://evil\.example/frame cancel=1$)",
      R"(^frame-navigation https://launcher\.example/frame\.html cancel=0$)",
      R"(^new-window https://example\.org/new-window handled=1$)", R"(^controller-close thread=ui$)"},
     {"UNUSED"},
     {},
     {},
     {"https://example.org/followed", "https://launcher.example.evil/", "https://example.org/from-page"}},
    {"WindowSizeFocusAndClose", "window", true, 0,
     {R"(^bounds 1100x720 thread=ui$)", R"(^client 1100x720$)", R"(^step resize 1300x900$)",
      R"(^bounds \d+x\d+ thread=ui$)", R"(^step resize 300x200$)", R"(^client 960x600$)", R"(^step focus$)",
      R"(^focus 0$)", R"(^step close$)", R"(^controller-close thread=ui$)"},
     {"UNUSED", "again"},
     {},
     {},
     {}},
    {"PageProcessEndedAfterThePageWasShownIsReloadedOnce", "crash-after-shown", true, 4,
     {R"(^navigate https://launcher\.example/index\.html thread=ui$)", R"(^step process-failed 1$)",
      R"(^navigate https://launcher\.example/index\.html thread=ui$)", R"(^step process-failed 1$)",
      R"(^controller-close thread=ui$)"},
     {"UNUSED"},
     {"Не удалось открыть окно лаунчера", "Процесс страницы Microsoft Edge WebView2 завершился до её показа."},
     {"host the WebView2 page process ended; the page is loaded again",
      "host the WebView2 page process ended before the page was shown"},
     {}},
    {"PageProcessEndedBeforeThePageWasShownEndsTheLauncher", "crash-before-shown", true, 4,
     {R"(^navigate https://launcher\.example/index\.html thread=ui$)", R"(^step process-failed 1$)",
      R"(^controller-close thread=ui$)"},
     {"UNUSED"},
     {"Процесс страницы Microsoft Edge WebView2 завершился до её показа.", "launcher.log"},
     {"host the WebView2 page process ended before the page was shown"},
     {}},
    {"EnvironmentFailureIsToldAndEndsTheLauncher", "environment-fails", true, 4,
     {R"(^environment scenario=environment-fails )"},
     {"UNUSED", "create-controller"},
     {"Не удалось открыть окно лаунчера: Microsoft Edge WebView2 не работает.", "0x80070005",
      "https://developer.microsoft.com/microsoft-edge/webview2/"},
     {"host the WebView2 environment could not be created: ", "0x80070005"},
     {}},
    {"ControllerFailureIsToldAndEndsTheLauncher", "controller-fails", true, 4,
     {R"(^create-controller parent=window thread=ui$)"},
     {"UNUSED", "navigate"},
     {"Не удалось открыть окно лаунчера: Microsoft Edge WebView2 не работает.", "0x80004004"},
     {"host the WebView2 controller could not be created: ", "0x80004004"},
     {}},
    {"NoRuntimeIsToldWithWhereToGetIt", "no-runtime", false, 3,
     {},
     {".+"},
     {"Для работы лаунчера нужна среда Microsoft Edge WebView2 Runtime, а на этом компьютере её нет.",
      "Скачайте и установите её (вариант Evergreen) со страницы\nhttps://developer.microsoft.com/microsoft-edge/webview2/"},
     {"host no WebView2 runtime: ", "0x80070002"},
     {}},
};

class Window : public testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() { register_url_recorder(); }
};

TEST_P(Window, Scenario) {
  const Case& c = GetParam();
  const Outcome outcome = launch(c.scenario, c.runtime, c.opened.size());
  const std::string report = joined(outcome.report);
  EXPECT_EQ(outcome.exit_code, c.exit_code) << report;

  // Index of the first line not yet used up. It moves past each match: after one at index 9 the
  // next pattern is searched from 10, with other lines skipped. A pattern that finds nothing
  // leaves it at the end, where later ones would fail too, so the loop stops.
  std::size_t at = 0;
  for (const char* pattern : c.in_order) {
    const std::regex wanted(pattern);
    while (at < outcome.report.size() && !std::regex_search(outcome.report[at], wanted)) ++at;
    if (at == outcome.report.size()) {
      ADD_FAILURE() << "no line (in order) matches " << pattern << " in:\n" << report;
      break;
    }
    ++at;
  }
  for (const char* pattern : c.never) {
    const std::regex unwanted(pattern);
    for (const auto& line : outcome.report) EXPECT_FALSE(std::regex_search(line, unwanted)) << line;
  }

  if (c.dialog.empty()) {
    EXPECT_TRUE(outcome.dialogs.empty()) << joined(outcome.dialogs);
  } else {
    // This has to leave the test on failure, because the next line reads the first box. A second
    // message box fails the case too.
    ASSERT_EQ(outcome.dialogs.size(), 1u) << joined(outcome.dialogs);
    for (const char* text : c.dialog) EXPECT_NE(outcome.dialogs[0].find(text), std::string::npos) << outcome.dialogs[0];
  }
  for (const char* text : c.log) EXPECT_NE(outcome.log.find(text), std::string::npos) << text << " in:\n" << outcome.log;

  std::vector<std::string> opened = outcome.opened;
  std::vector<std::string> expected(c.opened.begin(), c.opened.end());
  std::ranges::sort(opened);
  std::ranges::sort(expected);
  EXPECT_EQ(opened, expected);
}

INSTANTIATE_TEST_SUITE_P(UnderWine, Window, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

// The bytes served are the page's own files, whole, for every path that names one or falls
// back to the page.
TEST(WindowPage, ServedBytesAreThePageFiles) {
  const Outcome outcome = launch("page", true);
  // The first group ends at a space, ? or #, so index.html asked for with ?x=1#top still gives
  // /index.html. The 404 answers do not match and are skipped. The second group names the file
  // that holds the served body.
  const std::regex served(R"(^response https://launcher\.example(/[^ ?#]*)\S* 200 OK .* body=(.+)$)");
  int checked = 0;
  for (const auto& line : outcome.report) {
    std::smatch match;
    if (!std::regex_match(line, match, served)) continue;
    std::string path = match[1].str();
    if (path == "/%61pp-icon.svg") path = "/app-icon.svg";
    if (path == "/updates") path = "/index.html";
    // The leading slash is cut because joining a path that begins with one would drop the folders
    // of kPage from the result.
    EXPECT_EQ(read_text(match[2].str()), read_text(kPage / path.substr(1))) << line;
    ++checked;
  }
  // Five requests of the scenario are answered with 200: the page, the icon, /updates, the page
  // with a query and the escaped icon. Without this count a report with no matching line would
  // pass.
  EXPECT_EQ(checked, 5) << joined(outcome.report);
}

// The launcher as the installer lays it out, in versions\<version>\ of an install folder: its
// start counts as successful for the stub only once the page's first command was answered.
TEST(WindowSelfUpdate, AnInstalledVersionMarksItsStartOnceThePageIsAnswered) {
  const fs::path root = fs::temp_directory_path() / ("nk-window-install-" + std::to_string(GetCurrentProcessId()));
  // A folder left by an earlier run could still hold launcher-started, and the check that it does
  // not exist yet would fail.
  fs::remove_all(root);
  const fs::path folder = root / "versions" / std::string(kVersion);
  fs::create_directories(folder);
  for (const char* name : {"norvex-kaelis.exe", "WebView2Loader.dll"}) fs::copy_file(kBin / name, folder / name);
  std::ofstream(root / "launcher-version") << kVersion << "\n";
  const fs::path started = root / "launcher-started";

  // The page is shown but sends no command: nothing proves the version works.
  EXPECT_EQ(launch("page", true, 0, folder / "norvex-kaelis.exe").exit_code, 0u);
  // This scenario has to run before the one that creates the marker, since both use the same
  // install folder.
  EXPECT_FALSE(fs::exists(started));
  EXPECT_EQ(launch("bridge", true, 0, folder / "norvex-kaelis.exe").exit_code, 0u);
  EXPECT_EQ(read_text(started), std::string(kVersion) + "\n");
  fs::remove_all(root);
}

}  // namespace
}  // namespace nk
