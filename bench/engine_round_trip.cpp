// Round trips in the real engine, in one run, in four windows:
//  - "main": a bridge call (page invoke -> bridge -> pool -> reply script ->
//    promise resolved -> next call);
//  - "bare": the bare engine round trip (page posts, native evaluates a
//    one-line reply, the page posts again);
//  - "reply" and "oneline": the bridge page against a native side that answers
//    each call at once on the UI thread, with no bridge, pool or module behind
//    it: with the full reply script, and with a one-line call of the page
//    callback. They show what the page side and the reply's form cost alone.
// The windows take turns in blocks of calls, so a slow spell of the host falls
// on all of them alike. Times are the intervals between consecutive messages
// arriving natively within a block.
// usage: korvel_engine_round_trip BRIDGE_PAGE_URL BARE_PAGE_URL  (pages on localhost)
// Each page posts "ready" once loaded, runs `window.__go(n)` when asked (n round
// trips), then posts "block".

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "descriptor/descriptor.h"
#include "base/url.h"
#include "bridge/bridge.h"
#include "bridge/event_channel.h"
#include "bridge/message.h"
#include "bridge/page_scripts.h"
#include "bridge/reply_script.h"
#include "commands/module_table.h"
#include "platform/linux/gtk/gtk_window_system.h"
#include "platform/task_pool.h"

using namespace korvel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kBlocks = 12;          // the first is warm-up
constexpr int kCallsPerBlock = 200;

struct Loop {
  explicit Loop(const char* n) : name(n) {}
  const char* name;
  std::shared_ptr<platform::NativeWindow> window;
  bool ready = false;
  std::optional<Clock::time_point> last;  // the previous message of this block
  std::vector<double> us;                 // intervals after the warm-up block
};

// The value below which `percent` of the samples fall.
double percentile(std::vector<double> v, std::size_t percent) {
  std::sort(v.begin(), v.end());
  return v[v.size() * percent / 100];
}

// Where a bridge call's time goes between threads: from a post to the worker
// pool until the command starts, and from the reply's post to the UI thread
// until it runs there (both on the "main" window's calls).
std::vector<double> poolHopUs, uiHopUs;

template <class Base>
struct TimedHops : Base {
  TimedHops(Base& inner, std::vector<double>& us) : inner_(inner), us_(us) {}
  void post(base::Task task) override {
    inner_.post([t0 = Clock::now(), &us = us_, task = std::move(task)]() mutable {
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      task();
    });
  }
  Base& inner_;
  std::vector<double>& us_;
};

struct TimedMainThread : TimedHops<platform::MainThread> {
  using TimedHops::TimedHops;
  bool isCurrent() const override { return inner_.isCurrent(); }
  bool isOpen() const override { return inner_.isOpen(); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: korvel_engine_round_trip BRIDGE_PAGE_URL BARE_PAGE_URL\n");
    return 2;
  }
  auto ws = platform::linux_backend::createGtkWindowSystem();
  if (!ws) {
    std::fprintf(stderr, "%s\n", ws.error().text().c_str());
    return 1;
  }
  auto literals = descriptor::productionLiterals();
  for (auto& d : literals.accessDomains) d = "localhost";
  auto descriptor = *descriptor::buildDescriptor(literals);
  platform::TaskPool pool(2);
  bridge::OriginAccess access(descriptor.remoteAccess, *base::parseUrl("korvel://localhost"));
  bridge::EventChannel events((*ws)->mainThread(), "d-name", "r-name");
  TimedHops<platform::TaskRunner> timedPool(pool, poolHopUs);
  TimedMainThread timedMain((*ws)->mainThread(), uiHopUs);
  bridge::Bridge bridge(access, timedMain, timedPool, [&] {
    commands::ModuleServices services;
    services.eventModule = events.module();
    return commands::makeModuleTable(descriptor, services);
  }());

  enum { kBridge, kBare, kReply, kOneLine };
  // "main" is the label the access list admits to the bridge.
  std::array<Loop, 4> loops{Loop("main"), Loop("bare"), Loop("reply"), Loop("oneline")};
  int block = 0;
  std::size_t turn = 0;

  auto startTurn = [&] {
    Loop& l = loops[turn];
    l.last.reset();
    l.window->evaluateScript("void window.__go(" + std::to_string(kCallsPerBlock) + ")");
  };
  // Handles the control messages; true when `text` was one (or the web view
  // layer's own pointer messages, which take no part).
  auto control = [&](std::size_t index, std::string_view text) {
    if (text == "__WEBVIEW_MOUSE_MOVE__" || text == "__WEBVIEW_LEFT_MOUSE_DOWN__") return true;
    if (text == "ready") {
      loops[index].ready = true;
      if (std::all_of(loops.begin(), loops.end(), [](const Loop& l) { return l.ready; })) startTurn();
      return true;
    }
    if (text == "block") {
      if (index != turn) return true;
      if (++turn == loops.size()) {
        turn = 0;
        if (++block == kBlocks) {
          (*ws)->quit(0);
          return true;
        }
      }
      (*ws)->mainThread().post(startTurn);
      return true;
    }
    return false;
  };
  auto stamp = [&](std::size_t index) {
    Loop& l = loops[index];
    const auto now = Clock::now();
    if (l.last && block > 0) l.us.push_back(std::chrono::duration<double, std::micro>(now - *l.last).count());
    l.last = now;
  };

  auto open = [&](std::size_t index, const char* url, bool pageScripts, std::function<void(std::string_view)> answer) {
    platform::WindowOptions o;
    o.label = loops[index].name;
    o.title = loops[index].name;
    o.width = 400;
    o.height = 300;
    o.startUrl = url;
    if (pageScripts)
      o.documentStartScripts = bridge::buildPageScripts({.windowLabels = {o.label},
                                                         .currentLabel = o.label,
                                                         .dispatchName = "d-name",
                                                         .registryName = "r-name"});
    platform::WindowCallbacks c;
    c.onMessage = [&, index, answer = std::move(answer)](std::string_view text) {
      if (control(index, text)) return;
      stamp(index);
      answer(text);
    };
    loops[index].window = *(*ws)->createWindow(o, std::move(c));
  };

  // The bridge page answered at once, as the bridge would for "Korvel" or in one line.
  auto answerAtOnce = [&](std::size_t index, bool fullReply) {
    return [&, index, fullReply](std::string_view text) {
      auto message = bridge::readBridgeMessage(text);
      if (!message || message->callback == 0) return;  // the page's own notices get no answer
      loops[index].window->evaluateScript(fullReply ? bridge::replyScript(message->callback, std::string("\"Korvel\""))
                                                    : "window._" + std::to_string(message->callback) + "(\"Korvel\")");
    };
  };

  open(kBridge, argv[1], true, [&](std::string_view text) { bridge.receive(loops[kBridge].window, text); });
  events.addWindow(loops[kBridge].window);
  open(kBare, argv[2], false, [&](std::string_view) { loops[kBare].window->evaluateScript("window.__next()"); });
  open(kReply, argv[1], true, answerAtOnce(kReply, true));
  open(kOneLine, argv[1], true, answerAtOnce(kOneLine, false));
  (*ws)->run();

  const double bare = percentile(loops[kBare].us, 50);
  for (const Loop& l : loops)
    std::printf("%-8s median %7.1f us, p99 %7.1f us over %zu round trips, %.2f of bare\n", l.name,
                percentile(l.us, 50), percentile(l.us, 99), l.us.size(), percentile(l.us, 50) / bare);
  std::printf("hops of main: to the pool median %.1f us (p90 %.1f), back to the UI thread median %.1f us (p90 %.1f)\n",
              percentile(poolHopUs, 50), percentile(poolHopUs, 90), percentile(uiHopUs, 50), percentile(uiHopUs, 90));
  std::printf("ratio (median): %.2f; main / reply %.3f\n", percentile(loops[kBridge].us, 50) / bare,
              percentile(loops[kBridge].us, 50) / percentile(loops[kReply].us, 50));
  return 0;
}
