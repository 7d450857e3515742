// Large payloads as a page sees them, in the real engine: "readFile" and
// "writeFile" of a 16 MiB file through the bridge, each timed on the page from
// the call to the resolved promise, beside a window whose native side answers
// the same calls at once on the UI thread with no bridge, pool or file behind
// them: for a read, with the reply script the bridge builds for that file (its
// text made ahead, copied into each reply); for a write, with a null result.
// That second window is the floor the reply's and the request's form fix.
// usage: korvel_engine_payload PAGE_URL   (the page runs `window.__go(kind, n)`
// and posts "ready", then "ms KIND MS" per call and "block" per block;
// $TMPDIR/big.bin is the file)

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "descriptor/descriptor.h"
#include "base/json.h"
#include "base/large_buffers.h"
#include "bridge/bridge.h"
#include "bridge/page_scripts.h"
#include "bridge/reply_script.h"
#include "commands/module_table.h"
#include "platform/large_pages.h"
#include "platform/linux/file_system_linux.h"
#include "platform/linux/gtk/gtk_window_system.h"
#include "platform/linux/known_folders_linux.h"
#include "platform/task_pool.h"

using namespace korvel;

namespace {

constexpr std::size_t kFileSize = 16 << 20;
constexpr int kBlocks = 3;  // the first is warm-up
constexpr int kCallsPerBlock = 2;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: korvel_engine_payload PAGE_URL\n");
    return 2;
  }
  platform::useLargePages();
  const std::filesystem::path tmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  std::vector<std::uint8_t> bytes(kFileSize);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7919 % 251);
  {
    std::ofstream out(tmp / "big.bin", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::string fileJson;
  base::appendByteArray(fileJson, bytes);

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
  auto files = std::make_shared<platform::linux_backend::LinuxFileSystem>();
  auto folders = std::make_shared<platform::linux_backend::LinuxKnownFolders>();
  commands::ModuleServices services;
  services.knownFolders = folders;
  services.fileSystem = files;
  services.fsScope = std::move(*scope::FsScope::build(descriptor.fsScope, {}, *folders, descriptor.identifier, files));
  bridge::Bridge bridge(access, (*ws)->mainThread(), pool, commands::makeModuleTable(descriptor, services));

  struct Loop {
    explicit Loop(const char* n) : name(n) {}
    const char* name;
    std::shared_ptr<platform::NativeWindow> window;
    bool ready = false;
    std::map<std::string, std::vector<double>> ms;  // by kind, after the warm-up block
  };
  std::array<Loop, 2> loops{Loop("main"), Loop("floor")};  // "main" is the label the access list admits
  const std::array<const char*, 2> kinds{"read", "write"};
  int block = 0;
  std::size_t turn = 0;  // loops.size() * kind + loop
  auto startTurn = [&] {
    loops[turn % 2].window->evaluateScript(std::string("void window.__go('") + kinds[turn / 2] + "', " +
                                           std::to_string(kCallsPerBlock) + ")");
  };

  auto open = [&](std::size_t index, std::function<void(std::string_view)> answer) {
    platform::WindowOptions o;
    o.label = loops[index].name;
    o.title = loops[index].name;
    o.width = 400;
    o.height = 300;
    o.startUrl = argv[1];
    o.documentStartScripts = bridge::buildPageScripts({.windowLabels = {o.label},
                                                       .currentLabel = o.label,
                                                       .dispatchName = "d-name",
                                                       .registryName = "r-name"});
    platform::WindowCallbacks c;
    c.onMessage = [&, index, answer = std::move(answer)](std::string_view text) {
      Loop& l = loops[index];
      if (text == "ready") {
        l.ready = true;
        if (std::all_of(loops.begin(), loops.end(), [](const Loop& x) { return x.ready; })) startTurn();
      } else if (text.starts_with("ms ")) {
        auto rest = text.substr(3);
        auto space = rest.find(' ');
        if (block > 0) l.ms[std::string(rest.substr(0, space))].push_back(std::stod(std::string(rest.substr(space + 1))));
      } else if (text == "block") {
        if (++turn == loops.size() * kinds.size()) {
          turn = 0;
          if (++block == kBlocks) {
            (*ws)->quit(0);
            return;
          }
        }
        (*ws)->mainThread().post(startTurn);
      } else {
        answer(text);
      }
    };
    loops[index].window = *(*ws)->createWindow(o, std::move(c));
  };

  open(0, [&](std::string_view text) { bridge.receive(loops[0].window, text); });
  // The floor reads only the callback id and the command's name off the
  // message (a full read of a 57 MiB request would be native work).
  auto callbackOf = [](std::string_view text) -> std::uint64_t {
    auto at = text.find("\"callback\":");
    std::uint64_t id = 0;
    if (at != std::string_view::npos) std::from_chars(text.data() + at + 11, text.data() + text.size(), id);
    return id;
  };
  open(1, [&](std::string_view text) {
    const std::uint64_t callback = callbackOf(text);
    if (callback == 0) return;
    if (text.substr(0, 400).find("\"readFile\"") != std::string_view::npos) {
      auto reply = bridge::JsonText::withHeadRoom(fileJson.size());
      reply.text += fileJson;
      reply.noEscapes = true;
      loops[1].window->evaluateScript(bridge::replyScript(callback, std::move(reply)));
    } else {
      loops[1].window->evaluateScript(bridge::replyScript(callback, std::string("null")));
    }
  });
  (*ws)->run();

  for (const char* kind : kinds) {
    const double bridged = median(loops[0].ms[kind]), floor = median(loops[1].ms[kind]);
    std::printf("%-5s 16 MiB: bridge median %.1f ms (%.0f MB/s), floor %.1f ms, bridge / floor %.3f over %zu calls\n",
                kind, bridged, kFileSize / bridged / 1000.0, floor, bridged / floor, loops[0].ms[kind].size());
  }
  return 0;
}
