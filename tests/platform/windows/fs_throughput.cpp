// The "Fs" module's 16 MiB "readFile" and "writeFile" through the bridge, on
// the test drive, timed with the clock: the same work as the Linux benchmark's
// BM_ReadFile16MiB and BM_WriteFile16MiB, for a build without the benchmark
// library. Prints the median of the runs (after one run to warm up) in MB/s.
//
//   korvel_fs_throughput [RUNS]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <vector>

#include "descriptor/descriptor.h"
#include "base/json.h"
#include "base/large_buffers.h"
#include "bridge/bridge.h"
#include "commands/module_table.h"
#include "support/fake_platform.h"
#include "support/test_drive.h"

namespace korvel {
namespace {

class InlineRunner final : public platform::TaskRunner {
 public:
  void post(base::Task task) override { task(); }
};

constexpr std::size_t kFileSize = 16 << 20;

struct World {
  testing::TestDrive drive;
  std::shared_ptr<platform::FileSystem> files = drive.fileSystem();
  descriptor::AppDescriptor descriptor = *descriptor::buildDescriptor();
  bridge::OriginAccess access{descriptor.remoteAccess, *base::parseUrl("korvel://localhost")};
  testing::ManualMainThread mainThread;
  InlineRunner runner;
  std::unique_ptr<bridge::Bridge> bridge;
  std::shared_ptr<testing::FakeWebView> view = std::make_shared<testing::FakeWebView>("main", "https://app.korvel.com/");
  const std::string desktop = drive.c() + "\\Users\\Ann\\Desktop";

  World() {
    commands::ModuleServices s;
    s.knownFolders = drive.knownFolders();
    s.fsScope = std::move(
        *scope::FsScope::build(descriptor.fsScope, {}, *drive.knownFolders(), "com.korvel.app", files));
    s.fileSystem = files;
    bridge = std::make_unique<bridge::Bridge>(access, mainThread, runner, commands::makeModuleTable(descriptor, s));
  }
  // One call; returns the size of the reply script.
  std::size_t call(const std::string& request) {
    bridge->receive(view, request);
    std::size_t size = view->scripts.empty() ? 0 : view->scripts.back().size();
    for (auto& script : view->scripts) base::recycle(std::move(script));  // as the shell's web view does
    view->scripts.clear();
    return size;
  }
};

double medianMBps(int runs, const std::function<void()>& once) {
  once();
  std::vector<double> seconds;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    once();
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(seconds.begin(), seconds.end());
  return kFileSize / seconds[seconds.size() / 2] / 1e6;
}

std::vector<std::uint8_t> pattern() {
  std::vector<std::uint8_t> bytes(kFileSize);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7919 % 251);
  return bytes;
}

}  // namespace
}  // namespace korvel

int main(int argc, char** argv) {
  using namespace korvel;
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  World w;
  const auto bytes = pattern();
  {
    std::ofstream out(w.drive.native(w.desktop + "\\big.bin"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  const std::string read = R"({"cmd":"korvel","callback":1,"error":2,"__korvelModule":"Fs","message":{"cmd":"readFile","path":)" +
                           base::Json(w.desktop + "\\big.bin").dump() + "}}";
  std::string write = R"({"cmd":"korvel","callback":1,"error":2,"__korvelModule":"Fs","message":{"cmd":"writeFile","path":)" +
                      base::Json(w.desktop + "\\out.bin").dump() + R"(,"contents":)";
  base::appendByteArray(write, bytes);
  write += "}}";
  if (w.call(read) < kFileSize) {
    std::fprintf(stderr, "readFile did not answer with the file\n");
    return 1;
  }
  const double readRate = medianMBps(runs, [&] { w.call(read); });
  const double writeRate = medianMBps(runs, [&] { w.call(write); });
  std::ifstream check(w.drive.native(w.desktop + "\\out.bin"), std::ios::binary | std::ios::ate);
  if (static_cast<std::size_t>(check.tellg()) != kFileSize) {
    std::fprintf(stderr, "the written file is not 16 MiB\n");
    return 1;
  }
  std::printf("readFile 16 MiB: %.0f MB/s\nwriteFile 16 MiB: %.0f MB/s\n(median of %d runs after one to warm up)\n",
              readRate, writeRate, runs);
  return 0;
}
