// EmbeddedBrowserWebView.dll of a stand-in WebView2 runtime. Placed as
// <folder>\EBWebView\x64\EmbeddedBrowserWebView.dll with WEBVIEW2_BROWSER_EXECUTABLE_FOLDER
// naming <folder>, it is what the real WebView2Loader.dll loads and calls, so the launcher's
// whole road through WebView2 runs under Wine. NK_STANDIN_SCENARIO names what it plays (see
// kScenarios), NK_STANDIN_REPORT the file it reports each of the launcher's calls to, one line
// each; tests/windows/window_test.cpp reads it.
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "webview2_standin/objects.hpp"
#include "webview2_standin/threads.hpp"

namespace nk::standin {
namespace {

// Has no trailing slash, because the paths appended to it begin with one.
constexpr const wchar_t* kPage = L"https://launcher.example";

// Tasks that run on the launcher's UI thread from its own message loop (thread timers).
std::map<UINT_PTR, std::function<void()>>& timers() {
  // No lock guards the map, so after() and on_timer have to run on one thread. That holds as long
  // as after() is called on the UI thread, since a timer without a window fires on the thread that
  // set it.
  static std::map<UINT_PTR, std::function<void()>> pending;
  return pending;
}

void CALLBACK on_timer(HWND, UINT, UINT_PTR id, DWORD) {
  // A Windows timer repeats until it is killed, so this makes it fire once.
  KillTimer(nullptr, id);
  auto found = timers().find(id);
  if (found == timers().end()) return;
  // The task may call after() itself, and Windows may hand out the freed id again. The entry
  // therefore has to be gone before the task runs, or the new task could overwrite the one still
  // running.
  auto task = std::move(found->second);
  timers().erase(found);
  task();
}

void after(UINT milliseconds, std::function<void()> task) {
  // Without a window, SetTimer ignores the id passed in and returns one of its own, which becomes
  // the key. Storing the task afterwards is in time, because the callback only comes when this
  // thread dispatches messages.
  const UINT_PTR id = SetTimer(nullptr, 0, milliseconds, on_timer);
  timers()[id] = std::move(task);
}

Environment& environment() {
  // Never deleted, so no destructor runs at process exit while the launcher may still hold
  // interfaces into it.
  static Environment* made = new Environment();
  return *made;
}
WebView& view() { return environment().controller.view; }
// Null until the launcher has asked for a controller, which is where the parent is stored.
HWND window() { return environment().controller.parent; }

// A scenario: steps run one after another, each on its own turn of the launcher's loop.
struct Script {
  std::deque<std::pair<UINT, std::function<void()>>> steps;
  // `wait` is the delay in milliseconds before this step, counted from the end of the previous
  // one. Returning the script allows calls to be chained.
  Script& then(std::function<void()> step, UINT wait = 50) {
    steps.emplace_back(wait, std::move(step));
    return *this;
  }
};

// Takes the first step off the queue and sets a timer for it; the next timer is set only when that
// step has returned, so steps never overlap and their waits add up. Ten steps at the default 50 ms
// take at least 500 ms. The captured shared_ptr keeps the script alive between turns.
void run(std::shared_ptr<Script> script) {
  if (script->steps.empty()) return;
  auto [wait, step] = std::move(script->steps.front());
  script->steps.pop_front();
  after(wait, [script, step = std::move(step)] {
    step();
    run(script);
  });
}

// ---- what the page and the runtime do to the launcher

void request(const std::wstring& uri) {
  auto* args = new ResourceRequestedArgs(uri);
  if (view().handlers.resource == nullptr) return report("request " + utf8(uri) + " unheard");
  {
    // The block ends the scope as soon as the handler returns, so reading the answer is not
    // counted as part of the event.
    EventScope scope;
    view().handlers.resource->lpVtbl->Invoke(view().handlers.resource, view().com(), args->com());
  }
  Response* response = args->response;
  if (response == nullptr) return report("response " + utf8(uri) + " none");
  std::string body;
  if (response->content != nullptr) {
    IStream* stream = response->content;
    LARGE_INTEGER start{};
    // The launcher may have left the stream's position at its end after writing, so reading starts
    // from the beginning. At the end of a stream Read can still return a success code, which is
    // why the loop also stops on a count of 0.
    stream->lpVtbl->Seek(stream, start, STREAM_SEEK_SET, nullptr);
    char buffer[65536];
    ULONG got = 0;
    while (SUCCEEDED(stream->lpVtbl->Read(stream, buffer, sizeof(buffer), &got)) && got > 0) body.append(buffer, got);
  }
  // Each answered request gets its own body file, numbered across the whole run: a report at
  // "r.txt" is joined by "r.txt.body1", "r.txt.body2" and so on. The report line names the file,
  // which keeps binary bodies out of it.
  static int count = 0;
  const wchar_t* report_path = _wgetenv(L"NK_STANDIN_REPORT");
  const std::wstring body_path = std::wstring(report_path != nullptr ? report_path : L"standin") + L".body" +
                                 std::to_wstring(++count);
  if (FILE* file = _wfopen(body_path.c_str(), L"wb")) {
    std::fwrite(body.data(), 1, body.size(), file);
    std::fclose(file);
  }
  std::string headers = utf8(response->headers);
  // The report holds one line per call, so line breaks in the headers become bars: "A: 1\r\nB: 2"
  // turns into "A: 1|B: 2".
  for (std::size_t at = headers.find("\r\n"); at != std::string::npos; at = headers.find("\r\n")) {
    headers.replace(at, 2, "|");
  }
  report("response " + utf8(uri) + " " + std::to_string(response->status) + " " + utf8(response->reason) +
         " headers=" + headers + " body=" + utf8(body_path));
}

// Expects the launcher to have registered its message handler already. The scope lasts through the
// whole call, so a reply posted directly from the handler is reported as inside the event.
void message(const std::wstring& source, const std::string& json) {
  auto* args = new MessageArgs(source, wide(json));
  EventScope scope;
  view().handlers.message->lpVtbl->Invoke(view().handlers.message, view().com(), args->com());
}

void navigation(bool frame, const std::wstring& uri, bool user_initiated) {
  auto* args = new NavigationArgs(uri, user_initiated);
  auto* handler = frame ? view().handlers.frame_navigation : view().handlers.navigation;
  if (handler == nullptr) return report(std::string(frame ? "frame-" : "") + "navigation unheard");
  {
    EventScope scope;
    handler->lpVtbl->Invoke(handler, view().com(), args->com());
  }
  // Written after the handler has returned, when `cancel` holds its decision: 1 if it refused the
  // navigation, 0 if it let it pass.
  report(std::string(frame ? "frame-" : "") + "navigation " + utf8(uri) + " cancel=" + std::to_string(args->cancel));
}

void new_window(const std::wstring& uri) {
  auto* args = new NewWindowArgs(uri);
  {
    EventScope scope;
    view().handlers.new_window->lpVtbl->Invoke(view().handlers.new_window, view().com(), args->com());
  }
  report("new-window " + utf8(uri) + " handled=" + std::to_string(args->handled));
}

void page_shown() {
  auto* args = new CompletedArgs();
  EventScope scope;
  view().handlers.completed->lpVtbl->Invoke(view().handlers.completed, view().com(), args->com());
}

void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  // Reported before the event is raised, so the line is there even if the handler ends the
  // process.
  report("step process-failed " + std::to_string(static_cast<int>(kind)));
  auto* args = new ProcessFailedArgs(kind);
  EventScope scope;
  view().handlers.process_failed->lpVtbl->Invoke(view().handlers.process_failed, view().com(), args->com());
}

void client_size() {
  RECT client{};
  GetClientRect(window(), &client);
  // GetClientRect sets left and top to 0, so right and bottom are the width and height.
  report("client " + std::to_string(client.right) + "x" + std::to_string(client.bottom));
}

void resize(int width, int height) {
  report("step resize " + std::to_string(width) + "x" + std::to_string(height));
  // The size is that of the whole window with its frame, so the client size reported next can be
  // smaller. SWP_NOMOVE makes the two zeros for the position irrelevant.
  SetWindowPos(window(), nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
}

void close_window() {
  report("step close");
  // Posted and not sent, so the step returns first and the launcher handles the close from its own
  // loop.
  PostMessageW(window(), WM_CLOSE, 0, 0);
}

// Waits (in turns of the loop) until `count` messages were posted to the page, then goes on.
void wait_for_posts(std::shared_ptr<Script> script, int count, int turns_left) {
  // Static, because every turn is a new call: the count has to carry over, and the observer is to
  // be installed only once.
  static int posted = 0;
  static bool counting = false;
  if (!counting) {
    counting = true;
    view().observer.posted = [](const std::wstring&) { ++posted; };
  }
  // Goes on even when the posts do not come. With 200 turns of 50 ms the wait ends after roughly
  // 10 seconds.
  if (posted >= count || turns_left == 0) return run(script);
  after(50, [script, count, turns_left] { wait_for_posts(script, count, turns_left - 1); });
}

// ---- the scenarios, each started by the launcher's first navigation

using Scenario = std::function<void()>;

const std::map<std::string, Scenario>& scenarios() {
  // The keys are the values of NK_STANDIN_SCENARIO. "environment-fails" and "controller-fails" are
  // not listed, because the entry point plays them itself.
  static const std::map<std::string, Scenario> table = {
      {"page",
       [] {
         auto script = std::make_shared<Script>();
         // These stay on the launcher's own origin. The fourth adds a query and a fragment, and
         // the last spells the "a" of "/app-icon.svg" as %61, so it names the same path once
         // decoded.
         for (const wchar_t* path : {L"/index.html", L"/app-icon.svg", L"/updates", L"/index.html?x=1#top",
                                     L"/%61pp-icon.svg"}) {
           script->then([path] { request(std::wstring(kPage) + path); });
         }
         // None of these belongs to the launcher's origin, though the first two begin with the
         // full text of kPage and would pass a plain prefix comparison. The third differs only in
         // its scheme.
         for (const wchar_t* uri : {L"https://launcher.example.evil/index.html", L"https://launcher.examples/index.html",
                                    L"http://launcher.example/index.html", L"https://evil.example/index.html"}) {
           script->then([uri] { request(uri); });
         }
         script->then(close_window);
         run(script);
       }},
      {"bridge",
       [] {
         auto script = std::make_shared<Script>();
         script->then([] {
           report("step messages");
           message(L"https://launcher.example/index.html", R"({"id":"1","cmd":"get_config","args":{}})");
           message(L"https://evil.example/", R"({"id":"2","cmd":"get_config","args":{}})");
           message(L"https://launcher.example.evil/", R"({"id":"3","cmd":"get_config","args":{}})");
           message(L"https://launcher.example/index.html", R"({"id":"4","cmd":"find_game_exe","args":{}})");
           message(L"https://launcher.example/index.html", R"({"id":"5","cmd":"no_such_command","args":{}})");
           message(L"https://launcher.example/index.html", R"({"id":"6","cmd":"default_client_dir"})");
         });
         auto rest = std::make_shared<Script>();
         // The 500 ms pause lets a surplus reply still reach the report ahead of "replies-done".
         rest->then([] { report("step replies-done"); }, 500).then(close_window);
         // Four is the number of messages sent from the launcher's own page, ids 1, 4, 5 and 6.
         // Ids 2 and 3 name other hosts as their source.
         after(100, [rest] { wait_for_posts(rest, 4, 200); });
         run(script);
       }},
      {"navigation",
       [] {
         auto script = std::make_shared<Script>();
         // All of these run back to back in one turn of the loop, so the launcher's message loop
         // gets no turn of its own between them.
         script->then([] {
           navigation(false, L"https://launcher.example/index.html", false);
           navigation(false, L"https://evil.example/", false);
           navigation(false, L"https://example.org/followed", true);
           navigation(false, L"file:///C:/windows/win.ini", true);
           navigation(false, L"https://launcher.example.evil/", true);
           navigation(true, L"https://evil.example/frame", false);
           navigation(true, L"https://launcher.example/frame.html", false);
           new_window(L"https://example.org/new-window");
           message(L"https://launcher.example/index.html", R"({"open":"https://example.org/from-page"})");
           message(L"https://launcher.example/index.html", R"({"open":"file:///C:/windows/win.ini"})");
           message(L"https://evil.example/", R"({"open":"https://example.org/from-elsewhere"})");
         });
         // The empty step is only a pause: it comes after 1500 ms, and the close another 50 ms
         // later.
         script->then([] {}, 1500).then(close_window);
         run(script);
       }},
      {"window",
       [] {
         auto script = std::make_shared<Script>();
         script->then(client_size);
         // The client size is read in a step of its own, a turn after the resize, so the launcher
         // has had time to react.
         script->then([] { resize(1300, 900); }).then(client_size);
         script->then([] { resize(300, 200); }).then(client_size);
         script->then([] {
           report("step focus");
           // Setting the focus to a window that already has it sends no message, so it is taken
           // away first to make the next call a real change.
           SetFocus(nullptr);
           SetFocus(window());
         });
         script->then(close_window);
         run(script);
       }},
      {"crash-after-shown",
       [] {
         auto script = std::make_shared<Script>();
         script->then(page_shown).then([] { process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED); });
         // The reloaded page never comes up: a second failure ends the launcher.
         script->then([] { process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED); }, 300);
         run(script);
       }},
      {"crash-before-shown",
       [] {
         auto script = std::make_shared<Script>();
         // The failure comes with no page_shown before it. No close step follows, so ending is
         // left to the launcher.
         script->then([] { process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED); });
         run(script);
       }},
  };
  return table;
}

std::string scenario_name() {
  const char* name = std::getenv("NK_STANDIN_SCENARIO");
  return name != nullptr ? name : "";
}

}  // namespace
}  // namespace nk::standin

using namespace nk::standin;

// What WebView2Loader.dll calls (its shape as the open reimplementations of the loader use it).
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool, int runtime_type, PCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // This call must come on the launcher's UI thread, as the timers set below fire on the thread
  // that made them.
  remember_ui_thread();
  const std::string scenario = scenario_name();
  std::string language;
  if (options != nullptr) {
    ICoreWebView2EnvironmentOptions* typed = nullptr;
    // The options are optional and may lack this interface; the language is then reported as
    // empty. A successful query hands over a reference, released below, and the text is the
    // caller's to free.
    if (SUCCEEDED(options->lpVtbl->QueryInterface(options, IID_ICoreWebView2EnvironmentOptions,
                                                   reinterpret_cast<void**>(&typed)))) {
      LPWSTR text = nullptr;
      if (SUCCEEDED(typed->lpVtbl->get_Language(typed, &text)) && text != nullptr) {
        language = utf8(text);
        CoTaskMemFree(text);
      }
      typed->lpVtbl->Release(typed);
    }
  }
  report("environment scenario=" + scenario + " runtime-type=" + std::to_string(runtime_type) + " language=" +
         language + " user-data=" + (user_data_folder != nullptr ? utf8(user_data_folder) : "(none)"));

  Environment& env = environment();
  // Set before the environment is handed out, because CreateCoreWebView2Controller calls it
  // without testing it.
  env.later = [](std::function<void()> task) { after(10, std::move(task)); };
  // The environment itself still comes up; the failure shows only in the controller's completion.
  if (scenario == "controller-fails") env.controller_result = E_ABORT;
  // `started` lives inside the lambda, hence `mutable`, and makes only the first Navigate start
  // the scenario. An unknown name is reported once and nothing further is played.
  view().observer.navigated = [scenario, started = false](const std::wstring&) mutable {
    if (started) return;
    started = true;
    auto found = scenarios().find(scenario);
    if (found == scenarios().end()) return report("no scenario " + scenario);
    found->second();
  };

  // A runtime that cannot start answers so at once (the loader then answers the launcher with it).
  if (scenario == "environment-fails") return E_ACCESSDENIED;
  // The reference keeps the handler alive until the timer fires, since the environment is
  // delivered from the message loop after this function has returned S_OK.
  handler->lpVtbl->AddRef(handler);
  after(10, [handler] { handler->lpVtbl->Invoke(handler, S_OK, environment().com()); });
  return S_OK;
}
