// Native-side cost of the bridge: one small request through the real routing
// code, the worker-pool hop on its own, and reply scripts for large byte arrays.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "alloc_tracker.h"
#include "descriptor/descriptor.h"
#include "base/json.h"
#include "bridge/bridge.h"
#include "bridge/reply_script.h"
#include "commands/module_table.h"
#include "platform/large_pages.h"
#include "platform/task_pool.h"
#include "support/fake_platform.h"

namespace korvel {
namespace {

// Large payloads get the program's own large-page advice, as in the shell.
[[maybe_unused]] const bool kLargePages = (platform::useLargePages(), true);

// Runs posted work at once on the calling thread: no pool hop.
class InlineRunner final : public platform::TaskRunner {
 public:
  void post(base::Task task) override { task(); }
};

void BM_SmallRequestNative(benchmark::State& state) {
  auto descriptor = *descriptor::buildDescriptor();
  bridge::OriginAccess access(descriptor.remoteAccess, *base::parseUrl("https://korvel.localhost"));
  testing::ManualMainThread mainThread;
  InlineRunner runner;
  bridge::Bridge bridge(access, mainThread, runner, commands::makeModuleTable(descriptor));
  auto view = std::make_shared<testing::FakeWebView>("main", "https://app.korvel.com/login");
  const std::string text =
      R"({"cmd":"korvel","callback":3056789012,"error":3056789013,"__korvelModule":"App","message":{"cmd":"getAppName"}})";
  for (auto _ : state) {
    bridge.receive(view, text);
    benchmark::DoNotOptimize(view->scripts.back());
    view->scripts.clear();
  }
}
BENCHMARK(BM_SmallRequestNative);

void BM_PoolHop(benchmark::State& state) {
  platform::TaskPool pool(2);
  std::mutex m;
  std::condition_variable cv;
  for (auto _ : state) {
    bool done = false;
    pool.post([&] {
      std::lock_guard lock(m);
      done = true;
      cv.notify_one();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
  }
}
BENCHMARK(BM_PoolHop)->UseRealTime();

void BM_ReplyScriptForByteArray(benchmark::State& state) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(state.range(0)));
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7919 % 251);
  std::size_t scriptBytes = 0;
  bench::HeapWatch heap;
  for (auto _ : state) {
    std::string json;
    base::appendByteArray(json, bytes);
    std::string script = bridge::replyScript(42, json);
    scriptBytes = script.size();
    benchmark::DoNotOptimize(script.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * scriptBytes));
  state.counters["script_MiB"] = static_cast<double>(scriptBytes) / (1 << 20);
  state.counters["peak_x_bytes"] = static_cast<double>(heap.peakBytes()) / static_cast<double>(bytes.size());
}
BENCHMARK(BM_ReplyScriptForByteArray)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvel
