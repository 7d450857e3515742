#include "base/error.h"

namespace korvel::base {

std::string Error::text() const {
  std::string out;
  for (const auto& part : chain_) {
    if (!out.empty() || &part != &chain_.front()) out += ": ";
    out += part;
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
