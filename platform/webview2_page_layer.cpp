#include "platform/webview2_page_layer.h"

namespace korvel::platform {

std::string_view webView2LayerScript() {
  return R"((function () {
  var webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  var post = webview.postMessage.bind(webview);
  Object.defineProperty(window, 'ipc', { value: Object.freeze({
    postMessage: function (s) { post(s); }
  }) });
  window.addEventListener('mousedown', function (e) {
    if (e.buttons === 1) window.ipc.postMessage('__WEBVIEW_LEFT_MOUSE_DOWN__');
  });
  window.addEventListener('mousemove', function () { window.ipc.postMessage('__WEBVIEW_MOUSE_MOVE__'); });
})();
)";
}

// A block, not a function: the scripts' own `var` declarations and
// window-level definitions stay the document's, as when they run unguarded.
std::string topFrameOnly(std::string_view script) {
  std::string out = "if (window === window.top) {\n";
  out += script;
  out += "\n}\n";
  return out;
}

std::vector<std::string> webView2DocumentScripts(const std::vector<std::string>& pageScripts) {
  std::vector<std::string> out;
  out.reserve(pageScripts.size() + 1);
  out.push_back(topFrameOnly(webView2LayerScript()));
  for (const auto& script : pageScripts) out.push_back(topFrameOnly(script));
  return out;
}

}  // namespace korvel::platform
