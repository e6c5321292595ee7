/* The demo client's "game": a small window that says the demo client is running.
 * It first writes its working folder to demo-game-ran.txt in that folder, so a test can tell
 * that the launcher started it where it should. Without a display it exits right after that;
 * NK_DEMO_GAME_EXIT_AFTER_MS=N closes the window by itself after N milliseconds. */
#include <errno.h>
#include <gtk/gtk.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char kMarkerName[] = "demo-game-ran.txt";

static int write_marker(const char* cwd) {
  FILE* out = fopen(kMarkerName, "w");
  if (out == NULL) {
    fprintf(stderr, "Kaelis: cannot write %s: %s\n", kMarkerName, strerror(errno));
    return 0;
  }
  int ok = fprintf(out, "%s\n", cwd) >= 0;
  ok = (fclose(out) == 0) && ok;
  if (!ok) fprintf(stderr, "Kaelis: cannot write %s: %s\n", kMarkerName, strerror(errno));
  return ok;
}

static gboolean quit_loop(gpointer window) {
  gtk_widget_destroy(GTK_WIDGET(window));
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == NULL) {
    fprintf(stderr, "Kaelis: cannot read the working folder: %s\n", strerror(errno));
    return 1;
  }
  if (!write_marker(cwd)) return 1;

  if (!gtk_init_check(&argc, &argv)) return 0; /* no display: the marker is all a test needs */

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Norvex Kaelis — демо-клиент");
  gtk_window_set_default_size(GTK_WINDOW(window), 480, 220);
  gtk_container_set_border_width(GTK_CONTAINER(window), 24);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_container_add(GTK_CONTAINER(window), box);

  GtkWidget* title = gtk_label_new(NULL);
  gtk_label_set_markup(GTK_LABEL(title),
                       "<span size='x-large' weight='bold'>Демо-клиент Norvex Kaelis запущен</span>");
  gtk_box_pack_start(GTK_BOX(box), title, FALSE, FALSE, 0);

  gchar* where = g_strdup_printf(
      "Это демонстрационная игра: лаунчер скачал её с сервера разработки и запустил.\n"
      "Рабочая папка: %s",
      cwd);
  GtkWidget* details = gtk_label_new(where);
  g_free(where);
  gtk_label_set_line_wrap(GTK_LABEL(details), TRUE);
  gtk_box_pack_start(GTK_BOX(box), details, TRUE, TRUE, 0);

  GtkWidget* close = gtk_button_new_with_label("Закрыть");
  g_signal_connect_swapped(close, "clicked", G_CALLBACK(gtk_widget_destroy), window);
  gtk_box_pack_end(GTK_BOX(box), close, FALSE, FALSE, 0);

  const char* exit_after = getenv("NK_DEMO_GAME_EXIT_AFTER_MS");
  if (exit_after != NULL && *exit_after != '\0') {
    char* end = NULL;
    unsigned long ms = strtoul(exit_after, &end, 10);
    if (*end == '\0' && ms <= G_MAXUINT) g_timeout_add((guint)ms, quit_loop, window);
  }

  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
