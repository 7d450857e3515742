// Prints, as a JSON array, the page scripts a window "main" gets, with the
// event globals named "dispatch-fn" and "registry-obj". Script tests run them.

#include <iostream>

#include "base/json.h"
#include "bridge/page_scripts.h"

int main() {
  auto scripts = korvel::bridge::buildPageScripts({.windowLabels = {"main"},
                                                   .currentLabel = "main",
                                                   .dispatchName = "dispatch-fn",
                                                   .registryName = "registry-obj"});
  korvel::base::Json out = korvel::base::Json::array();
  for (const auto& s : scripts) out.push_back(s);
  std::cout << out.dump();
  return 0;
}
