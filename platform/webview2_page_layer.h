#pragma once
// What the WebView2 view puts before and around the page scripts. Portable
// text, so that the script tests run it in a JavaScript engine on every system.
//
// A WebView2 page has `window.chrome.webview` (postMessage, addEventListener,
// removeEventListener) and nothing else; the engine runs document scripts in
// child frames too. The layer script gives the top-level document the same
// `window.ipc` the GTK layer gives it, and every script is guarded so that it
// takes effect in the top-level document only.

#include <string>
#include <string_view>
#include <vector>

namespace korvel::platform {

// Defines a frozen `window.ipc` posting strings through the engine's channel,
// and the mouse messages the shell's edge-resizing reads.
std::string_view webView2LayerScript();

// `script` run in the top-level document only.
std::string topFrameOnly(std::string_view script);

// The layer script, then `pageScripts`, each guarded, in order.
std::vector<std::string> webView2DocumentScripts(const std::vector<std::string>& pageScripts);

}  // namespace korvel::platform
