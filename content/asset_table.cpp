#include "content/asset_table.h"

#include <brotli/decode.h>

#include <memory>

namespace korvel::content {

AssetTable::AssetTable(std::vector<Entry> entries, std::vector<std::string> scriptHashes)
    : scriptHashes_(std::move(scriptHashes)) {
  for (const auto& e : entries) entries_.emplace(std::string(e.key), e.compressed);
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return brotliDecompress(it->second);
}

std::vector<std::string_view> AssetTable::keys() const {
  std::vector<std::string_view> out;
  for (const auto& [key, _] : entries_) out.push_back(key);
  return out;
}

std::optional<std::vector<std::uint8_t>> brotliDecompress(std::span<const std::uint8_t> compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  // The output buffer starts at the compressed size and doubles as needed.
  std::vector<std::uint8_t> out(std::max<std::size_t>(compressed.size(), 64));
  std::size_t availableIn = compressed.size();
  const std::uint8_t* nextIn = compressed.data();
  std::size_t produced = 0;
  while (true) {
    std::size_t availableOut = out.size() - produced;
    std::uint8_t* nextOut = out.data() + produced;
    auto result = BrotliDecoderDecompressStream(state.get(), &availableIn, &nextIn, &availableOut, &nextOut, nullptr);
    produced = out.size() - availableOut;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      if (availableIn != 0) return std::nullopt;  // bytes after the stream
      out.resize(produced);
      return out;
    }
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      out.resize(out.size() * 2);
      continue;
    }
    return std::nullopt;  // an error, or input that ends before the stream does
  }
}

}  // namespace korvel::content
