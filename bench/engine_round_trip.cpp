// Round trips in the real engine, in one run: a bridge call (page invoke ->
// native -> promise resolved -> next call) next to the bare engine round trip
// (page posts, native evaluates a one-line reply, the page posts again).
// Times are the intervals between consecutive messages arriving natively.
// usage: korvel_engine_round_trip BRIDGE_PAGE_URL BARE_PAGE_URL  (pages on localhost)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "app/descriptor.h"
#include "base/url.h"
#include "bridge/bridge.h"
#include "bridge/event_channel.h"
#include "bridge/page_scripts.h"
#include "commands/module_table.h"
#include "platform/linux/gtk/gtk_window_system.h"
#include "platform/task_pool.h"

using namespace korvel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kWarmup = 200;
constexpr std::string_view kDone = "done";

struct Stats {
  double median, p99;
};

Stats intervals(const std::vector<Clock::time_point>& t) {
  std::vector<double> us;
  for (std::size_t i = kWarmup + 1; i < t.size(); ++i)
    us.push_back(std::chrono::duration<double, std::micro>(t[i] - t[i - 1]).count());
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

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
  auto literals = app::productionLiterals();
  for (auto& d : literals.accessDomains) d = "localhost";
  auto descriptor = *app::buildDescriptor(literals);
  platform::TaskPool pool(2);
  bridge::OriginAccess access(descriptor.remoteAccess, *base::parseUrl("korvel://localhost"));
  bridge::EventChannel events((*ws)->mainThread(), "d-name", "r-name");
  bridge::Bridge bridge(access, (*ws)->mainThread(), pool, [&] {
    commands::ModuleServices services;
    services.eventModule = events.module();
    return commands::makeModuleTable(descriptor, services);
  }());

  std::vector<Clock::time_point> bridgeTimes, bareTimes;
  std::shared_ptr<platform::NativeWindow> bridgeWindow, bareWindow;

  auto openBare = [&] {
    platform::WindowOptions o;
    o.label = "bare";
    o.title = "bare";
    o.width = 400;
    o.height = 300;
    o.startUrl = argv[2];
    platform::WindowCallbacks c;
    c.onMessage = [&](std::string_view text) {
      if (text == kDone) {
        (*ws)->quit(0);
        return;
      }
      bareTimes.push_back(Clock::now());
      bareWindow->evaluateScript("window.__next()");
    };
    bareWindow = *(*ws)->createWindow(o, std::move(c));
  };

  platform::WindowOptions o;
  o.label = "main";
  o.title = "bridge";
  o.width = 400;
  o.height = 300;
  o.startUrl = argv[1];
  o.documentStartScripts = bridge::buildPageScripts(
      {.windowLabels = {"main"}, .currentLabel = "main", .dispatchName = "d-name", .registryName = "r-name"});
  platform::WindowCallbacks c;
  c.onMessage = [&](std::string_view text) {
    if (text == kDone) {
      bridgeWindow->destroy();
      (*ws)->mainThread().post([&] { openBare(); });
      return;
    }
    bridgeTimes.push_back(Clock::now());
    bridge.receive(bridgeWindow, text);
  };
  bridgeWindow = *(*ws)->createWindow(o, std::move(c));
  events.addWindow(bridgeWindow);
  (*ws)->run();

  // The bridge page's first messages are its start-up notices; count calls only.
  auto b = intervals(bridgeTimes);
  auto r = intervals(bareTimes);
  std::printf("bridge round trip: median %.1f us, p99 %.1f us over %zu calls\n", b.median, b.p99,
              bridgeTimes.size() - kWarmup - 1);
  std::printf("bare round trip:   median %.1f us, p99 %.1f us over %zu posts\n", r.median, r.p99,
              bareTimes.size() - kWarmup - 1);
  std::printf("ratio (median): %.2f\n", b.median / r.median);
  return 0;
}
