#pragma once
// The files compiled into the program, Brotli-compressed, by "/"-separated key.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::content {

class AssetTable {
 public:
  struct Entry {
    std::string_view key;
    std::span<const std::uint8_t> compressed;
  };

  AssetTable(std::vector<Entry> entries, std::vector<std::string> scriptHashes);

  // The decompressed bytes; nothing for a missing key or a damaged stream.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

  // "'sha256-" + Base64 + "'" for each script file.
  const std::vector<std::string>& scriptHashes() const { return scriptHashes_; }
  std::vector<std::string_view> keys() const;

 private:
  std::map<std::string, std::span<const std::uint8_t>, std::less<>> entries_;
  std::vector<std::string> scriptHashes_;
};

// Decompresses one complete Brotli stream; nothing when it is damaged or truncated.
std::optional<std::vector<std::uint8_t>> brotliDecompress(std::span<const std::uint8_t> compressed);

}  // namespace korvel::content
