#pragma once
// A compiled regular expression (ICU, Unicode classes: \w follows UTS #18).

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

struct URegularExpression;

namespace korvel::base {

class Regex {
 public:
  // Compiles `pattern`; the error holds ICU's reason and the offset.
  static Result<Regex> compile(std::string_view pattern);

  // Whether the expression matches anywhere in `text` (anchors in the pattern apply).
  // Safe to call from several threads at once.
  bool search(std::string_view text) const;
  // Whether the expression matches the whole of `text`.
  bool matchesWhole(std::string_view text) const;

  const std::string& pattern() const { return pattern_; }

 private:
  struct Deleter {
    void operator()(URegularExpression* r) const;
  };
  Regex(std::string pattern, std::shared_ptr<URegularExpression> compiled)
      : pattern_(std::move(pattern)), compiled_(std::move(compiled)) {}
  std::string pattern_;
  std::shared_ptr<URegularExpression> compiled_;  // never used to match directly: cloned per search
};

}  // namespace korvel::base
