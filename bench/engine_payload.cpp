// Large payloads as a page sees them, in the real engine: reads and writes
// of 16 MiB, 1 MiB and 64 KiB files, each timed on the page from the call to
// the resolved promise. Two windows take turns block by block:
// - "main" goes through the bridge: `readBinaryFile`, `writeBinaryFile`, and
//   the write as the page scripts made it before (the bytes through
//   Array.from, the message through JSON.stringify with the Map replacer);
// - "floor" is answered at once on the UI thread with no bridge, pool or
//   file behind it: a read with the reply script the bridge builds for that
//   file (made ahead, copied into each reply), a write with null. Its page
//   does only what the wire format itself costs: a read is the raw invoke
//   (no conversion), a write posts `JSON.stringify` of the message with an
//   array of numbers made ahead, no replacer.
// usage: korvel_engine_payload PAGE_URL   (the page runs
// `window.__go(kind, bytes, n)`, posts "ready", then "ms KIND BYTES MS" per
// call and "block" per block; $TMPDIR/big-BYTES.bin are the files)

#include <algorithm>
#include <array>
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

constexpr std::array<std::size_t, 3> kSizes{16 << 20, 1 << 20, 64 << 10};
constexpr int kBlocks = 4;  // the first is warm-up
// Calls of one kind and size in a block: fewer of the slow ones.
int callsPerBlock(std::size_t size) { return size >= (16u << 20) ? 2 : size >= (1u << 20) ? 8 : 40; }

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
  std::map<std::size_t, std::string> fileJson;  // the reply text of each file
  for (std::size_t size : kSizes) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7919 % 251);
    std::ofstream out(tmp / ("big-" + std::to_string(size) + ".bin"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    base::appendByteArray(fileJson[size], bytes);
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
  auto files = std::make_shared<platform::linux_backend::LinuxFileSystem>();
  auto folders = std::make_shared<platform::linux_backend::LinuxKnownFolders>();
  commands::ModuleServices services;
  services.knownFolders = folders;
  services.fileSystem = files;
  services.fsScope = std::move(*scope::FsScope::build(descriptor.fsScope, {}, *folders, descriptor.identifier, files));
  bridge::Bridge bridge(access, (*ws)->mainThread(), pool, commands::makeModuleTable(descriptor, services));

  struct Loop {
    explicit Loop(const char* n, std::vector<const char*> k) : name(n), kinds(std::move(k)) {}
    const char* name;
    std::vector<const char*> kinds;
    std::shared_ptr<platform::NativeWindow> window;
    bool ready = false;
    std::map<std::pair<std::string, std::size_t>, std::vector<double>> ms;  // by kind and size, after warm-up
  };
  // "main" is the label the access list admits.
  std::array<Loop, 2> loops{Loop("main", {"read", "write", "write-old"}), Loop("floor", {"read-raw", "write-raw"})};
  // The turns of a block: every kind of every window at every size, the windows alternating.
  struct Turn {
    std::size_t loop;
    const char* kind;
    std::size_t size;
  };
  std::vector<Turn> turns;
  for (std::size_t size : kSizes)
    for (std::size_t k = 0; k < 3; ++k)
      for (std::size_t l = 0; l < loops.size(); ++l)
        if (k < loops[l].kinds.size()) turns.push_back({l, loops[l].kinds[k], size});
  int block = 0;
  std::size_t turn = 0;
  auto startTurn = [&] {
    const Turn& t = turns[turn];
    loops[t.loop].window->evaluateScript(std::string("void window.__go('") + t.kind + "', " + std::to_string(t.size) +
                                         ", " + std::to_string(callsPerBlock(t.size)) + ")");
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
        // "ms KIND BYTES MS"
        std::string rest(text.substr(3));
        auto a = rest.find(' '), b = rest.find(' ', a + 1);
        if (block > 0)
          l.ms[{rest.substr(0, a), std::stoul(rest.substr(a + 1, b - a - 1))}].push_back(std::stod(rest.substr(b + 1)));
      } else if (text == "block") {
        if (++turn == turns.size()) {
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
    const auto head = text.substr(0, 400);
    if (head.find("\"readFile\"") != std::string_view::npos) {
      for (std::size_t size : kSizes) {
        if (head.find("big-" + std::to_string(size) + ".bin") == std::string_view::npos) continue;
        const std::string& json = fileJson[size];
        auto reply = bridge::JsonText::withHeadRoom(json.size());
        reply.text += json;
        reply.noEscapes = true;
        loops[1].window->evaluateScript(bridge::replyScript(callback, std::move(reply)));
      }
    } else {
      loops[1].window->evaluateScript(bridge::replyScript(callback, std::string("null")));
    }
  });
  (*ws)->run();

  auto at = [&](std::size_t loop, const char* kind, std::size_t size) { return median(loops[loop].ms[{kind, size}]); };
  std::printf("| size | read | read floor | read / floor | write | write floor | write / floor | write before | before / now |\n");
  std::printf("| --- | --- | --- | --- | --- | --- | --- | --- | --- |\n");
  for (std::size_t size : kSizes) {
    const double read = at(0, "read", size), readFloor = at(1, "read-raw", size);
    const double write = at(0, "write", size), writeFloor = at(1, "write-raw", size), before = at(0, "write-old", size);
    std::printf("| %zu KiB | %.1f ms | %.1f ms | %.2f | %.1f ms | %.1f ms | %.2f | %.1f ms | %.2f |\n", size >> 10, read,
                readFloor, read / readFloor, write, writeFloor, write / writeFloor, before, before / write);
  }
  return 0;
}
