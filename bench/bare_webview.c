/* The baseline for the start-up benchmark: a GTK window with a WebKitGTK webview that loads a
 * small static page with the application's header (the same mark, heading and line, the same
 * styles for them) and one tiny script that adds an accent-coloured block, and exits once it has
 * loaded. With --stay it prints "loaded" instead and keeps running, for the memory sample and the
 * screen watcher (first_frame). */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html lang=sk><meta charset=utf-8><title>bare</title><style>"
    "*{box-sizing:border-box}body{margin:0;background:#f4f5fa;color:#1d2233;"
    "font:16px/1.45 system-ui,sans-serif}h1,p{margin:0}"
    ".t{max-width:720px;margin:0 auto;padding:20px 20px 28px;display:flex;flex-direction:column;"
    "gap:14px}.hl{display:flex;align-items:center;gap:14px;padding:4px 2px}"
    ".znak{flex:none;width:44px;height:44px;border-radius:12px;background:#1c2c52;display:grid;"
    "place-items:center}.znak-kruh{width:22px;height:22px;border-radius:50%;"
    "border:4px solid #f26b1d}.hl-text{flex:1}.hl-text h1{font-size:1.3rem;line-height:1.2}"
    ".hl-text p{color:#5b6275;font-size:.9rem}"
    ".blok{min-height:48px;border-radius:10px;background:#f26b1d;color:#fff}"
    "</style><main class=t id=t><header class=hl><div class=znak aria-hidden=true>"
    "<span class=znak-kruh></span></div><div class=hl-text><h1>Velmor Zuvevor</h1>"
    "<p>Vzdialená podpora kódom — strana technika</p></div></header></main>"
    "<script>const b=document.createElement('div');b.className='blok';b.textContent='bare';"
    "document.getElementById('t').append(b)</script>";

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
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
