// The file-system scope and the Fs module: matching cost of a scope check, and
// 16 MiB files read and written through the module, request and reply text included.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "alloc_tracker.h"
#include "base/large_buffers.h"
#include "descriptor/descriptor.h"
#include "bridge/bridge.h"
#include "commands/module_table.h"
#include "platform/linux/file_system_linux.h"
#include "support/fake_platform.h"
#include "support/test_drive.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

// Times scope checks on single paths, then whole file transfers sent as request text through a
// real bridge with a fake page behind it. FsBench joins the temporary drive, the Linux file
// system, the scope and the module table. Posted pool work runs inside post() on the calling
// thread, so the transfer loops read the reply from view->scripts right after receive(), with no
// thread switch in the figures.
class InlineRunner final : public platform::TaskRunner {
 public:
  void post(base::Task task) override { task(); }
};

// Builds the scope from the default descriptor against the test drive's folders. Both build
// results are dereferenced unchecked, so both must succeed; the temporary descriptor lives until
// the full expression ends, long enough for build() to read it.
std::unique_ptr<scope::FsScope> productScope(const testing::TestDrive& drive,
                                             std::shared_ptr<const platform::FileSystem> files) {
  return std::move(*scope::FsScope::build(descriptor::buildDescriptor()->fsScope, {}, *drive.knownFolders(), "com.korvel.app",
                                          std::move(files)));
}

void BM_IsAllowedMatchingOnly(benchmark::State& state) {
  testing::TestDrive drive;
  // A drive map without C:: nothing on C: exists, so the check is pure matching.
  auto scope = productScope(drive, std::make_shared<platform::linux_backend::LinuxFileSystem>());
  for (auto _ : state) benchmark::DoNotOptimize(scope->isAllowed("C:\\Users\\Ann\\Downloads\\report-2026.pdf"));
}
BENCHMARK(BM_IsAllowedMatchingOnly);

void BM_IsAllowedExistingFile(benchmark::State& state) {
  testing::TestDrive drive;
  // The temporary stream is destroyed at the end of this statement, which closes the file before
  // the first check looks for it.
  std::ofstream(drive.posix("C:\\Users\\Ann\\Desktop\\a.txt")) << "x";
  auto scope = productScope(drive, std::make_shared<platform::linux_backend::LinuxFileSystem>(drive.driveMap()));
  for (auto _ : state) benchmark::DoNotOptimize(scope->isAllowed("C:\\Users\\Ann\\Desktop\\a.txt"));
}
BENCHMARK(BM_IsAllowedExistingFile);

// Member order matters: files needs drive, access needs descriptor, and bridge comes after the
// access, mainThread and runner it is given, so it is destroyed before them.
struct FsBench {
  testing::TestDrive drive;
  std::shared_ptr<platform::linux_backend::LinuxFileSystem> files =
      std::make_shared<platform::linux_backend::LinuxFileSystem>(drive.driveMap());
  descriptor::AppDescriptor descriptor = *descriptor::buildDescriptor();
  bridge::OriginAccess access{descriptor.remoteAccess, *base::parseUrl("korvel://localhost")};
  testing::ManualMainThread mainThread;
  InlineRunner runner;
  std::unique_ptr<bridge::Bridge> bridge;
  std::shared_ptr<testing::FakeWebView> view = std::make_shared<testing::FakeWebView>("main", "https://app.korvel.com/");
  FsBench() {
    commands::ModuleServices s;
    s.knownFolders = drive.knownFolders();
    // The scope and the module share one files object, so a path is checked and opened through the
    // same drive map.
    s.fsScope = productScope(drive, files);
    s.fileSystem = files;
    bridge = std::make_unique<bridge::Bridge>(access, mainThread, runner, commands::makeModuleTable(descriptor, s));
  }
};

constexpr std::size_t kFileSize = 16 << 20;

void BM_ReadFile16MiB(benchmark::State& state) {
  FsBench b;
  {
    std::ofstream out(b.drive.posix("C:\\Users\\Ann\\Desktop\\big.bin"), std::ios::binary);
    std::string data(kFileSize, '\0');
    // Steps through the values 0 to 250 in a mixed order: bytes 0, 1 and 2 become 0, 138 and 25,
    // so their decimal text varies between one and three digits.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7919 % 251);
    out << data;
  }
  const std::string request = R"({"cmd":"korvel","callback":1,"error":2,"__korvelModule":"Fs","message":{"cmd":"readFile","path":"C:\\Users\\Ann\\Desktop\\big.bin"}})";
  bench::HeapWatch heap;
  for (auto _ : state) {
    b.bridge->receive(b.view, request);
    benchmark::DoNotOptimize(b.view->scripts.back().size());
    for (auto& script : b.view->scripts) base::recycle(std::move(script));  // as the shell's web view does
    b.view->scripts.clear();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
  // Peak heap as a multiple of the file size: 32 MiB would show as 2.
  state.counters["peak_x_file"] = static_cast<double>(heap.peakBytes()) / kFileSize;
}
BENCHMARK(BM_ReadFile16MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteFile16MiB(benchmark::State& state) {
  FsBench b;
  std::vector<std::uint8_t> bytes(kFileSize);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7919 % 251);
  std::string request = R"({"cmd":"korvel","callback":1,"error":2,"__korvelModule":"Fs","message":{"cmd":"writeFile","path":"C:\\Users\\Ann\\Desktop\\out.bin","contents":)";
  // Turned into text once, before the loop, so the cost of making the request stays out of the
  // timing.
  base::appendByteArray(request, bytes);
  request += "}}";
  bench::HeapWatch heap;
  for (auto _ : state) {
    b.bridge->receive(b.view, request);
    benchmark::DoNotOptimize(b.view->scripts.back().size());
    for (auto& script : b.view->scripts) base::recycle(std::move(script));  // as the shell's web view does
    b.view->scripts.clear();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
  state.counters["peak_x_file"] = static_cast<double>(heap.peakBytes()) / kFileSize;
  state.counters["request_MiB"] = static_cast<double>(request.size()) / (1 << 20);
}
BENCHMARK(BM_WriteFile16MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace korvel
