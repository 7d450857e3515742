// From a key press to the page's shortcut callback, in the real engine. One
// window loads a page that registers Ctrl+Alt+B through the bridge; its
// callback posts "hit". Three kinds of sample take turns in blocks, so a slow
// spell of the host falls on all of them alike:
//  - "press": XTest presses B (Ctrl and Alt stay held) -> X server -> the hot
//    key's grab -> the callback script evaluated -> the page posts "hit";
//  - "call": a bridge round trip kicked off the same way: native evaluates a
//    one-line script, the page calls `__KORVEL__.app.getName()` and posts when
//    it resolves;
//  - "bare": native evaluates a one-line script, the page posts at once.
// Each sample is timed natively, from the injection or the evaluation to the
// message's arrival. Both of the page's posts back are in every figure.
// usage: korvel_hot_key_latency PAGE_URL (on localhost; see hot_key_bench.mjs)

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "descriptor/descriptor.h"
#include "base/url.h"
#include "bridge/bridge.h"
#include "bridge/page_scripts.h"
#include "commands/module_table.h"
#include "platform/linux/gtk/gtk_window_system.h"
#include "platform/linux/gtk/x11_hot_keys.h"
#include "platform/task_pool.h"

using namespace korvel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kBlocks = 9;  // the first is warm-up
constexpr int kSamplesPerBlock = 100;

struct Kind {
  const char* name;
  std::vector<double> us;
};

double percentile(std::vector<double> v, std::size_t percent) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * percent / 100)];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: korvel_hot_key_latency PAGE_URL\n");
    return 2;
  }
  auto ws = platform::linux_backend::createGtkWindowSystem();
  if (!ws) {
    std::fprintf(stderr, "%s\n", ws.error().text().c_str());
    return 1;
  }
  Display* injector = XOpenDisplay(nullptr);
  int event = 0, error = 0, major = 0, minor = 0;
  if (!injector || !XTestQueryExtension(injector, &event, &error, &major, &minor)) {
    std::fprintf(stderr, "no XTest on this display\n");
    return 1;
  }
  const KeyCode ctrl = XKeysymToKeycode(injector, XK_Control_L);
  const KeyCode alt = XKeysymToKeycode(injector, XK_Alt_L);
  const KeyCode b = XKeysymToKeycode(injector, XK_b);

  auto literals = descriptor::productionLiterals();
  for (auto& d : literals.accessDomains) d = "localhost";
  auto descriptor = *descriptor::buildDescriptor(literals);
  platform::TaskPool pool(2);
  bridge::OriginAccess access(descriptor.remoteAccess, *base::parseUrl("korvel://localhost"));
  commands::ModuleServices services;
  services.worker = &pool;
  services.mainThread = &(*ws)->mainThread();
  services.hotKeys = platform::linux_backend::createX11HotKeys();
  bridge::Bridge bridge(access, (*ws)->mainThread(), pool, commands::makeModuleTable(descriptor, services));

  enum { kPress, kCall, kBare };
  std::array<Kind, 3> kinds{Kind{"press", {}}, Kind{"call", {}}, Kind{"bare", {}}};
  std::shared_ptr<platform::NativeWindow> window;
  int block = 0, kind = kPress, inBlock = 0;
  Clock::time_point started;

  auto startSample = [&] {
    started = Clock::now();
    if (kind == kPress) {
      XTestFakeKeyEvent(injector, b, True, CurrentTime);
      XFlush(injector);
    } else {
      window->evaluateScript(kind == kCall ? "window.__call()" : "window.__bare()");
    }
  };
  auto sampleDone = [&] {
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - started).count();
    if (block > 0) kinds[kind].us.push_back(us);
    if (kind == kPress) {
      XTestFakeKeyEvent(injector, b, False, CurrentTime);
      XFlush(injector);
    }
    if (++inBlock == kSamplesPerBlock) {
      inBlock = 0;
      if (++kind == static_cast<int>(kinds.size())) {
        kind = kPress;
        if (++block == kBlocks) {
          (*ws)->quit(0);
          return;
        }
      }
    }
    (*ws)->mainThread().post(startSample);
  };

  platform::WindowOptions o;
  o.label = "main";
  o.title = "main";
  o.width = 400;
  o.height = 300;
  o.startUrl = argv[1];
  o.documentStartScripts = bridge::buildPageScripts(
      {.windowLabels = {o.label}, .currentLabel = o.label, .dispatchName = "d-name", .registryName = "r-name"});
  platform::WindowCallbacks c;
  c.onMessage = [&](std::string_view text) {
    if (text == "__WEBVIEW_MOUSE_MOVE__" || text == "__WEBVIEW_LEFT_MOUSE_DOWN__") return;
    if (text == "ready") {
      XTestFakeKeyEvent(injector, ctrl, True, CurrentTime);
      XTestFakeKeyEvent(injector, alt, True, CurrentTime);
      XFlush(injector);
      startSample();
      return;
    }
    if ((text == "hit" && kind == kPress) || (text == "called" && kind == kCall) || (text == "bare" && kind == kBare))
      return sampleDone();
    if (text.starts_with("{")) bridge.receive(window, text);
  };
  window = *(*ws)->createWindow(o, std::move(c));
  (*ws)->run();

  XTestFakeKeyEvent(injector, alt, False, CurrentTime);
  XTestFakeKeyEvent(injector, ctrl, False, CurrentTime);
  XCloseDisplay(injector);
  pool.join();
  for (const Kind& k : kinds)
    std::printf("%-6s median %7.1f us, p99 %7.1f us over %zu samples\n", k.name, percentile(k.us, 50),
                percentile(k.us, 99), k.us.size());
  std::printf("press/call (medians): %.2f, press/bare: %.2f\n", percentile(kinds[kPress].us, 50) / percentile(kinds[kCall].us, 50),
              percentile(kinds[kPress].us, 50) / percentile(kinds[kBare].us, 50));
  return 0;
}
