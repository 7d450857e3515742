// Prints, as a JSON array, the page scripts a window "main" gets, with the
// event globals named "dispatch-fn" and "registry-obj". Script tests run them.
// With --webview2: as the WebView2 view installs them (its layer script
// first, each guarded for the top-level document).

#include <iostream>
#include <string_view>

#include "base/json.h"
#include "bridge/page_scripts.h"
#include "platform/webview2_page_layer.h"

int main(int argc, char** argv) {
  auto scripts = korvel::bridge::buildPageScripts({.windowLabels = {"main"},
                                                   .currentLabel = "main",
                                                   .dispatchName = "dispatch-fn",
                                                   .registryName = "registry-obj"});
  if (argc == 2 && std::string_view(argv[1]) == "--webview2")
    scripts = korvel::platform::webView2DocumentScripts(scripts);
  korvel::base::Json out = korvel::base::Json::array();
  for (const auto& s : scripts) out.push_back(s);
  std::cout << out.dump();
  return 0;
}
