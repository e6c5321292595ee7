#include "host/gtk/launcher.hpp"

#include <chrono>
#include <cstdio>
#include <gtk/gtk.h>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "config/config_store.hpp"
#include "host/close_pause.hpp"
#include "host/command_log.hpp"
#include "core/version.hpp"
#include "host/command_table.hpp"
#include "host/commands/launcher_commands.hpp"
#include "host/gtk/bridge.hpp"
#include "host/command_worker.hpp"
#include "host/gtk/gobject_ptr.hpp"
#include "host/gtk/gtk_dialogs.hpp"
#include "host/gtk/navigation_policy.hpp"
#include "host/gtk/page_scheme.hpp"
#include "host/gtk/ui_thread.hpp"
#include "host/gtk/url_opener.hpp"
#include "host/gtk/window_size.hpp"
#include "host/startup_times.hpp"
#include "page/host_scripts.hpp"
#include "page/page_background.hpp"
#include "page/page_table.hpp"
#include "platform/user_dirs.hpp"

namespace nk::gtk {
namespace {

constexpr const char* kApplicationId = "com.norvex.launcher";
constexpr const char* kTitle = "Norvex Kaelis";
constexpr int kWidth = 1100;
constexpr int kHeight = 720;
constexpr int kMinWidth = 960;
constexpr int kMinHeight = 600;

// The page reaches the back end only through window.__nkHost, never through one engine's
// message API; this is the WebKitGTK form of that object (docs/windows.md: the WebView2 form).
constexpr const char* kLauncherMarkScript = R"js(window.__NK_LAUNCHER__ = true;
window.__nkHost = Object.freeze({
  invoke: (cmd, args) => window.webkit.messageHandlers.bridge.postMessage({ cmd, args }),
  openUrl: (url) => window.webkit.messageHandlers.opener.postMessage(url),
});)js";

struct Options {
  bool automation = false;
};

// Everything the one window needs; lives from activation to the end of the main loop.
class Launcher {
 public:
  explicit Launcher(const Options& options) : options_(options) {}

  // Runs the application; answers the exit code.
  int run() {
    app_ = adopt(gtk_application_new(kApplicationId, G_APPLICATION_NON_UNIQUE));
    g_signal_connect(app_.get(), "activate", G_CALLBACK(on_activate), this);
    GError* raw_error = nullptr;
    if (!g_application_register(G_APPLICATION(app_.get()), nullptr, &raw_error)) {
      GErrorPtr error(raw_error);
      return fatal(error ? error->message : "the application could not be registered");
    }
    const int status = g_application_run(G_APPLICATION(app_.get()), 0, nullptr);
    if (fatal_) return fatal(*fatal_);
    return status;
  }

  // A command may still be running (a download takes minutes): the process then ends without
  // waiting for its end, as closing the window promises.
  bool commands_running() const { return worker_ && worker_->busy(); }

  void pause_running_run() {
    if (commands_ && worker_) nk::pause_running_run(*commands_, *worker_);
  }

 private:
  static void on_activate(GtkApplication* app, gpointer self) { static_cast<Launcher*>(self)->open_window(app); }

  static int fatal(const std::string& why) {
    std::cerr << "error while running application: " << why << std::endl;
    return 1;
  }

  void open_window(GtkApplication* app) {
    window_ = GTK_WINDOW(gtk_application_window_new(app));
    gtk_window_set_title(window_, kTitle);
    // Realized first, so that the work area is that of the monitor the window opens on.
    gtk_widget_realize(GTK_WIDGET(window_));
    const WindowSize first = fit_to_work_area(window_, {kWidth, kHeight});
    gtk_window_set_default_size(window_, first.width, first.height);
    gtk_window_set_resizable(window_, TRUE);
    gtk_window_set_icon_name(window_, kApplicationId);

    // Only now, with GTK up, may anything be written: the web view's data folder.
    context_ = adopt(webkit_web_context_new_with_website_data_manager(data_manager().get()));
    webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    register_page_scheme(context_.get(), page::embedded_page_files());
    if (options_.automation) {
      webkit_web_context_set_automation_allowed(context_.get(), TRUE);
      g_signal_connect(context_.get(), "automation-started", G_CALLBACK(on_automation_started), this);
    }

    content_ = adopt(webkit_user_content_manager_new());
    add_script(kLauncherMarkScript);
    add_script(page::kClickInterceptionScript);
    add_script(page::kPushHookScript);

    // Painted without the GPU: the page is a still picture between a player's clicks, and the
    // compositing path (GL contexts, a backing store per layer, on a desktop without a GPU a
    // software GL) roughly doubled the web process's memory (about 100 MiB of PSS measured under
    // Xvfb) and added to the time to the first command, with no difference a player can see.
    // It also keeps the window clear of the GPU drivers that show a web view black or blank.
    auto settings = adopt(webkit_settings_new_with_settings("hardware-acceleration-policy",
                                                            WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
                                                            "enable-page-cache", FALSE, nullptr));
    auto* view = g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                              content_.get(), "settings", settings.get(), "is-controlled-by-automation",
                              options_.automation ? TRUE : FALSE, nullptr);
    if (view == nullptr) {
      fatal_ = "the web view could not be created";
      g_application_quit(G_APPLICATION(app));
      return;
    }
    view_ = WEBKIT_WEB_VIEW(view);
    startup_.mark("web view created");
    // Until the page paints, the view shows the page's own deep background instead of white.
    constexpr page::Rgb deep = page::kPageBackground;
    const GdkRGBA background{deep.red / 255.0, deep.green / 255.0, deep.blue / 255.0, 1.0};
    webkit_web_view_set_background_color(view_, &background);
    keep_on_own_page(view_);
    // The page's window.close() and a driver's "close window" close the launcher.
    g_signal_connect_swapped(view_, "close", G_CALLBACK(gtk_widget_destroy), window_);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

    dialogs_ = std::make_unique<GtkDialogs>(window_);
    commands_ = std::make_unique<CommandTable>(
        make_command_table(CommandServices{.dialogs = dialogs_.get(), .push = [this](const Json& event) {
                                             push_progress(event);
                                           }}));
    command_log_ = std::make_unique<CommandLog>(CommandLog::default_file());
    command_log_->session("norvex-kaelis");
    command_log_->settings(get_config());
    worker_ = std::make_unique<CommandWorker>(*commands_, *command_log_, post_to_ui_thread, &startup_);
    bridge_ = std::make_unique<Bridge>(content_.get(), view_, *worker_);

    // The minimum size is the web view's, so the window's inner size never goes below it; on a
    // screen lower than that minimum the page scrolls instead (its primary action stays on top).
    const WindowSize least = fit_to_work_area(window_, {kMinWidth, kMinHeight});
    gtk_widget_set_size_request(GTK_WIDGET(view_), least.width, least.height);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    webkit_web_view_load_uri(view_, kPageUrl);
    g_signal_connect(window_, "map-event", G_CALLBACK(on_first_map), this);
    gtk_widget_show_all(GTK_WIDGET(window_));
    gtk_window_present(window_);
    // The page's own icon is the window's; drawn once the page is on its way.
    g_idle_add_full(G_PRIORITY_LOW, set_window_icon, window_, nullptr);
  }

  // Any thread (a run's worker): the event is only posted on, so the run never waits for the page.
  void push_progress(const Json& event) {
    post_to_ui_thread([this, text = dump_compact(event)] {
      if (bridge_) bridge_->push("nk-progress", text);
    });
  }

  // Draws the embedded app-icon.svg as the window's icon (the installed theme icon of the same
  // name stays the fallback, e.g. when no SVG loader is installed).
  static gboolean set_window_icon(gpointer window) {
    const page::EmbeddedFile* file = page::find_file(page::embedded_page_files(), "/app-icon.svg");
    if (file == nullptr) return G_SOURCE_REMOVE;
    auto svg = page::decompress(*file);
    if (!svg) return G_SOURCE_REMOVE;
    auto stream = adopt(g_memory_input_stream_new_from_data(svg->data(), static_cast<gssize>(svg->size()), nullptr));
    auto icon = adopt(gdk_pixbuf_new_from_stream_at_scale(stream.get(), 256, 256, TRUE, nullptr, nullptr));
    if (icon) gtk_window_set_icon(GTK_WINDOW(window), icon.get());
    return G_SOURCE_REMOVE;
  }

  GObjectPtr<WebKitWebsiteDataManager> data_manager() const {
    const auto base = platform::user_data_dir();
    if (!base) return adopt(webkit_website_data_manager_new_ephemeral());
    const std::string folder = *base + "/NorvexKaelisLauncher/webview";
    const std::string cache = folder + "/cache";
    return adopt(WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                                          folder.c_str(), "base-cache-directory", cache.c_str(),
                                                          nullptr)));
  }

  void add_script(const char* source) {
    auto script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_.get(), script);
    webkit_user_script_unref(script);
  }

  static gboolean on_first_map(GtkWidget* window, GdkEvent*, gpointer self) {
    static_cast<Launcher*>(self)->startup_.mark("window shown");
    g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(on_first_map), self);
    return GDK_EVENT_PROPAGATE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    if (event == WEBKIT_LOAD_FINISHED) static_cast<Launcher*>(self)->page_shown_ = true;
  }

  // A web process that dies after the page was shown is replaced by loading the page again;
  // one that dies before (at the start, or again before the reloaded page is up) means the web
  // view cannot work here, and the launcher ends rather than reloading forever.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        gpointer self_data) {
    auto* self = static_cast<Launcher*>(self_data);
    if (self->page_shown_) {
      self->page_shown_ = false;
      webkit_web_view_load_uri(view, kPageUrl);
      return;
    }
    self->fatal_ = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                       ? "the web view's process exceeded its memory limit"
                       : "the web view's process ended before the page was shown";
    g_application_quit(G_APPLICATION(self->app_.get()));
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, kTitle);
    webkit_application_info_set_version(info, static_cast<guint64>(version_part(0)),
                                         static_cast<guint64>(version_part(1)),
                                         static_cast<guint64>(version_part(2)));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
  }

  // The driver is given the one window there is.
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self) {
    return static_cast<Launcher*>(self)->view_;
  }

  Options options_;
  GObjectPtr<GtkApplication> app_;
  GtkWindow* window_ = nullptr;  // owned by the application
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitUserContentManager> content_;
  WebKitWebView* view_ = nullptr;  // owned by the window
  std::unique_ptr<GtkDialogs> dialogs_;
  std::unique_ptr<CommandTable> commands_;
  std::unique_ptr<CommandLog> command_log_;
  StartupTimes startup_;
  std::unique_ptr<CommandWorker> worker_;
  std::unique_ptr<Bridge> bridge_;
  bool page_shown_ = false;
  std::optional<std::string> fatal_;
};

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--automation") {
      options.automation = true;
    } else {
      std::cerr << "norvex-kaelis: unknown argument '" << arg
                << "' (the options are --version, and --automation for WebDriver)" << std::endl;
      return std::nullopt;
    }
  }
  return options;
}

}  // namespace

int run_launcher(int argc, char** argv) {
  if (asks_for_version(argc, argv)) return print_version("norvex-kaelis");
  const auto options = parse_options(argc, argv);
  if (!options) return 2;

  g_set_prgname("norvex-kaelis");
  g_set_application_name(kTitle);
  // A desktop window or nothing: the HTML backend (broadway) would serve no one, and probing
  // for it creates folders in the home before the start has even succeeded.
  gdk_set_allowed_backends("wayland,x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* x11 = g_getenv("DISPLAY");
    const char* wayland = g_getenv("WAYLAND_DISPLAY");
    std::string which;
    if (x11 != nullptr && *x11 != '\0') which = x11;
    if (wayland != nullptr && *wayland != '\0') which += (which.empty() ? "" : ", ") + std::string(wayland);
    std::cerr << "error while running application: cannot open display: "
              << (which.empty() ? "neither DISPLAY nor WAYLAND_DISPLAY is set" : which) << std::endl;
    return 1;
  }

  auto launcher = std::make_unique<Launcher>(*options);
  const int status = launcher->run();
  if (launcher->commands_running()) {
    launcher->pause_running_run();
    std::fflush(nullptr);
    _exit(status);
  }
  return status;
}

}  // namespace nk::gtk
