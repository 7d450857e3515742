// A child writing 100,000 short lines ("seq 1 100000") through the readers,
// the relay and the reply scripts, evaluated in a web view that only counts
// them: the native side's share of delivering a child's output to a page.

#include <benchmark/benchmark.h>

#include "commands/child_process.h"
#include "platform/linux/processes_linux.h"
#include "platform/task_pool.h"
#include "support/fake_platform.h"

namespace korvel {
namespace {

constexpr int kLines = 100000;

void BM_ChildLinesNative(benchmark::State& state) {
  platform::linux_backend::LinuxProcesses processes;
  platform::TaskPool pool(2);
  for (auto _ : state) {
    testing::ManualMainThread ui;
    auto view = std::make_shared<testing::FakeWebView>("main", "https://app.korvel.com/");
    auto registry = std::make_shared<commands::ChildRegistry>();
    auto relay = std::make_shared<commands::EventRelay>(bridge::ReplyChannel{view, &ui}, 7, pool, nullptr);
    platform::SpawnRequest request{"seq", {"1", std::to_string(kLines)}, std::nullopt, false, {}};
    auto process = processes.spawn(request);
    if (!process) return state.SkipWithError(process.error().text().c_str());
    auto child = std::make_shared<commands::RunningChild>(std::move(*process), commands::LineDecoder(), registry, relay);
    if (!child->start()) return state.SkipWithError("no threads");
    while (view->scripts.empty() || view->scripts.back().find("Terminated") == std::string::npos) ui.waitAndRun();
    std::size_t events = 0;
    for (const auto& script : view->scripts)
      for (auto at = script.find("{\"event\":"); at != std::string::npos; at = script.find("{\"event\":", at + 1))
        ++events;
    if (events != kLines + 1) return state.SkipWithError("lines lost");
    state.counters["evaluations"] = static_cast<double>(view->scripts.size());
    registry->shutdown();
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_ChildLinesNative)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace korvel
