#pragma once
// One window's web view, as the bridge sees it. Called on the UI thread only.

#include <cstdint>
#include <functional>
#include <string>

namespace korvel::platform {

// The longest string each engine holds, in UTF-16 code units. A text's UTF-8
// byte count is never below its UTF-16 length, so a script of at most this
// many bytes always fits.
// JavaScriptCore (WebKitGTK): JSString::MaxLength, which is
// std::numeric_limits<int32_t>::max() (WebKit, Source/JavaScriptCore/runtime/JSString.h).
inline constexpr std::uint64_t kJavaScriptCoreMaxString = 2147483647;
// V8 (WebView2): v8::String::kMaxLength on 64-bit systems, (1 << 29) - 24
// (include/v8-primitive.h); one character more is a RangeError in the page.
inline constexpr std::uint64_t kV8MaxString = (std::uint64_t{1} << 29) - 24;

class WebView {
 public:
  virtual ~WebView() = default;
  // The window's label ("main").
  virtual const std::string& label() const = 0;
  // The URL of the top-level document the view shows now; while a message
  // from the page is being delivered, the URL of the document that sent it.
  virtual std::string currentUrl() const = 0;
  // Evaluates `script` in the top-level document; the result is not looked at.
  virtual void evaluateScript(std::string script) = 0;
  // The same, and `failed` runs on the UI thread when the engine reports that
  // the script could not be run at all (never when it ran, whatever it did).
  // An engine that reports no such failure evaluates it as evaluateScript does.
  virtual void evaluateReply(std::string script, std::function<void()> failed) {
    (void)failed;
    evaluateScript(std::move(script));
  }
  // The longest script, in bytes, this view's engine holds.
  virtual std::uint64_t maxScriptLength() const = 0;
};

}  // namespace korvel::platform
