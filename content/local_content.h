#pragma once
// Answers requests under the private local origin from the AssetTable.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "content/asset_table.h"

namespace korvel::content {

// Where local content lives, as the handler sees requests: the reserved word,
// "://localhost", then the path.
inline constexpr std::string_view kLocalAddress = "korvel://localhost";

struct LocalResponse {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;  // lower-case names, content type first
  std::vector<std::uint8_t> body;

  // "name: value\n" per header.
  std::string headerText() const;
};

// The asset key for a request path: Windows path components written with "/",
// a root added when there is none, ".." kept unresolved.
std::string assetKey(std::string_view path);

// The type for the final bytes and the request path.
std::string_view mimeTypeFor(std::span<const std::uint8_t> bytes, std::string_view path);

class LocalContentHandler {
 public:
  // `windowOrigin` goes into every response's Access-Control-Allow-Origin.
  LocalContentHandler(const AssetTable& assets, std::string windowOrigin)
      : assets_(assets), windowOrigin_(std::move(windowOrigin)) {}

  // The response for `url`, or the AssetNotFound text.
  std::expected<LocalResponse, std::string> handle(std::string_view url) const;

 private:
  const AssetTable& assets_;
  std::string windowOrigin_;
};

}  // namespace korvel::content
