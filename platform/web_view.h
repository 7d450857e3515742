#pragma once
// One window's web view, as the bridge sees it. Called on the UI thread only.

#include <string>

namespace korvel::platform {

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
};

}  // namespace korvel::platform
