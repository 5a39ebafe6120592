// The reference of the window benchmark: a bare WebKitGTK window, as small as
// a program can make one, of the launcher's size and colour, showing a page
// from a file (a static copy of the launcher's page). It runs until it is
// killed. Usage: bench_bare_webview URL WIDTH HEIGHT
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s URL WIDTH HEIGHT\n", argv[0]);
    return 2;
  }
  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Hollowmarch");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), std::atoi(argv[2]), std::atoi(argv[3]));
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  GdkRGBA ink{10 / 255.0, 22 / 255.0, 40 / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &ink);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(view, argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
}
