// Runs a program and reports the top-level X windows it showed, even those
// that lived for a moment only: the title and the geometry each had when it
// was mapped, and the program's exit status.
//
//   x11_window_watch PROGRAM [ARGS...]
//
// One line per mapped window on standard output: "mapped X Y WIDTH HEIGHT TITLE"
// (the geometry relative to the root window), then "exit STATUS". The
// program's own standard streams are passed through.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

struct Watched {
  int x = 0, y = 0, width = 0, height = 0;
  std::string title;
};

int ignoreErrors(Display*, XErrorEvent*) { return 0; }  // a window gone before it was asked about

std::string titleOf(Display* display, Window window) {
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
          Success &&
      data && type == utf8) {
    title.assign(reinterpret_cast<char*>(data), count);
  } else {
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) title = name;
    if (name) XFree(name);
  }
  if (data) XFree(data);
  return title;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PROGRAM [ARGS...]\n", argv[0]);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "x11_window_watch: cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(&ignoreErrors);
  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);

  const pid_t child = fork();
  if (child == 0) {
    close(ConnectionNumber(display));
    execvp(argv[1], argv + 1);
    std::perror("x11_window_watch: exec");
    _exit(127);
  }

  std::map<Window, Watched> windows;
  int status = 0;
  bool exited = false;
  while (!exited || XPending(display)) {
    if (!exited && waitpid(child, &status, WNOHANG) == child) {
      exited = true;
      XSync(display, False);  // the events of the program's last requests
      continue;
    }
    if (!XPending(display)) {
      pollfd fd{ConnectionNumber(display), POLLIN, 0};
      poll(&fd, 1, 20);
      continue;
    }
    XEvent e;
    XNextEvent(display, &e);
    switch (e.type) {
      case CreateNotify:
        if (e.xcreatewindow.override_redirect) break;
        windows[e.xcreatewindow.window] = {e.xcreatewindow.x, e.xcreatewindow.y, e.xcreatewindow.width,
                                           e.xcreatewindow.height, {}};
        break;
      case ConfigureNotify: {
        auto it = windows.find(e.xconfigure.window);
        if (it != windows.end()) {
          it->second.x = e.xconfigure.x;
          it->second.y = e.xconfigure.y;
          it->second.width = e.xconfigure.width;
          it->second.height = e.xconfigure.height;
        }
        break;
      }
      case MapNotify: {
        auto it = windows.find(e.xmap.window);
        if (it == windows.end()) break;
        // Asked at once: the program may destroy the window right after.
        it->second.title = titleOf(display, e.xmap.window);
        std::printf("mapped %d %d %d %d %s\n", it->second.x, it->second.y, it->second.width, it->second.height,
                    it->second.title.c_str());
        std::fflush(stdout);
        break;
      }
      default:
        break;
    }
  }
  std::printf("exit %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  XCloseDisplay(display);
  return 0;
}
