// Local content through the handler, from the compiled-in files.

#include "content/local_content.h"

#include <brotli/encode.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "content/builtin_assets.h"

namespace korvel::content {
namespace {

const std::string kOrigin = "https://app.korvel.com";

std::string sourceFile(const std::string& relative) {
  std::ifstream in(std::string(KORVEL_SOURCE_DIR) + "/resources/local/" + relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string body(const LocalResponse& r) { return {r.body.begin(), r.body.end()}; }

std::vector<std::uint8_t> compress(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

TEST(LocalContent, ServesTheCompiledInFiles) {
  LocalContentHandler handler(builtinAssets(), kOrigin);
  struct Case {
    std::string url, file, type;
  } cases[] = {
      {"korvel://localhost", "index.html", "text/html"},
      {"korvel://localhost/", "index.html", "text/html"},
      {"korvel://localhost/main.js?v=3#top", "main.js", "text/javascript"},
      {"korvel://localhost/styles.css", "styles.css", "text/css"},
      {"korvel://localhost/assets/javascript.svg", "assets/javascript.svg", "image/svg+xml"},
      {"korvel://localhost/assets/korvel.svg", "assets/korvel.svg", "image/svg+xml"},
      {"korvel://localhost/styles", "index.html", "text/html"},
      {"korvel://localhost/index%2Ehtml", "index.html", "text/html"},
      {"korvel://localhost/assets//javascript.svg", "assets/javascript.svg", "image/svg+xml"},
      {"korvel://localhost/assets%5Cjavascript.svg", "assets/javascript.svg", "image/svg+xml"},
      {"korvel://localhost/assets/../main.js", "index.html", "text/html"},
      {"korvel://localhost/missing.json", "index.html", "text/html"},
      {"https://elsewhere/main.js", "index.html", "text/html"},
  };
  for (const auto& c : cases) {
    auto r = handler.handle(c.url);
    ASSERT_TRUE(r) << c.url;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(body(*r), sourceFile(c.file)) << c.url;
    EXPECT_EQ(r->headerText(), "content-type: " + c.type + "\naccess-control-allow-origin: " + kOrigin + "\n") << c.url;
  }
}

TEST(LocalContent, AssetKeys) {
  struct Case {
    std::string_view path, key;
  } cases[] = {
      {"index.html", "/index.html"}, {"a/b", "/a/b"},         {"a//b", "/a/b"},
      {"a\\b", "/a/b"},              {"a/../b", "/a/../b"}, {"./a", "/a"},
      {"a/./b", "/a/b"},             {"/", "/"},            {"C:/x", "C:/x"},
      {"C:x", "C:x"},                {"a/", "/a"},
  };
  for (const auto& c : cases) EXPECT_EQ(assetKey(c.path), c.key) << c.path;
}

TEST(LocalContent, DamagedStreamsCountAsMissing) {
  auto good = compress("<!-- local page -->");
  auto script = compress("console.log(1)");
  std::vector<std::uint8_t> truncated(script.begin(), script.end() - 2);
  std::vector<std::uint8_t> garbage = {1, 2, 3, 4, 5};
  std::vector<std::uint8_t> trailing = script;
  trailing.push_back(0);
  AssetTable table({{"/index.html", good}, {"/a.js", truncated}, {"/b.js", garbage}, {"/c.js", trailing}}, {});
  LocalContentHandler handler(table, kOrigin);
  for (std::string url : {"korvel://localhost/a.js", "korvel://localhost/b.js", "korvel://localhost/c.js"}) {
    auto r = handler.handle(url);
    ASSERT_TRUE(r) << url;
    EXPECT_EQ(body(*r), "<!-- local page -->") << url;
    EXPECT_EQ(r->headers[0].second, "text/html") << url;  // sniffed from the page
  }
  AssetTable empty({}, {});
  EXPECT_EQ(LocalContentHandler(empty, kOrigin).handle("korvel://localhost/x").error(), "asset not found: x");
}

TEST(LocalContent, SvgIsNeverSniffedAndHtmlIsRepairedUtf8) {
  auto svg = compress("<html>not really</html>");
  auto page = compress("<p>caf\xE9</p>");
  AssetTable table({{"/i.svg", svg}, {"/index.html", page}}, {});
  LocalContentHandler handler(table, kOrigin);
  EXPECT_EQ(handler.handle("korvel://localhost/i.svg")->headers[0].second, "image/svg+xml");
  EXPECT_EQ(body(*handler.handle("korvel://localhost/")), "<p>caf\xEF\xBF\xBD</p>");
}

TEST(LocalContent, ScriptHashes) {
  const auto& hashes = builtinAssets().scriptHashes();
  ASSERT_EQ(hashes.size(), 1u);
  EXPECT_TRUE(hashes[0].starts_with("'sha256-") && hashes[0].ends_with("='")) << hashes[0];
  EXPECT_EQ(hashes[0].size(), std::string("'sha256-'").size() + 44);
}

}  // namespace
}  // namespace korvel::content
