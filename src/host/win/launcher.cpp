/*
 * Runs the launcher's one window from start to exit code. After the argument and first-instance
 * checks the window is shown, and the web view is then built by a chain of callbacks: environment,
 * controller, view set-up, first navigation. These callbacks, the window messages and the tasks
 * posted through ui_ run on the message loop's thread, so they share the members without locks. A
 * failure in the chain ends in give_up, which keeps the exit code, tells the player and closes the
 * window; the loop then stops and run returns that code.
 */
#include "host/win/launcher.hpp"

#include <windows.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "config/config_store.hpp"
#include "core/version.hpp"
#include "host/close_pause.hpp"
#include "host/command_log.hpp"
#include "host/command_table.hpp"
#include "host/commands/launcher_commands.hpp"
#include "host/command_worker.hpp"
#include "host/win/bridge.hpp"
#include "host/win/com_handler.hpp"
#include "host/win/com_ptr.hpp"
#include "host/win/environment_options.hpp"
#include "host/win/failure.hpp"
#include "host/win/file_dialogs.hpp"
#include "host/win/navigation.hpp"
#include "host/win/page_origin.hpp"
#include "host/win/page_server.hpp"
#include "host/win/single_instance.hpp"
#include "host/win/ui_thread.hpp"
#include "host/win/url_opener.hpp"
#include "host/win/webview2_loader.hpp"
#include "host/win/window_geometry.hpp"
#include "host/startup_times.hpp"
#include "platform/own_program.hpp"
#include "self_update/install_layout.hpp"
#include "self_update/started_mark.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "page/host_scripts.hpp"
#include "page/page_background.hpp"
#include "page/page_table.hpp"
#include "platform/os_error.hpp"
#include "platform/user_dirs.hpp"
#include "platform/win/wide_text.hpp"

namespace nk::win {
namespace {

// Used to register the class, to create the window, and by a second start of the program to find
// the window that is already open.
constexpr const wchar_t* kWindowClass = L"NorvexKaelisLauncherWindow";
// Both styles go into CreateWindowExW and into each outer_size call. They must stay the same in
// both, or the frame is computed for a different window and the inner size comes out wrong.
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD kExStyle = 0;

// The environment's answer when no runtime is installed: the loader finds no runtime file.
constexpr HRESULT kNoRuntime = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// Holds COM open on this thread as a single-threaded apartment, which WebView2 and the shell's
// dialogs need. Only a successful start is balanced by CoUninitialize; S_FALSE, meaning COM was
// already started on the thread, counts as a success too.
class ComApartment {
 public:
  ComApartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComApartment() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  HRESULT result() const { return result_; }

 private:
  HRESULT result_;
};

void open_outside(std::string_view url) { open_address(url); }

// Everything the one window needs; lives from the start to the end of the message loop.
class Launcher {
 public:
  Launcher() : log_(CommandLog::default_file()) {}

  // start_web_view only begins the work; its callbacks are delivered by the loop below.
  // GetMessageW answers 0 for WM_QUIT and -1 for an error, and `> 0` ends the loop on both.
  int run() {
    log_.session("norvex-kaelis");
    log_.settings(get_config());
    if (!create_window()) {
      tell_player(nullptr, log_, "the window could not be created: " + platform::last_os_error_text(),
                  web_view_failed_message(platform::last_os_error_text(), log_));
      return kExitWebViewFailed;
    }
    start_web_view();
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    return exit_code_;
  }

  // A command may still be running (a download takes minutes): the process then ends without
  // waiting for it, as closing the window promises.
  bool commands_running() const { return worker_ && worker_->busy(); }

  // Both pointers are still null when the launcher ended before set_up_view created them.
  void pause_running_run() {
    if (commands_ && worker_) nk::pause_running_run(*commands_, *worker_);
  }

 private:
  bool create_window() {
    WNDCLASSEXW type{};
    type.cbSize = sizeof(type);
    type.lpfnWndProc = on_message;
    type.hInstance = GetModuleHandleW(nullptr);
    type.hIcon = LoadIconW(type.hInstance, MAKEINTRESOURCEW(1));
    type.hIconSm = type.hIcon;
    type.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    // The page's own background until the web view paints over it.
    constexpr page::Rgb deep = page::kPageBackground;
    background_.reset(CreateSolidBrush(RGB(deep.red, deep.green, deep.blue)));
    // The stock brush is the fallback when no brush could be created. It belongs to the system, so
    // it is not put into background_, which would delete it.
    type.hbrBackground = background_.get() != nullptr ? background_.get() : static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    type.lpszClassName = kWindowClass;
    if (RegisterClassExW(&type) == 0) return false;

    const POINT origin{0, 0};
    // No window exists yet, so the first size is a guess from the system DPI and the primary
    // monitor. It is corrected below, before the window is shown.
    const SIZE size = outer_size(kInnerWidth, kInnerHeight, GetDpiForSystem(), kStyle, kExStyle,
                                 MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY));
    // `this` travels as the creation parameter; on_message picks it up from WM_NCCREATE and ties
    // the window to this object.
    window_ = CreateWindowExW(kExStyle, kWindowClass, L"Norvex Kaelis", kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                              size.cx, size.cy, nullptr, nullptr, type.hInstance, this);
    if (window_ == nullptr) return false;
    // The system chose the monitor only now: the size for its DPI and work area.
    const SIZE placed = outer_size(kInnerWidth, kInnerHeight, GetDpiForWindow(window_), kStyle, kExStyle,
                                   MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST));
    SetWindowPos(window_, nullptr, 0, 0, placed.cx, placed.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(window_, SW_SHOWDEFAULT);
    // Paints the background at once instead of waiting for the message loop, which starts only
    // after start_web_view has returned.
    UpdateWindow(window_);
    startup_.mark("window shown");
    SetForegroundWindow(window_);
    return true;
  }

  // Loads the loader DLL and asks for an environment. Success continues later in
  // environment_ready; a missing DLL or an immediate refusal ends in give_up before this returns.
  void start_web_view() {
    auto loader = WebView2Loader::load();
    if (!loader) {
      return give_up(kExitLoaderMissing, "WebView2Loader.dll could not be loaded: " + loader.error(),
                     loader_missing_message(loader.error()));
    }
    loader_.emplace(std::move(*loader));
    std::wstring data_folder;
    if (const auto base = platform::user_data_dir()) {
      data_folder = platform::win::to_wide(*base) + L"\\NorvexKaelisLauncher\\WebView2";
    }
    auto on_environment =
        handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            [this](HRESULT hr, ICoreWebView2Environment* environment) { return environment_ready(hr, environment); });
    const auto options = make_environment_options();
    // Without a user data folder null is passed, which leaves the choice of folder to WebView2.
    // The local owners of the options and the handler let go when this function returns, so what
    // must live longer is held by WebView2's own references.
    const HRESULT hr = loader_->create_environment(data_folder.empty() ? nullptr : data_folder.c_str(),
                                                   options.get(), on_environment.get());
    // Without a runtime the loader answers at once and never calls the handler.
    if (FAILED(hr)) environment_failed(hr);
  }

  void environment_failed(HRESULT hr) {
    // HRESULT_FROM_WIN32 turns error 2 into 0x80070002. Only that value leads to the message with
    // the download page and exit code 3; other failures are reported as a broken web view with
    // exit code 4.
    if (hr == kNoRuntime) {
      return give_up(kExitNoRuntime, "no WebView2 runtime: " + hresult_text(hr), no_runtime_message());
    }
    web_view_failed("the WebView2 environment could not be created", hr);
  }

  HRESULT environment_ready(HRESULT hr, ICoreWebView2Environment* environment) {
    if (FAILED(hr) || environment == nullptr) {
      // A null environment can come with a success code. E_POINTER stands in for it then, so that
      // the report shows a failure and not "success".
      environment_failed(FAILED(hr) ? hr : E_POINTER);
      return S_OK;
    }
    // The callback only lends the pointer, so a reference of our own is taken to keep the
    // environment after it returns. controller_ready does the same with the controller.
    environment_ = ComPtr<ICoreWebView2Environment>::retain(environment);
    auto on_controller = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                 IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [this](HRESULT result, ICoreWebView2Controller* controller) { return controller_ready(result, controller); });
    if (HRESULT created = environment_->CreateCoreWebView2Controller(window_, on_controller.get()); FAILED(created)) {
      web_view_failed("the WebView2 controller could not be created", created);
    }
    return S_OK;
  }

  HRESULT controller_ready(HRESULT hr, ICoreWebView2Controller* controller) {
    if (FAILED(hr) || controller == nullptr) {
      web_view_failed("the WebView2 controller could not be created", FAILED(hr) ? hr : E_POINTER);
      // The failure has been dealt with by this point, so the handler still answers S_OK to
      // WebView2.
      return S_OK;
    }
    controller_ = ComPtr<ICoreWebView2Controller>::retain(controller);
    startup_.mark("web view created");
    // Until the page paints, the view shows the page's own background instead of white. An older
    // runtime without the interface keeps its default.
    if (auto tinted = controller_.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
      constexpr page::Rgb deep = page::kPageBackground;
      // The first value is alpha: 255 makes the colour fully opaque.
      tinted->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{255, deep.red, deep.green, deep.blue});
    }
    if (HRESULT step = set_up_view(); FAILED(step)) web_view_failed("the web view could not be set up", step);
    return S_OK;
  }

  // Prepares everything the page depends on and navigates last. The first failing step that is
  // checked returns its code, and controller_ready turns that into the message for the player.
  HRESULT set_up_view() {
    if (HRESULT hr = controller_->get_CoreWebView2(view_.put()); FAILED(hr)) return hr;
    ComPtr<ICoreWebView2Settings> settings;
    if (HRESULT hr = view_->get_Settings(settings.put()); FAILED(hr)) return hr;
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_AreDevToolsEnabled(FALSE);

    // Scripts added here run only in documents created afterwards, so they must be registered
    // before Navigate. The null argument means that no completion callback is wanted.
    for (const char* script : {kHostScript, page::kClickInterceptionScript, page::kPushHookScript}) {
      if (HRESULT hr = view_->AddScriptToExecuteOnDocumentCreated(platform::win::to_wide(script).c_str(), nullptr);
          FAILED(hr)) {
        return hr;
      }
    }
    if (HRESULT hr = serve_page(view_.get(), environment_.get(), page::embedded_page_files()); FAILED(hr)) return hr;
    if (HRESULT hr = keep_on_own_page(view_.get(), open_outside); FAILED(hr)) return hr;

    // The next four objects are built in the order they depend on each other: the command table
    // gets the dialogs, the worker gets the table, and the bridge gets the worker.
    dialogs_ = std::make_unique<FileDialogs>(ui_, window_);
    commands_ = std::make_unique<CommandTable>(make_command_table(CommandServices{
        .dialogs = dialogs_.get(),
        .push = [this](const Json& event) {
          // Any thread (a run's worker): the event is only posted on, so the run never waits.
          ui_.post([this, event] {
            // The table exists before the bridge does, so the pointer is checked when the task
            // runs, on the UI thread, and not when the event is sent.
            if (bridge_) bridge_->push("nk-progress", event);
          });
        },
        .restart_launcher = [this] { return restart_through_stub(); }}));
    // An installed version proves itself to the stub once its page answers.
    startup_.when_answering([this] {
      if (auto program = platform::own_program_file()) {
        if (auto note = mark_installed_launcher_started(*program)) log_.note(*note);
      }
    });
    worker_ = std::make_unique<CommandWorker>(
        *commands_, log_, [this](std::function<void()> task) { ui_.post(std::move(task)); }, &startup_);
    bridge_ = std::make_unique<Bridge>(view_.get(), *worker_, open_outside);
    if (FAILED(bridge_->registration())) return bridge_->registration();

    EventRegistrationToken token{};
    auto on_completed = handler<ICoreWebView2NavigationCompletedEventHandler, IID_ICoreWebView2NavigationCompletedEventHandler>(
        [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
          BOOL success = FALSE;
          args->get_IsSuccess(&success);
          // A failed navigation leaves the flag as it was. After a reload it is still false then,
          // so another death of the page process ends the launcher.
          if (success) page_shown_ = true;
          return S_OK;
        });
    if (HRESULT hr = view_->add_NavigationCompleted(on_completed.get(), &token); FAILED(hr)) return hr;
    auto on_failed = handler<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler>(
        [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) { return process_failed(args); });
    if (HRESULT hr = view_->add_ProcessFailed(on_failed.get(), &token); FAILED(hr)) return hr;

    // WM_SIZE messages that came before the controller existed had no effect on the view, so its
    // first bounds are set here.
    fit_to_window();
    if (HRESULT hr = controller_->put_IsVisible(TRUE); FAILED(hr)) return hr;
    // The window may have received the focus before there was a view to pass it to. If another
    // window has the focus now, it is left there.
    if (GetFocus() == window_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    return view_->Navigate(kPageUrl);
  }

  // A page process that dies after the page was shown is replaced by loading the page again;
  // one that dies before (at the start, or again before the reloaded page is up) means the web
  // view cannot work here, and the launcher ends rather than reloading forever. The runtime
  // restarts its other helper processes by itself.
  HRESULT process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
    args->get_ProcessFailedKind(&kind);
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
      give_up(kExitWebViewFailed, "the WebView2 browser process ended",
              web_view_failed_message("Процесс Microsoft Edge WebView2 завершился.", log_));
      return S_OK;
    }
    if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED &&
        kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
      log_.note("host a WebView2 helper process ended (kind " + std::to_string(static_cast<int>(kind)) + ")");
      return S_OK;
    }
    if (page_shown_) {
      // Cleared before the reload, so the flag speaks for the new load only. Two deaths in a row
      // show it: the first finds true, clears it and reloads; the second, before any successful
      // load, finds false and gives up.
      page_shown_ = false;
      log_.note("host the WebView2 page process ended; the page is loaded again");
      view_->Navigate(kPageUrl);
      return S_OK;
    }
    give_up(kExitWebViewFailed, "the WebView2 page process ended before the page was shown",
            web_view_failed_message("Процесс страницы Microsoft Edge WebView2 завершился до её показа.", log_));
    return S_OK;
  }

  void web_view_failed(std::string_view step, HRESULT hr) {
    const std::string detail = hresult_text(hr);
    give_up(kExitWebViewFailed, std::string(step) + ": " + detail, web_view_failed_message(detail, log_));
  }

  // Tells the player, then closes the window; the process ends with `exit_code`.
  void give_up(int exit_code, std::string_view log_line, const std::wstring& message) {
    // A second failure can arrive while the box for the first is open, because the box keeps
    // dispatching messages. The code is therefore stored before the box is shown, and later calls
    // return here.
    if (exit_code_ != 0) return;  // told once already
    exit_code_ = exit_code;
    tell_player(window_, log_, log_line, message);
    if (window_ != nullptr) {
      // Posted and not sent, so that a WebView2 callback that led here can return before WM_CLOSE
      // closes the controller.
      PostMessageW(window_, WM_CLOSE, 0, 0);
    } else {
      PostQuitMessage(exit_code_);
    }
  }

  void fit_to_window() {
    if (!controller_) return;
    RECT bounds{};
    GetClientRect(window_, &bounds);
    // The bounds are in client coordinates of the window, so the client rectangle, whose corner is
    // 0,0, can be passed on unchanged.
    controller_->put_Bounds(bounds);
  }

  // Messages sent before WM_NCCREATE, such as the first WM_GETMINMAXINFO, find no stored pointer
  // and get the default treatment. WM_NCCREATE itself goes on through handle to DefWindowProcW,
  // whose answer lets the creation continue.
  static LRESULT CALLBACK on_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* created = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created->lpCreateParams));
    }
    auto* self = reinterpret_cast<Launcher*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
    return self->handle(window, message, wparam, lparam);
  }

  // Uses the `window` argument where a message can arrive during CreateWindowExW, as window_ is
  // assigned only after that call returns.
  LRESULT handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
      case WM_SIZE:
        if (controller_) {
          // A minimised window hides the view, and any other size change shows it again.
          controller_->put_IsVisible(wparam == SIZE_MINIMIZED ? FALSE : TRUE);
          fit_to_window();
        }
        return 0;
      case WM_GETMINMAXINFO: {
        auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
        // The limit is for the outer size, while the constants give the inner one. It is worked
        // out anew for each message because the DPI and the frame change with the monitor.
        const SIZE least = outer_size(kMinInnerWidth, kMinInnerHeight, GetDpiForWindow(window), kStyle, kExStyle,
                                      MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST));
        limits->ptMinTrackSize = POINT{least.cx, least.cy};
        return 0;
      }
      case WM_DPICHANGED: {
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        // The system suggests a rectangle by its edges, while SetWindowPos wants a width and
        // height: edges 100, 50, 1600, 1050 give a position of 100,50 and a size of 1500 by 1000.
        SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      case WM_SETFOCUS:
        // The web view has a window of its own, so keys reach the page only after the focus has
        // been passed on.
        if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        return 0;
      case WM_CLOSE:
        if (controller_) {
          // The controller is closed while its parent window still exists. Once the pointer is
          // reset, the size and focus messages sent during destruction skip the view.
          controller_->Close();
          controller_.reset();
        }
        DestroyWindow(window);
        return 0;
      case WM_DESTROY:
        // Tasks still waiting in ui_ test window_ before they post to it, so it is cleared as soon
        // as the window goes.
        window_ = nullptr;
        PostQuitMessage(exit_code_);
        return 0;
      default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
  }

  // The stub of this install starts again (once this process has ended, so that it is the first
  // instance) and this window closes.
  Status restart_through_stub() {
    auto program = platform::own_program_file();
    if (!program) return fail(program.error());
    const auto root = launcher_install_root(*program);
    if (!root) return fail("Перезапуск лаунчера здесь недоступен");
    const auto stub = *root / std::string(kStubFileName);
    // The process id tells the stub which process to wait for. When the program's path or the
    // install root is unknown, the function has already returned an error, with nothing started
    // and the window left open.
    NK_TRY(platform::spawn_detached(platform::path_text(stub),
                                    {std::string(kRestartAfterArgument), std::to_string(GetCurrentProcessId())},
                                    platform::path_text(*root)));
    // The close goes through ui_ so that window_ is read on the UI thread, whichever thread runs
    // the command.
    ui_.post([this] {
      if (window_ != nullptr) PostMessageW(window_, WM_CLOSE, 0, 0);
    });
    return {};
  }

  // Members are destroyed from the last to the first, so their order matters: the bridge goes
  // before the worker, the worker before the command table, and the log, the UI queue and the
  // startup times outlive all three. The WebView2 interfaces are likewise released before loader_.
  CommandLog log_;
  UiThread ui_;
  // Deletes the window class's background brush once no window of the class is left.
  struct BrushDeleter {
    void operator()(HBRUSH brush) const { DeleteObject(brush); }
  };
  std::unique_ptr<std::remove_pointer_t<HBRUSH>, BrushDeleter> background_;
  StartupTimes startup_;
  std::optional<WebView2Loader> loader_;
  // Null before the window is created and again from WM_DESTROY on.
  HWND window_ = nullptr;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;
  std::unique_ptr<FileDialogs> dialogs_;
  std::unique_ptr<CommandTable> commands_;
  std::unique_ptr<CommandWorker> worker_;
  std::unique_ptr<Bridge> bridge_;
  bool page_shown_ = false;
  // Zero until give_up sets it, which makes it both the process's result and the mark that the
  // player has been told.
  int exit_code_ = 0;
};

}  // namespace

int run_launcher(int argc, char** argv) {
  // Answered before COM, the instance check and the window, so asking for the version works while
  // a launcher is open.
  if (asks_for_version(argc, argv)) return print_version("norvex-kaelis");
  if (argc > 1) {
    std::cerr << "norvex-kaelis: unknown argument '" << argv[1] << "' (the one option is --version)" << std::endl;
    return 2;
  }
  // Declared before the launcher, so it is destroyed after it: the launcher's COM pointers must be
  // released while COM is still running on this thread.
  ComApartment apartment;
  SingleInstance instance;
  if (!instance.first()) {
    SingleInstance::bring_forward(kWindowClass);
    // A second start counts as success: it only brings the existing window to the front.
    return 0;
  }
  auto launcher = std::make_unique<Launcher>();
  const int status = launcher->run();
  if (launcher->commands_running()) {
    // Reached once the window is closed while a command is still busy. The run is paused first,
    // and the C streams are flushed because ExitProcess ends the process right here: this function
    // does not return, and the Launcher's destructor does not run.
    launcher->pause_running_run();
    std::fflush(nullptr);
    ExitProcess(static_cast<UINT>(status));
  }
  return status;
}

}  // namespace nk::win
