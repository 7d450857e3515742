/*
 * Compiles a pattern once with ICU and runs each match on a private clone of it. Pattern and input
 * are read as UTF-8 through UText views, without a UTF-16 copy made here. An ICU failure during a
 * match is reported as "no match", while one during compilation becomes an error result.
 */
#include "base/regex.h"

#include <unicode/uregex.h>
#include <unicode/utext.h>

namespace korvel::base {

void Regex::Deleter::operator()(URegularExpression* r) const { uregex_close(r); }

Result<Regex> Regex::compile(std::string_view pattern) {
  UErrorCode status = U_ZERO_ERROR;
  UText text = UTEXT_INITIALIZER;
  utext_openUTF8(&text, pattern.data(), static_cast<int64_t>(pattern.size()), &status);
  UParseError where{};
  URegularExpression* re = uregex_openUText(&text, 0, &where, &status);
  utext_close(&text);
  if (U_FAILURE(status) || !re) {
    if (re) uregex_close(re);
    return fail("regex parse error: " + std::string(u_errorName(status)) + " at offset " + std::to_string(where.offset));
  }
  return Regex(std::string(pattern), std::shared_ptr<URegularExpression>(re, Deleter{}));
}

namespace {
// ICU calls do nothing once `status` holds a failure, so the steps run in a row and one test
// afterwards covers them all. It is tested again after `run`, since matching itself can fail.
template <class F>
bool withClone(URegularExpression* compiled, std::string_view input, F&& run) {
  UErrorCode status = U_ZERO_ERROR;
  URegularExpression* re = uregex_clone(compiled, &status);
  if (U_FAILURE(status)) return false;
  UText text = UTEXT_INITIALIZER;
  utext_openUTF8(&text, input.data(), static_cast<int64_t>(input.size()), &status);
  uregex_setUText(re, &text, &status);
  bool found = U_SUCCESS(status) && run(re, status) && U_SUCCESS(status);
  utext_close(&text);
  uregex_close(re);
  return found;
}
}  // namespace

// The pattern must cover all of the input: `b+` is found in "abb" by search(), but does not match
// it whole.
bool Regex::matchesWhole(std::string_view input) const {
  return withClone(compiled_.get(), input, [](URegularExpression* re, UErrorCode& status) {
    return uregex_matches(re, 0, &status) != 0;
  });
}

bool Regex::search(std::string_view input) const {
  // A compiled expression holds match state, so each search works on a clone.
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<URegularExpression, Deleter> re(uregex_clone(compiled_.get(), &status));
  if (U_FAILURE(status)) return false;
  UText text = UTEXT_INITIALIZER;
  utext_openUTF8(&text, input.data(), static_cast<int64_t>(input.size()), &status);
  uregex_setUText(re.get(), &text, &status);
  bool found = U_SUCCESS(status) && uregex_find(re.get(), 0, &status) && U_SUCCESS(status);
  utext_close(&text);
  return found;
}

}  // namespace korvel::base
