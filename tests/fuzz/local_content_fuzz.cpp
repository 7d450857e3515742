// Any request URL through the local-content handler, against a small asset
// table made here (the program's own table is generated only in the full build):
// every answer is a 200 with the content type first and the window origin next,
// its body is one of the stored files, and a table without the local page fails
// with the not-found text instead of answering.

#include <brotli/encode.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf.h"
#include "content/local_content.h"

using namespace korvel::content;
using namespace std::string_view_literals;

namespace {

constexpr std::string_view kOrigin = "https://app.korvel.com";
constexpr std::string_view kNotFound = "asset not found: ";

struct File {
  std::string_view key;
  std::string_view text;
};

// Shaped like the program's own files, plus the odd ones: HTML that is not
// UTF-8, a key with ".." and a drive, and a stream that does not decompress.
constexpr std::array kFiles = {
    File{"/index.html", "<!-- the local page, all one comment -->\n"},
    File{"/main.js", "window.addEventListener('DOMContentLoaded', () => console.log('loaded'));\n"},
    File{"/styles.css", "/* no rules */\n"},
    File{"/assets/javascript.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"32\" height=\"32\"/>"},
    File{"/data.json", "{\"a\":[1,2]}"},
    File{"/latin1.html", "<p>caf\xE9 \xFF</p>"},
    File{"/a/../b.css", "b{}"},
    File{"C:/x.txt", "drive"},
    File{"/image.png", "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"sv},
};
constexpr std::string_view kDamagedKey = "/damaged.js";

std::vector<std::uint8_t> compress(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                             reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()))
    std::abort();
  out.resize(size);
  return out;
}

struct World {
  std::vector<std::vector<std::uint8_t>> streams;
  std::vector<std::string> bodies;  // what each file is served as
  AssetTable full{{}, {}};
  AssetTable withoutPage{{}, {}};

  World() {
    std::vector<AssetTable::Entry> all, noPage;
    streams.reserve(kFiles.size() + 1);
    for (const auto& f : kFiles) {
      streams.push_back(compress(f.text));
      all.push_back({f.key, streams.back()});
      if (f.key != "/index.html") noPage.push_back({f.key, streams.back()});
      bodies.push_back(std::string(f.text));
      if (f.key.ends_with(".html")) bodies.push_back(korvel::base::toUtf8Lossy(f.text));
    }
    streams.push_back({0x1B, 0xFF, 0x00, 0x10, 0x42});
    all.push_back({kDamagedKey, streams.back()});
    noPage.push_back({kDamagedKey, streams.back()});
    full = AssetTable(all, {});
    withoutPage = AssetTable(noPage, {});
  }
};

void check(bool ok) {
  if (!ok) std::abort();
}

// The answer's shape, whichever file it carries.
void checkResponse(const World& w, const LocalResponse& r, std::string_view url) {
  check(r.status == 200 && r.reason == "OK");
  check(r.headers.size() == 2);
  check(r.headers[0].first == "content-type" && !r.headers[0].second.empty());
  check(r.headers[1].first == "access-control-allow-origin" && r.headers[1].second == kOrigin);
  check(r.headerText() == "content-type: " + r.headers[0].second + "\naccess-control-allow-origin: " +
                              std::string(kOrigin) + "\n");
  std::string body(r.body.begin(), r.body.end());
  check(std::find(w.bodies.begin(), w.bodies.end(), body) != w.bodies.end());

  // A plain path (no escapes, no trailing slash) that ends in ".svg" is typed by its suffix.
  std::string_view path = url.substr(0, url.find_first_of("?#"));
  if (path.starts_with(kLocalAddress)) {
    path.remove_prefix(kLocalAddress.size());
    if (path.starts_with('/') && path.ends_with(".svg") && path.find('%') == std::string_view::npos)
      check(r.headers[0].second == "image/svg+xml");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const World* world = new World();
  const LocalContentHandler handler(world->full, std::string(kOrigin));
  const LocalContentHandler bare(world->withoutPage, std::string(kOrigin));
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The input as a whole URL, and as a path under the local address.
  for (const std::string& url : {std::string(input), std::string(kLocalAddress) + std::string(input)}) {
    auto r = handler.handle(url);
    check(r.has_value());  // the local page is there to fall back on
    checkResponse(*world, *r, url);

    auto b = bare.handle(url);
    if (b)
      checkResponse(*world, *b, url);
    else
      check(b.error().starts_with(kNotFound));
  }
  return 0;
}
