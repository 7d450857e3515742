#include "bridge/reply_script.h"

#include <algorithm>
#include <cstring>

namespace korvel::bridge {

namespace {
constexpr std::string_view kParseOpen = "JSON.parse('";
constexpr std::string_view kParseClose = "')";

// Walks the positions of "'" and backslash in order. Each character's next
// position is searched with memchr (far faster than a per-character loop on
// texts of many megabytes) and only again once it has been passed.
class EscapeScanner {
 public:
  explicit EscapeScanner(std::string_view s) : s_(s), quote_(find('\'', 0)), slash_(find('\\', 0)) {}
  // The next position, or npos.
  std::size_t next() {
    std::size_t at = std::min(quote_, slash_);
    if (at == std::string_view::npos) return at;
    if (at == quote_) quote_ = find('\'', at + 1);
    else slash_ = find('\\', at + 1);
    return at;
  }

 private:
  std::size_t find(char c, std::size_t from) const {
    if (from >= s_.size()) return std::string_view::npos;
    const void* p = std::memchr(s_.data() + from, c, s_.size() - from);
    return p ? static_cast<std::size_t>(static_cast<const char*>(p) - s_.data()) : std::string_view::npos;
  }
  std::string_view s_;
  std::size_t quote_, slash_;
};

std::size_t countEscapes(std::string_view s) {
  std::size_t n = 0;
  for (EscapeScanner scan(s); scan.next() != std::string_view::npos;) ++n;
  return n;
}
}  // namespace

namespace {

struct Frame {
  std::string head, tail;
};

Frame frameFor(std::uint64_t id) {
  const std::string ids = std::to_string(id);
  const std::string property = "window[\"_" + ids + "\"]";
  return {"\n    if (" + property + ") {\n      " + property + "(",
          ")\n    } else {\n      console.warn(\"[KORVEL] Couldn't find callback id " + ids +
              " in window. This happens when the app is reloaded while Korvel is running an "
              "asynchronous operation.\")\n    }\n  "};
}

}  // namespace

std::string replyScript(std::uint64_t id, std::string&& json, std::size_t maxParseLiteral) {
  return replyScript(id, JsonText(std::move(json)), maxParseLiteral);
}

std::string replyScript(std::uint64_t id, JsonText&& result, std::size_t maxParseLiteral) {
  std::string& text = result.text;
  const std::size_t room = std::min(result.headRoom, text.size());
  const std::string_view json(text.data() + room, text.size() - room);
  const bool large = json.size() > kPlainReplyLimit && (json.front() == '{' || json.front() == '[');
  if (!large || (!result.noEscapes && countEscapes(json) != 0)) {
    std::string script = replyScript(id, json, maxParseLiteral);
    base::recycle(std::move(text));
    return script;
  }
  const bool parseForm = kParseOpen.size() + json.size() + kParseClose.size() < maxParseLiteral;
  auto [head, tail] = frameFor(id);
  if (parseForm) {
    head += kParseOpen;
    tail.insert(0, kParseClose);
  }
  if (head.size() <= room) {
    // The opening goes into the room before the value; spaces before it stay.
    std::memcpy(text.data() + room - head.size(), head.data(), head.size());
  } else {
    text.reserve(text.size() - room + head.size() + tail.size());
    text.replace(0, room, head);
  }
  text += tail;
  return std::move(text);
}

bool hasNoEscapes(std::string_view json) { return countEscapes(json) == 0; }

std::string replyScript(std::uint64_t id, std::string_view json, std::size_t maxParseLiteral) {
  auto [head, tail] = frameFor(id);

  bool parseForm = false;
  std::size_t escapes = 0;
  if (json.size() > kPlainReplyLimit && (json.front() == '{' || json.front() == '[')) {
    escapes = countEscapes(json);
    std::size_t parseLength = kParseOpen.size() + json.size() + escapes + kParseClose.size();
    parseForm = parseLength < maxParseLiteral;
  }

  std::size_t argLength = parseForm ? kParseOpen.size() + json.size() + escapes + kParseClose.size() : json.size();
  std::string script = base::LargeBuffers::shared().string(head.size() + argLength + tail.size());
  script += head;
  if (parseForm) {
    script += kParseOpen;
    std::size_t from = 0;
    EscapeScanner scan(json);
    for (std::size_t at = scan.next(); at != std::string_view::npos; at = scan.next()) {
      script.append(json, from, at - from);
      script += '\\';
      script += json[at];
      from = at + 1;
    }
    script.append(json, from);
    script += kParseClose;
  } else {
    script += json;
  }
  script += tail;
  return script;
}

}  // namespace korvel::bridge
