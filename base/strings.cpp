/*
 * Builds edited copies of text in a single pass, leaving the input untouched.
 */
#include "base/strings.h"

namespace korvel::base {

std::string removeAll(std::string_view text, std::string_view needle) {
  // An empty needle is found at every position without advancing `from`, so the loop would never
  // end.
  if (needle.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(needle, from)) != std::string_view::npos; from = at + needle.size())
    out.append(text, from, at - from);
  out.append(text, from);
  return out;
}

std::string escapeMarkup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Output is not rescanned, so "&lt;" becomes "&amp;lt;".
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&apos;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace korvel::base
