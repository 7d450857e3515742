#include "content/local_content.h"

#include <cstdio>

#include "base/url.h"
#include "base/utf.h"
#include "content/mime_sniff.h"

namespace korvel::content {

namespace {

// Percent-decodes, then replaces byte sequences that are not UTF-8 with U+FFFD.
std::string decodePath(std::string_view in) { return base::toUtf8Lossy(base::percentDecode(in)); }

bool isSeparator(char c) { return c == '/' || c == '\\'; }

constexpr std::pair<std::string_view, std::string_view> kSuffixTypes[] = {
    {"bin", "application/octet-stream"}, {"css", "text/css"}, {"less", "text/css"}, {"sass", "text/css"},
    {"styl", "text/css"}, {"csv", "text/csv"}, {"html", "text/html"}, {"ico", "image/vnd.microsoft.icon"},
    {"js", "text/javascript"}, {"mjs", "text/javascript"}, {"json", "application/json"},
    {"jsonld", "application/ld+json"}, {"mp4", "video/mp4"}, {"rtf", "application/rtf"},
    {"svg", "image/svg+xml"}, {"txt", "text/plain"},
};

}  // namespace

std::string LocalResponse::headerText() const {
  std::string out;
  for (const auto& [name, value] : headers) out += name + ": " + value + "\n";
  return out;
}

std::string assetKey(std::string_view path) {
  // A drive prefix ("C:") stays as its own text; any other path gets a root.
  std::string out;
  std::string_view rest = path;
  if (path.size() >= 2 && path[1] == ':' && ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z')) {
    out = path.substr(0, 2);
    rest = path.substr(2);
  }
  bool hasRoot = !rest.empty() && isSeparator(rest[0]);
  if (out.empty() || hasRoot) out += '/';
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && isSeparator(rest[i])) ++i;
    std::size_t start = i;
    while (i < rest.size() && !isSeparator(rest[i])) ++i;
    std::string_view component = rest.substr(start, i - start);
    if (component.empty() || component == ".") continue;  // "." only counts first in a relative path
    out += component;
    out += '/';
  }
  if (out != "/") out.pop_back();
  return out;
}

std::string_view mimeTypeFor(std::span<const std::uint8_t> bytes, std::string_view path) {
  if (!path.ends_with(".svg")) {
    std::string_view sniffed = sniffUnknownType(bytes);
    if (sniffed != "text/plain") return sniffed;
  }
  auto dot = path.rfind('.');
  std::string_view suffix = dot == std::string_view::npos ? path : path.substr(dot + 1);
  for (const auto& [s, type] : kSuffixTypes)
    if (s == suffix) return type;
  return "text/html";
}

std::expected<LocalResponse, std::string> LocalContentHandler::handle(std::string_view url) const {
  url = url.substr(0, url.find_first_of("?#"));
  std::string_view raw = url.starts_with(kLocalAddress) ? url.substr(kLocalAddress.size()) : std::string_view();
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path = decodePath(raw);
  path = path.empty() ? "index.html" : path.substr(1);

  std::string key = assetKey(path);
  auto bytes = assets_.get(key);
  if (!bytes) {
    std::fprintf(stderr, "asset not found at %s; trying %s.html instead\n", path.c_str(), path.c_str());
    key = assetKey(path + ".html");
    bytes = assets_.get(key);
  }
  if (!bytes) {
    key = "/index.html";
    bytes = assets_.get(key);
  }
  if (!bytes) return std::unexpected("asset not found: " + path);

  if (key.ends_with(".html")) {
    std::string text = base::toUtf8Lossy(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    bytes->assign(text.begin(), text.end());
  }

  LocalResponse response;
  response.headers.emplace_back("content-type", std::string(mimeTypeFor(*bytes, path)));
  response.headers.emplace_back("access-control-allow-origin", windowOrigin_);
  response.body = std::move(*bytes);
  return response;
}

}  // namespace korvel::content
