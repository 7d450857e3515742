/*
 * Joins the messages of an Error, which its constructors start with at least one entry, and builds
 * the Error for OS failures.
 */
#include "base/error.h"

namespace korvel::base {

std::string Error::text() const {
  std::string out = chain_.front();
  for (std::size_t i = 1; i < chain_.size(); ++i) {
    out += ": ";
    out += chain_[i];
  }
  return out;
}

Error osError(std::string_view systemText, long long code) {
  std::string text(systemText);
  text += " (os error ";
  text += std::to_string(code);
  text += ')';
  return Error(std::move(text));
}

}  // namespace korvel::base
