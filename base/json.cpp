/*
 * Parses JSON text into a JsonDocument without recursion and turns values, strings and byte
 * buffers back into compact JSON. Reader walks the text once: run() reads a value, place() puts it
 * into the container on top of stack_, and afterValue() consumes separators and closing brackets
 * until another value is due. Long arrays of 0-255 integers become one binary node, so writeInto()
 * has to print such nodes as number arrays again. compactValueAt() builds no tree of the document
 * and cuts a value straight out of text that readJson() accepts. The byte writers share one lookup
 * table of number texts.
 */
#include "base/json.h"

#include "base/large_buffers.h"

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <locale>
#include <optional>
#include <sstream>
#include <system_error>

#include "base/byte_run.h"
#include "base/utf.h"

namespace korvel::base {

// Searches from the back, because a repeated member is recorded once per occurrence and the last
// one is wanted. Null when the name never occurred or the outermost value was not an object.
const TextPosition* JsonDocument::memberEnd(std::string_view name) const {
  for (auto it = memberEnds.rbegin(); it != memberEnds.rend(); ++it)
    if (it->first == name) return &it->second;
  return nullptr;
}

std::string positionSuffix(TextPosition where) {
  return " at line " + std::to_string(where.line) + " column " + std::to_string(where.column);
}

namespace {

// Locale-independent: the UI toolkit may set the process locale.
std::optional<double> parseDouble(std::string_view text) {
#if defined(__cpp_lib_to_chars)
  double d = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), d);
  if (r.ec != std::errc()) return std::nullopt;
  return d;
#else
  std::istringstream in{std::string(text)};
  in.imbue(std::locale::classic());
  double d = 0;
  in >> d;
  if (in.fail()) return std::nullopt;
  return d;
#endif
}

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A byte that stands as itself inside a JSON string, read or written:
// printable ASCII other than the quote and the backslash.
bool isPlainStringByte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x20 && u < 0x80 && c != '"' && c != '\\';
}

// An iterative reader: containers under construction live on an explicit stack.
class Reader {
 public:
  Reader(std::string_view text, const JsonReadOptions& options) : text_(text), options_(options) {}

  std::expected<JsonDocument, std::string> run() {
    JsonDocument doc;
    skipSpace();
    if (atEnd()) return failHere("EOF while parsing a value");

    bool haveRoot = false;
    while (true) {
      // Parse one value (or open a container) at the current position.
      skipSpace();
      if (atEnd()) return failHere(stack_.empty() ? "EOF while parsing a value" : eofInside());
      // Fast::Value means the cursor stands on the comma or bracket after an element. No member
      // end needs noting on this path, since the finished value sits in an array.
      if (!stack_.empty() && !stack_.back().isObject && stack_.back().bytesOnly && fastBytes() == Fast::Value) {
        if (auto r = afterValue(doc); !r) return std::unexpected(r.error());
        if (stack_.empty()) break;
        continue;
      }
      if (atEnd()) return failHere(eofInside());
      char c = peek();
      Json value;
      bool opened = false;
      if (c == '{' || c == '[') {
        advance();
        // The bracket just read would open level size + 1: with maxDepth 127, the 128th nested
        // opening fails.
        if (static_cast<int>(stack_.size()) + 1 > options_.maxDepth) return failHere("recursion limit exceeded");
        value = (c == '{') ? Json::object() : Json::array();
        opened = true;
      } else {
        auto scalar = readScalar();
        if (!scalar) return std::unexpected(scalar.error());
        value = std::move(*scalar);
      }

      Json* placed = place(doc, std::move(value), haveRoot);
      if (!placed) return std::unexpected(error_);
      if (opened) {
        // The frame keeps a raw pointer into the tree. It stays valid because a container receives
        // new elements only while its own frame is on top, so an ancestor's storage is not
        // reallocated under an open child.
        stack_.push_back(Frame{placed, placed->is_object(), {}});
        // An empty container closes at once; otherwise read its first key if an object.
        skipSpace();
        if (atEnd()) return failHere(eofInside());
        if (peek() == (placed->is_object() ? '}' : ']')) {
          advance();
          if (auto r = closeContainers(doc); !r) return std::unexpected(r.error());
        } else if (placed->is_object()) {
          if (auto r = readKey(); !r) return std::unexpected(r.error());
        }
      } else {
        noteValueEnd(doc);
        if (auto r = afterValue(doc); !r) return std::unexpected(r.error());
      }
      if (stack_.empty()) break;
    }

    doc.end = pos_;
    skipSpace();
    if (!atEnd()) {
      advance();
      return failHere("trailing characters");
    }
    return doc;
  }

 private:
  // One open container. pendingKey names the member being read and stays until the next key
  // replaces it, so noteValueEnd() can still use it when that value closes.
  struct Frame {
    Json* container;
    bool isObject;
    std::string pendingKey;
    // An array whose elements so far are all integers 0-255 keeps them here
    // instead of as one node each; see finishFrame.
    std::vector<std::uint8_t> bytes{};
    bool bytesOnly = true;
  };

  // Arrays of at least this many byte values are stored as a byte buffer.
  static constexpr std::size_t kByteBufferMinimum = 64;

  // The elements kept as bytes become ordinary numbers.
  static void flushBytes(Frame& f) {
    for (auto b : f.bytes) f.container->push_back(static_cast<std::uint64_t>(b));
    f.bytes.clear();
    f.bytes.shrink_to_fit();
    f.bytesOnly = false;
  }

  // Settles an array's form when it closes. 64 or more byte values replace the empty array node
  // with a binary one; 63 or fewer end as plain number nodes. Code reading a document must
  // therefore expect either form for an array of small integers.
  static void finishFrame(Frame& f) {
    if (f.isObject || !f.bytesOnly) return;
    if (f.bytes.size() >= kByteBufferMinimum) {
      if (f.bytes.capacity() / 2 > f.bytes.size()) f.bytes.shrink_to_fit();  // reserved for a longer text than it had
      *f.container = Json::binary(std::move(f.bytes));
    } else {
      flushBytes(f);
    }
  }

  enum class Fast { None, Value };

  // Inside an array of byte values: reads "N," runs in a tight loop (the form
  // page scripts write for file contents), then the elements that loop leaves
  // one at a time. Stops before anything else.
  Fast fastBytes() {
    // Even when the answer is None, elements may have been consumed. For `1,2,300]` the run takes
    // 1 and 2, the loop refuses 300, and the cursor is left on the 3; readScalar() then reads 300
    // and place() turns the stored bytes into nodes.
    Frame& top = stack_.back();
    const char* const begin = text_.data() + index_;
    const char* const end = text_.data() + text_.size();
    Fast result = Fast::None;
    const char* p = decodeByteRun(begin, end, top.bytes);
    const char* consumed = p;  // end of what has been taken
    while (p < end) {
      const char* q = p;
      unsigned value = 0;
      while (q < end && q - p < 4 && *q >= '0' && *q <= '9') value = value * 10 + static_cast<unsigned>(*q++ - '0');
      const auto digits = q - p;
      // What the general reader must judge stays unread: no digit (`-1`), a value above 255, a
      // leading zero as in `07`, or a number cut off by the end of the text.
      if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && *p == '0') || q >= end) break;
      if (*q != ',' && *q != ']') break;
      top.bytes.push_back(static_cast<std::uint8_t>(value));
      if (*q == ']' || q + 1 >= end || q[1] < '0' || q[1] > '9') {
        // The closing bracket, or a comma before something else, is left for afterValue.
        consumed = q;
        result = Fast::Value;
        break;
      }
      p = q + 1;
      consumed = p;
    }
    // No line breaks were read: only the column moves.
    pos_.column += static_cast<std::size_t>(consumed - begin);
    index_ += static_cast<std::size_t>(consumed - begin);
    return result;
  }

  bool atEnd() const { return index_ >= text_.size(); }
  char peek() const { return text_[index_]; }
  void advance() {
    if (text_[index_] == '\n') {
      ++pos_.line;
      pos_.column = 0;
    } else {
      ++pos_.column;
    }
    ++index_;
  }
  void skipSpace() {
    while (!atEnd() && isJsonSpace(peek())) advance();
  }
  std::string eofInside() const { return stack_.back().isObject ? "EOF while parsing an object" : "EOF while parsing a list"; }

  std::unexpected<std::string> failHere(std::string_view message) {
    return std::unexpected(std::string(message) + positionSuffix(pos_));
  }

  // Stores a scalar or a newly opened container and returns its address, or null with error_ set
  // when a unique name repeats. A byte kept in the frame's buffer has no node, so placeholder_
  // stands in to signal success; run() looks into the result only for opened containers, which are
  // never bytes.
  Json* place(JsonDocument& doc, Json value, bool& haveRoot) {
    if (stack_.empty()) {
      haveRoot = true;
      doc.value = std::move(value);
      return &doc.value;
    }
    Frame& top = stack_.back();
    if (top.isObject) {
      auto& obj = *top.container;
      auto found = obj.find(top.pendingKey);
      if (found != obj.end()) {
        if (stack_.size() == 1 && isUniqueTopLevel(top.pendingKey)) {
          error_ = "duplicate field `" + top.pendingKey + "`" + positionSuffix(pos_);
          return nullptr;
        }
        // A repeated name elsewhere: the last one wins, in the first one's place.
        *found = std::move(value);
        return &*found;
      }
      auto [it, inserted] = obj.get_ref<Json::object_t&>().emplace(top.pendingKey, std::move(value));
      return &it->second;
    }
    if (top.bytesOnly) {
      // The parsed type decides: `-0`, `5.0` and `1e1` are not unsigned integers, so each of them
      // ends the byte form of the array, just as 256 does.
      if (value.is_number_unsigned() && value.get<std::uint64_t>() <= 255) {
        top.bytes.push_back(static_cast<std::uint8_t>(value.get<std::uint64_t>()));
        return &placeholder_;
      }
      flushBytes(top);
    }
    top.container->push_back(std::move(value));
    return &top.container->back();
  }

  bool isUniqueTopLevel(std::string_view name) const {
    return std::find(options_.uniqueTopLevelNames.begin(), options_.uniqueTopLevelNames.end(), name) !=
           options_.uniqueTopLevelNames.end();
  }

  // Runs after a closed container's frame is popped, so size 1 means the finished value is a
  // direct member of the outermost object. Closing the root itself leaves the stack empty and
  // records nothing.
  void noteValueEnd(JsonDocument& doc) {
    if (stack_.size() == 1 && stack_.back().isObject) doc.memberEnds.emplace_back(stack_.back().pendingKey, pos_);
  }

  // After a complete value inside a container: expect a separator or a close.
  std::expected<void, std::string> afterValue(JsonDocument& doc) {
    // A closing bracket completes a value in the parent too, so the loop goes on: in `[[1]]` one
    // call closes both arrays. It returns with the cursor on the next element, or past the next
    // key and its colon, or with stack_ empty once the root has closed.
    while (!stack_.empty()) {
      skipSpace();
      if (atEnd()) return failHere(eofInside());
      Frame& top = stack_.back();
      char c = peek();
      if (c == ',') {
        advance();
        skipSpace();
        if (atEnd()) return failHere(eofInside());
        if (peek() == (top.isObject ? '}' : ']')) {
          advance();
          return failHere("trailing comma");
        }
        if (top.isObject) return readKey();
        return {};
      }
      if (c == (top.isObject ? '}' : ']')) {
        advance();
        finishFrame(top);
        stack_.pop_back();
        noteValueEnd(doc);
        continue;
      }
      advance();
      return failHere(top.isObject ? "expected `,` or `}`" : "expected `,` or `]`");
    }
    return {};
  }

  std::expected<void, std::string> closeContainers(JsonDocument& doc) {
    finishFrame(stack_.back());
    stack_.pop_back();
    noteValueEnd(doc);
    return afterValue(doc);
  }

  std::expected<void, std::string> readKey() {
    skipSpace();
    if (atEnd()) return failHere("EOF while parsing an object");
    if (peek() != '"') {
      advance();
      return failHere("key must be a string");
    }
    auto key = readString();
    if (!key) return std::unexpected(key.error());
    skipSpace();
    if (atEnd()) return failHere("EOF while parsing an object");
    if (peek() != ':') {
      advance();
      return failHere("expected `:`");
    }
    advance();
    stack_.back().pendingKey = std::move(*key);
    return {};
  }

  std::expected<Json, std::string> readScalar() {
    char c = peek();
    if (c == '"') {
      auto s = readString();
      if (!s) return std::unexpected(s.error());
      return Json(std::move(*s));
    }
    if (c == '-' || (c >= '0' && c <= '9')) return readNumber();
    // The first letter picks the word and the rest has to follow. What comes after is not looked
    // at here: `truex` yields true, and the x then fails in the caller.
    for (auto [word, value] : {std::pair<std::string_view, Json>{"true", true}, {"false", false}, {"null", nullptr}}) {
      if (c == word[0]) {
        for (char expected : word) {
          if (atEnd()) return failHere("EOF while parsing a value");
          if (peek() != expected) {
            advance();
            return failHere("expected ident");
          }
          advance();
        }
        return value;
      }
    }
    advance();
    return failHere("expected value");
  }

  std::expected<Json, std::string> readNumber() {
    std::size_t start = index_;
    bool integral = true;
    if (peek() == '-') advance();
    if (atEnd()) return failHere("EOF while parsing a value");
    if (peek() == '0') {
      advance();
    } else if (peek() >= '1' && peek() <= '9') {
      while (!atEnd() && std::isdigit(static_cast<unsigned char>(peek()))) advance();
    } else {
      advance();
      return failHere("invalid number");
    }
    if (!atEnd() && peek() == '.') {
      integral = false;
      advance();
      if (atEnd() || !std::isdigit(static_cast<unsigned char>(peek()))) {
        if (!atEnd()) advance();
        return failHere("invalid number");
      }
      while (!atEnd() && std::isdigit(static_cast<unsigned char>(peek()))) advance();
    }
    if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
      integral = false;
      advance();
      if (!atEnd() && (peek() == '+' || peek() == '-')) advance();
      if (atEnd() || !std::isdigit(static_cast<unsigned char>(peek()))) {
        if (!atEnd()) advance();
        return failHere("invalid number");
      }
      while (!atEnd() && std::isdigit(static_cast<unsigned char>(peek()))) advance();
    }
    std::string_view digits = text_.substr(start, index_ - start);
    const char* first = digits.data();
    const char* last = digits.data() + digits.size();
    // The sign picks the 64-bit type, and place() relies on non-negative integers being unsigned.
    // An integer that does not fit, such as 18446744073709551616, falls through and becomes a
    // double.
    if (integral) {
      if (digits[0] == '-') {
        std::int64_t v = 0;
        if (auto r = std::from_chars(first, last, v); r.ec == std::errc() && r.ptr == last) return Json(v);
      } else {
        std::uint64_t v = 0;
        if (auto r = std::from_chars(first, last, v); r.ec == std::errc() && r.ptr == last) return Json(v);
      }
    }
    auto d = parseDouble(digits);
    if (!d || !std::isfinite(*d)) return failHere("number out of range");
    return Json(*d);
  }

  std::expected<std::string, std::string> readString() {
    advance();  // opening quote
    std::string out;
    while (true) {
      if (atEnd()) return failHere("EOF while parsing a string");
      auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        advance();
        return out;
      }
      if (c < 0x20) {
        advance();
        return failHere("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c == '\\') {
        advance();
        if (atEnd()) return failHere("EOF while parsing a string");
        char e = peek();
        advance();
        switch (e) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u': {
            auto unit = readHex4();
            if (!unit) return std::unexpected(unit.error());
            char32_t cp = *unit;
            if (cp >= 0xDC00 && cp <= 0xDFFF) return failHere("lone trailing surrogate in hex escape");
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              if (text_.substr(index_, 2) != "\\u") return failHere("lone leading surrogate in hex escape");
              advance();
              advance();
              auto low = readHex4();
              if (!low) return std::unexpected(low.error());
              if (*low < 0xDC00 || *low > 0xDFFF) return failHere("lone leading surrogate in hex escape");
              cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
            }
            appendUtf8(out, cp);
            break;
          }
          default:
            return failHere("invalid escape");
        }
        continue;
      }
      // Control characters, quotes and backslashes are handled above, so the run below has at
      // least one byte and the loop is sure to move on.
      if (c < 0x80) {
        // Copy a run of plain ASCII at once.
        std::size_t runEnd = index_;
        while (runEnd < text_.size() && isPlainStringByte(text_[runEnd])) ++runEnd;
        out.append(text_.substr(index_, runEnd - index_));
        pos_.column += runEnd - index_;
        index_ = runEnd;
        continue;
      }
      std::size_t len = utf8SequenceLength(text_.substr(index_));
      if (len == 0) {
        advance();
        return failHere("invalid UTF-8");
      }
      out.append(text_.substr(index_, len));
      index_ += len;
      // A multi-byte character counts as one column, although index_ moves by all of its bytes.
      ++pos_.column;
    }
  }

  std::expected<char32_t, std::string> readHex4() {
    char32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      if (atEnd()) return failHere("EOF while parsing a string");
      char h = peek();
      advance();
      int d = (h >= '0' && h <= '9') ? h - '0' : (h >= 'a' && h <= 'f') ? h - 'a' + 10 : (h >= 'A' && h <= 'F') ? h - 'A' + 10 : -1;
      if (d < 0) return failHere("invalid escape");
      v = v * 16 + static_cast<char32_t>(d);
    }
    return v;
  }

  std::string_view text_;
  const JsonReadOptions& options_;
  std::size_t index_ = 0;
  TextPosition pos_;
  std::vector<Frame> stack_;
  std::string error_;
  Json placeholder_;  // what place() answers for a byte kept in a frame's buffer
};

}  // namespace

std::expected<JsonDocument, std::string> readJson(std::string_view text, const JsonReadOptions& options) {
  return Reader(text, options).run();
}

namespace {
// In strict mode the serializer throws on invalid UTF-8; the exception ends here and becomes an
// error value. Indent -1 gives the compact form, and false keeps non-ASCII unescaped.
template <class J>
std::expected<std::string, std::string> dumpStrict(const J& value) {
  try {
    return value.dump(-1, ' ', false, J::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(std::string("failed to serialize value: invalid UTF-8 in a string"));
  }
}
}  // namespace

namespace {
// Compact writing that also writes byte buffers (arrays read as bytes) as arrays.
bool writeInto(std::string& out, const Json& v) {
  // Arrays and objects are walked by hand because the library's own dump() prints a binary node as
  // an object, not as an array. Recurses once per nesting level. On false, out holds a partial
  // text, which writeJson() drops.
  switch (v.type()) {
    case Json::value_t::binary:
      appendByteArray(out, v.get_binary());
      return true;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        if (!writeInto(out, e)) return false;
      }
      out += ']';
      return true;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, e] : v.items()) {
        if (!first) out += ',';
        first = false;
        auto k = dumpStrict(Json(key));
        if (!k) return false;
        out += *k;
        out += ':';
        if (!writeInto(out, e)) return false;
      }
      out += '}';
      return true;
    }
    default: {
      auto text = dumpStrict(v);
      if (!text) return false;
      out += *text;
      return true;
    }
  }
}
}  // namespace

std::expected<std::string, std::string> writeJson(const Json& value) {
  std::string out;
  if (!writeInto(out, value)) return std::unexpected(std::string("failed to serialize value: invalid UTF-8 in a string"));
  return out;
}
std::expected<std::string, std::string> writeJson(const OrderedJson& value) { return dumpStrict(value); }

namespace {

// Scanners over text the reader has accepted: they need not check it again.
std::size_t skipSpace(std::string_view t, std::size_t i) {
  while (i < t.size() && isJsonSpace(t[i])) ++i;
  return i;
}

// Returns the index just past the closing quote. Skipping whatever follows a backslash keeps `\"`
// from ending the string.
std::size_t skipString(std::string_view t, std::size_t i) {  // at the opening quote
  for (++i; i < t.size() && t[i] != '"'; ++i)
    if (t[i] == '\\') ++i;
  return i + 1;
}

std::size_t skipValue(std::string_view t, std::size_t i) {
  if (t[i] == '"') return skipString(t, i);
  if (t[i] != '{' && t[i] != '[') {
    while (i < t.size() && !isJsonSpace(t[i]) && t[i] != ',' && t[i] != '}' && t[i] != ']') ++i;
    return i;
  }
  // One counter serves both bracket kinds, as accepted text has them matched. In `{"a":["]"]}`
  // depth goes 1, 2, the quoted bracket is jumped over with its string, then 1 and 0.
  std::size_t depth = 0;
  while (i < t.size()) {
    char c = t[i];
    if (c == '"') {
      i = skipString(t, i);
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    if ((c == '}' || c == ']') && --depth == 0) return i + 1;
    ++i;
  }
  return i;
}

// The span of member `name`'s value in the object that starts at `i`.
std::optional<std::pair<std::size_t, std::size_t>> memberSpan(std::string_view t, std::size_t i,
                                                               std::string_view name) {
  if (i >= t.size() || t[i] != '{') return std::nullopt;
  std::optional<std::pair<std::size_t, std::size_t>> found;
  i = skipSpace(t, i + 1);
  while (i < t.size() && t[i] == '"') {
    std::size_t keyEnd = skipString(t, i);
    std::string_view raw = t.substr(i, keyEnd - i);
    bool match = raw.size() == name.size() + 2 && raw.substr(1, name.size()) == name;
    if (!match && raw.find('\\') != std::string_view::npos) {
      auto key = readJson(raw);  // a name written with escapes
      match = key && key->value.is_string() && key->value.get_ref<const std::string&>() == name;
    }
    i = skipSpace(t, skipSpace(t, keyEnd) + 1);  // past the colon
    std::size_t end = skipValue(t, i);
    // No early exit: a later member of the same name replaces the span, in agreement with place().
    if (match) found = std::pair{i, end};
    i = skipSpace(t, end);
    if (i < t.size() && t[i] == ',') i = skipSpace(t, i + 1);
  }
  return found;
}

}  // namespace

std::optional<std::string> compactValueAt(std::string_view text, std::span<const std::string_view> path) {
  // The span narrows one path step at a time. For `{"a": {"b": [1, 2]}}` and the path a, b it
  // covers the outer object, then a's object, then `[1, 2]`, which is copied as `[1,2]`. An empty
  // path selects the whole document.
  std::pair<std::size_t, std::size_t> span{skipSpace(text, 0), text.size()};
  if (span.first == text.size()) return std::nullopt;
  span.second = skipValue(text, span.first);
  for (std::string_view name : path) {
    auto next = memberSpan(text, span.first, name);
    if (!next) return std::nullopt;
    span = *next;
  }
  std::string out;
  out.reserve(span.second - span.first);
  for (std::size_t i = span.first; i < span.second;) {
    if (text[i] == '"') {
      std::size_t end = skipString(text, i);
      out.append(text, i, end - i);
      i = end;
    } else {
      if (!isJsonSpace(text[i])) out += text[i];
      ++i;
    }
  }
  return out;
}

std::string jsonStringLiteral(std::string_view text) {
  // Empty text passes as well and gives just two quotes. A single byte that needs escaping, or is
  // not ASCII, sends the entire text through the serializer instead.
  if (std::all_of(text.begin(), text.end(), isPlainStringByte)) {
    std::string literal = LargeBuffers::shared().string(text.size() + 2);
    literal += '"';
    literal += text;
    literal += '"';
    return literal;
  }
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {
// "0," .. "255," as text, with their lengths.
struct ByteTexts {
  // Slots are as wide as the longest entry; shorter ones end in zeros that length leaves out: 7 is
  // `7,` with length 2, 42 has length 3 and 255 has 4.
  std::array<std::array<char, 4>, 256> text{};
  std::array<std::uint8_t, 256> length{};
  constexpr ByteTexts() {
    for (int i = 0; i < 256; ++i) {
      int n = 0;
      if (i >= 100) text[i][n++] = static_cast<char>('0' + i / 100);
      if (i >= 10) text[i][n++] = static_cast<char>('0' + (i / 10) % 10);
      text[i][n++] = static_cast<char>('0' + i % 10);
      text[i][n++] = ',';
      length[i] = static_cast<std::uint8_t>(n);
    }
  }
};
constexpr ByteTexts kByteTexts;
}  // namespace

namespace {
// Writes "N," for each byte at `p` (four characters copied, fewer kept).
char* writeByteTexts(char* p, std::span<const std::uint8_t> bytes) {
  // The pointer moves only by a number's length, so the next copy overwrites the surplus. After
  // the last number up to two surplus bytes lie beyond the returned pointer, and the buffer must
  // have room for them.
  for (std::uint8_t b : bytes) {
    std::memcpy(p, kByteTexts.text[b].data(), 4);
    p += kByteTexts.length[b];
  }
  return p;
}

// room must cover the brackets and the full four bytes of the last copy; the callback's result
// then cuts the size to what was written. Text already in out stays in front of the array.
void writeByteArray(std::string& out, std::span<const std::uint8_t> bytes, std::size_t room) {
  const std::size_t start = out.size();
  reserveLarge(out, start + room);
  out.resize_and_overwrite(start + room, [&](char* buffer, std::size_t) {
    char* p = buffer + start;
    *p++ = '[';
    p = writeByteTexts(p, bytes);
    if (!bytes.empty()) --p;  // the last comma
    *p++ = ']';
    return static_cast<std::size_t>(p - buffer);
  });
}
}  // namespace

void appendByteArray(std::string& out, std::span<const std::uint8_t> bytes) {
  // Sized for the longest form ("255," per byte) without zero-filling it first.
  writeByteArray(out, bytes, 2 + bytes.size() * 4);
}

constexpr std::size_t kByteArraySpareRoom = 512;

namespace {
// The length of "N," for every byte: two characters each, one more from 10
// and one more from 100. Sixteen bytes a step where the processor has SSE2.
std::size_t byteTextsLength(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  // For 7, 42 and 255: 6 characters to begin with, plus 0, 1 and 2, make the 9 of `7,42,255,`.
  std::size_t length = 2 * n;
  std::size_t i = 0;
#if defined(__SSE2__)
  // SSE2 orders bytes only as signed, which would misplace 128-255. max(v, 10) == v holds exactly
  // for unsigned values from 10 up, and a matching lane yields -1, so subtracting it adds 1.
  const __m128i zero = _mm_setzero_si128(), ten = _mm_set1_epi8(10), hundred = _mm_set1_epi8(100);
  while (i + 16 <= n) {
    // Each lane counts at most 2 a step: 127 steps before a lane could overflow.
    const std::size_t stop = std::min(n, i + 16 * 127);
    __m128i counts = zero;
    for (; i + 16 <= stop; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i));
      counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(_mm_max_epu8(v, ten), v));      // +1 from 10
      counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(_mm_max_epu8(v, hundred), v));  // +1 from 100
    }
    // Adds up eight lanes into each 64-bit half. A half reaches at most 8 * 254 = 2032, which fits
    // its low 16 bits; word 4 is the low word of the upper half.
    const __m128i sums = _mm_sad_epu8(counts, zero);
    length += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) + static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
  }
#endif
  for (; i < n; ++i) length += (bytes[i] >= 10) + (bytes[i] >= 100);
  return length;
}
}  // namespace

void appendByteArrayExact(std::string& out, std::span<const std::uint8_t> bytes) {
  const std::size_t length = 2 + byteTextsLength(bytes);
  // Each number is copied as four bytes: room for the last one's spare three.
  const std::size_t room = length + 3;
  reserveLarge(out, out.size() + room + kByteArraySpareRoom);
  writeByteArray(out, bytes, room);
}

// Keeps a reference, so out must outlive the writer, and nothing else may append to it before
// finish(), which rewrites the last character.
ByteArrayWriter::ByteArrayWriter(std::string& out) : out_(out) { out_ += '['; }

void ByteArrayWriter::add(std::span<const std::uint8_t> bytes) {
  // An empty piece must not set any_, or finish() could overwrite the opening bracket.
  if (bytes.empty()) return;
  const std::size_t start = out_.size();
  // Asks for the worst case of four characters a byte and at least twice the old capacity, so that
  // many small pieces do not each move the text.
  if (start + bytes.size() * 4 > out_.capacity()) reserveLarge(out_, std::max(start + bytes.size() * 4, out_.capacity() * 2));
  out_.resize_and_overwrite(start + bytes.size() * 4, [&](char* buffer, std::size_t) {
    return static_cast<std::size_t>(writeByteTexts(buffer + start, bytes) - buffer);
  });
  any_ = true;
}

void ByteArrayWriter::finish() {
  // `[7,42,` becomes `[7,42]`, and with no bytes added the result is `[]`. Call it once, after the
  // last add().
  if (any_) out_.back() = ']';  // in place of the last comma
  else out_ += ']';
}

}  // namespace korvel::base
