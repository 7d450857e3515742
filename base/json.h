#pragma once
// Strict, bounded JSON reading and compact writing for the bridge.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvel::base {

// Read values keep their members sorted by name (lookups stay logarithmic for any
// input); results whose member order matters are built as OrderedJson.
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

struct TextPosition {
  std::size_t line = 1;    // 1-based
  std::size_t column = 0;  // characters read on that line
};

struct JsonReadOptions {
  // Arrays and objects may nest this many levels; one more is an error.
  int maxDepth = 127;
  // Member names of the outermost object that may appear only once.
  std::span<const std::string_view> uniqueTopLevelNames{};
};

struct JsonDocument {
  Json value;
  // Where the text ended (after the value, before trailing whitespace).
  TextPosition end;
  // For an outermost object: where each member's value ended, by name (last occurrence).
  std::vector<std::pair<std::string, TextPosition>> memberEnds;

  const TextPosition* memberEnd(std::string_view name) const;
};

// Reads exactly one JSON value; only whitespace may surround it. Never recurses,
// so no input can exhaust the stack. The error is the reader's message ending
// with " at line L column C".
std::expected<JsonDocument, std::string> readJson(std::string_view text, const JsonReadOptions& options = {});

// " at line L column C"
std::string positionSuffix(TextPosition where);

// The text of the value at `path` (member names from the outermost object down;
// the last of repeated names, as the reader keeps), as written but without the
// whitespace between tokens; none when a step is missing or not an object.
// `text` must be a document readJson() accepted. Iterative, like the reader.
std::optional<std::string> compactValueAt(std::string_view text, std::span<const std::string_view> path);

// Compact JSON: no whitespace, non-ASCII as is, control characters escaped.
// Fails on text that is not valid UTF-8.
std::expected<std::string, std::string> writeJson(const Json& value);
std::expected<std::string, std::string> writeJson(const OrderedJson& value);

// A JSON string literal for `text` (invalid UTF-8 replaced by U+FFFD).
std::string jsonStringLiteral(std::string_view text);

// Appends `bytes` as a JSON array of numbers without building a node per byte.
void appendByteArray(std::string& out, std::span<const std::uint8_t> bytes);
// The same, growing `out` by little more than the text itself: one more pass
// over the bytes for a buffer about 10% smaller, for the largest arrays. A few
// hundred bytes stay spare, so a short frame around the text (a reply script's)
// fits without a second buffer.
void appendByteArrayExact(std::string& out, std::span<const std::uint8_t> bytes);

// Writes a JSON array of numbers piece by piece, as the bytes arrive (a file
// read in parts), so they need no buffer of their own: "[" at once, each
// piece's numbers as it is added, "]" from finish(). `out` grows as needed;
// reserve it from the expected byte count (4 characters a byte at most).
class ByteArrayWriter {
 public:
  explicit ByteArrayWriter(std::string& out);
  void add(std::span<const std::uint8_t> bytes);
  void finish();

 private:
  std::string& out_;
  bool any_ = false;
};

}  // namespace korvel::base
