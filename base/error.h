#pragma once
// Errors are values: an Error carries its own message and the chain of causes
// that led to it. A page sees Error::text(): the messages joined by ": ".

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvel::base {

class Error {
 public:
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }

  // An error whose underlying cause is `cause`.
  Error(std::string message, Error cause) : chain_(std::move(cause.chain_)) {
    chain_.insert(chain_.begin(), std::move(message));
  }

  const std::string& message() const { return chain_.front(); }

  // The causes, outermost first, without this error's own message.
  std::vector<std::string> causes() const { return {chain_.begin() + 1, chain_.end()}; }

  // The page-facing text: own message, then each cause, joined by ": ".
  std::string text() const;

  // Wraps this error as the cause of a new one with `message`.
  Error context(std::string message) && { return Error(std::move(message), std::move(*this)); }

 private:
  std::vector<std::string> chain_;  // [own message, cause, cause of cause, ...]
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }

// "{system text} (os error {code})", the one form every OS failure takes.
Error osError(std::string_view systemText, long long code);

}  // namespace korvel::base
