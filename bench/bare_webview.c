/* The baseline for the start-up benchmark: a GTK window with a WebKitGTK webview that loads a
 * trivial page and exits once it has loaded. With --stay it prints "loaded" instead and keeps
 * running, so that its memory can be measured. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer stay) {
  (void)view;
  if (event != WEBKIT_LOAD_FINISHED) return;
  if (stay) {
    puts("loaded");
    fflush(stdout);
  } else {
    gtk_main_quit();
  }
}

int main(int argc, char** argv) {
  gboolean stay = argc > 1 && strcmp(argv[1], "--stay") == 0;
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 760, 720);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), GINT_TO_POINTER(stay));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<!doctype html><meta charset=utf-8><title>bare</title><p>bare</p>",
                            "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
