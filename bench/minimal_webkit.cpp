// The smallest WebKitGTK window that loads a page: the baseline for the shell's
// start-up time. Prints "step main", "step toolkit" (GTK initialised), "step
// windows" (the window and its view made, the load started) and
// "load-finished" when the page has loaded.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {
void step(const char* name) {
  std::printf("step %s\n", name);
  std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) {
  step("main");
  if (argc != 2 || !gtk_init_check(nullptr, nullptr)) return 2;
  step("toolkit");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 900);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer) {
                     if (e == WEBKIT_LOAD_FINISHED) {
                       std::puts("load-finished");
                       std::fflush(stdout);
                     }
                   }),
                   nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  step("windows");
  gtk_main();
  return 0;
}
