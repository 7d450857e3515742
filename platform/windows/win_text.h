#pragma once
// Text and errors at the Win32 boundary: the program's UTF-8 against the
// system's UTF-16, and system errors in the program's one form.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvel::platform::windows_backend {

// UTF-8 to UTF-16. Ill-formed UTF-8 gives nothing: a path that is not text
// names no file.
std::optional<std::wstring> toWide(std::string_view text);
// UTF-16 to UTF-8; nothing for an unpaired surrogate.
std::optional<std::string> fromWide(std::wstring_view text);
// UTF-16 to UTF-8, an unpaired surrogate replaced by U+FFFD.
std::string fromWideLossy(std::wstring_view text);

// The system's conversions take a length that fits an int: a longer text is
// converted in parts of at most this many units, each cut at a character's
// start. The forms with `partUnits` (at least 4) exist for tests of the cutting.
inline constexpr std::size_t kConversionPart = std::size_t{1} << 30;
std::optional<std::wstring> toWide(std::string_view text, std::size_t partUnits);
std::string fromWideLossy(std::wstring_view text, std::size_t partUnits);
// A system name (which may hold an unpaired surrogate) in UTF-8, or, where it
// holds one, in the generalised form that encodes the surrogate as its own
// three bytes: nothing is lost, and the layers above see text that is not
// valid UTF-8.
std::string fromWideGeneralized(std::wstring_view name);

// The system's message for `code`, without its trailing line break.
std::string systemMessage(DWORD code);
// "{system text} (os error {code})".
base::Error systemError(DWORD code);
// systemError(GetLastError()).
base::Error lastError();
// A failed COM call: the system's text and the HRESULT in hexadecimal, as the cause of `what`.
base::Error hresultError(HRESULT hr, std::string_view what);

// Closes a kernel handle once.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& o) noexcept : h_(o.release()) {}
  Handle& operator=(Handle&& o) noexcept {
    reset(o.release());
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) {
    if (h_) CloseHandle(h_);
    h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace korvel::platform::windows_backend
