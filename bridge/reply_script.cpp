#include "bridge/reply_script.h"

#include <algorithm>

namespace korvel::bridge {

namespace {
constexpr std::string_view kParseOpen = "JSON.parse('";
constexpr std::string_view kParseClose = "')";
}  // namespace

std::string replyScript(std::uint64_t id, std::string_view json) {
  const std::string ids = std::to_string(id);
  const std::string property = "window[\"_" + ids + "\"]";
  const std::string head = "\n    if (" + property + ") {\n      " + property + "(";
  const std::string tail = ")\n    } else {\n      console.warn(\"[KORVEL] Couldn't find callback id " + ids +
                           " in window. This happens when the app is reloaded while Korvel is running an "
                           "asynchronous operation.\")\n    }\n  ";

  bool parseForm = false;
  std::size_t escapes = 0;
  if (json.size() > kPlainReplyLimit && (json.front() == '{' || json.front() == '[')) {
    escapes = static_cast<std::size_t>(std::count_if(json.begin(), json.end(), [](char c) { return c == '\'' || c == '\\'; }));
    std::size_t parseLength = kParseOpen.size() + json.size() + escapes + kParseClose.size();
    parseForm = parseLength < kMaxParseLiteral;
  }

  std::string script;
  std::size_t argLength = parseForm ? kParseOpen.size() + json.size() + escapes + kParseClose.size() : json.size();
  script.reserve(head.size() + argLength + tail.size());
  script += head;
  if (parseForm) {
    script += kParseOpen;
    if (escapes == 0) {
      script += json;
    } else {
      for (char c : json) {
        if (c == '\'' || c == '\\') script += '\\';
        script += c;
      }
    }
    script += kParseClose;
  } else {
    script += json;
  }
  script += tail;
  return script;
}

}  // namespace korvel::bridge
