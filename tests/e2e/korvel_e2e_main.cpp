// korvel-e2e: the shell with a test descriptor, for end-to-end tests only
// (never installed). It differs from the shipped program only in this: every
// host of the access list is "localhost", the HTTP scope also admits
// http://localhost:*/*, the identifier is com.korvel.app.e2e, the program
// scope admits "sh" and "env", and the start address is the first argument. It
// reports page-load notices and finished loads on standard output for the
// tests to follow. With a second argument, a report address, every document
// the shell shows by itself (about:blank, such as the offline page) posts its
// text and the place of its button there, since such a page calls nothing.

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/json.h"
#include "tests/e2e/e2e_platform.h"

namespace {

std::string probeScript(const std::string& reportUrl) {
  return "(function () {\n"
         "  var b = document.querySelector('button');\n"
         "  var r = b ? b.getBoundingClientRect() : null;\n"
         "  fetch(" + korvel::base::jsonStringLiteral(reportUrl) + ", { method: 'POST', body: JSON.stringify({\n"
         "    title: document.title, text: document.body ? document.body.innerText : '',\n"
         "    background: getComputedStyle(document.body).backgroundColor,\n"
         "    button: r && { x: r.left + r.width / 2, y: r.top + r.height / 2, label: b.textContent }\n"
         "  }) });\n"
         "})();";
}

}  // namespace

int main(int argc, char** argv) {
  // With KORVEL_E2E_STEPS set, each start-up step is printed as it ends
  // ("step main" first), for the start-up benchmark.
  const bool steps = std::getenv("KORVEL_E2E_STEPS") != nullptr;
  auto printStep = [](std::string_view step) {
    std::printf("step %.*s\n", static_cast<int>(step.size()), step.data());
    std::fflush(stdout);
  };
  if (steps) printStep("main");
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: korvel-e2e START_URL [REPORT_URL]\n");
    return 2;
  }
  auto literals = korvel::descriptor::productionLiterals();
  for (auto& domain : literals.accessDomains) domain = "localhost";
  literals.httpScopePatterns.push_back("http://localhost:*/*");
  literals.identifier = "com.korvel.app.e2e";
  literals.startUrl = argv[1];
  // Programs the tests start: the shell and env, any arguments.
  literals.shellScope.push_back({"sh", "sh", false, std::nullopt});
  literals.shellScope.push_back({"env", "env", false, std::nullopt});
  auto descriptor = korvel::descriptor::buildDescriptor(literals);
  if (!descriptor) return korvel::app::reportStartupFailure(descriptor.error());

  korvel::app::RunObservers observers;
  observers.onPageLoadNotice = [](const std::string& label, const std::string& url) {
    std::printf("page-load-notice %s %s\n", label.c_str(), url.c_str());
    std::fflush(stdout);
  };
  std::string reportUrl = argc == 3 ? argv[2] : "";
  observers.onLoadFinished = [reportUrl](const std::string& label, const std::string& url,
                                         korvel::platform::WebView& view) {
    std::printf("load-finished %s %s\n", label.c_str(), url.c_str());
    std::fflush(stdout);
    if (!reportUrl.empty() && url == "about:blank") view.evaluateScript(probeScript(reportUrl));
  };
  if (steps) observers.onStartupStep = printStep;
  auto platform = korvel::e2e::platform();
  if (!platform) return 101;
  return korvel::app::run(*descriptor, *platform, observers);
}
