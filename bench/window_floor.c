/* The floor of the window's stack: a GTK 3 window holding one WebKitGTK web view whose one-line
 * page posts one message, and nothing else. bench/window runs it beside the launcher, so what
 * the launcher adds to the start and to memory is measured against what the stack costs anyway.
 *
 * The page's message makes the folder $XDG_CONFIG_HOME/floor, as the launcher's page's first
 * command makes its settings folder; the bench takes that folder's creation time. Like the
 * launcher's diagnostics log, it then prints when its window was shown and when the message came,
 * both from the program's static initialisation: "window shown N ms, first command M ms". */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

static const char page[] = "<script>webkit.messageHandlers.floor.postMessage(1)</script>";

static gint64 started;
static gint64 shown;

__attribute__((constructor)) static void note_start(void) { started = g_get_monotonic_time(); }

static gboolean on_map(GtkWidget *window, GdkEvent *event, gpointer data) {
  (void)window;
  (void)event;
  (void)data;
  if (shown == 0) shown = g_get_monotonic_time();
  return GDK_EVENT_PROPAGATE;
}

static void on_message(WebKitUserContentManager *manager, WebKitJavascriptResult *message, gpointer folder) {
  (void)manager;
  (void)message;
  const gint64 now = g_get_monotonic_time();
  mkdir((const char *)folder, 0700);
  printf("window shown %" G_GINT64_FORMAT " ms, first command %" G_GINT64_FORMAT " ms\n", (shown - started) / 1000,
         (now - started) / 1000);
  fflush(stdout);
}

int main(int argc, char **argv) {
  const char *config = getenv("XDG_CONFIG_HOME");
  if (config == NULL) return 2;
  gchar *folder = g_build_filename(config, "floor", NULL);
  gtk_init(&argc, &argv);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 720);
  WebKitUserContentManager *content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::floor", G_CALLBACK(on_message), folder);
  webkit_user_content_manager_register_script_message_handler(content, "floor");
  GtkWidget *view = webkit_web_view_new_with_user_content_manager(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), NULL);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  g_free(folder);
  return 0;
}
