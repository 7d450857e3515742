#include "content/offline_page.h"

#include <algorithm>
#include <optional>

#include "base/json.h"
#include "base/strings.h"

namespace korvel::content {

namespace {

// A JavaScript string literal that cannot end the script element it stands in.
std::string scriptString(std::string_view text) {
  std::string literal = base::jsonStringLiteral(text);
  std::string out;
  out.reserve(literal.size());
  for (char c : literal) {
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else out += c;
  }
  return out;
}

constexpr std::string_view kStyle = R"(
:root { color-scheme: dark; }
html, body { height: 100%; margin: 0; }
body { display: flex; align-items: center; justify-content: center; background: #1b1a2e; color: #e9e7f5;
       font: 16px/1.5 Inter, "Segoe UI", Cantarell, Helvetica, Arial, sans-serif; }
main { max-width: 34em; padding: 2em; text-align: center; }
h1 { margin: 0 0 .2em; font-size: 1.6em; font-weight: 600; letter-spacing: .02em; }
h2 { margin: 0 0 1em; font-size: 1.1em; font-weight: 500; color: #c9c5e4; }
p { margin: 0 0 1.4em; color: #b3aed1; }
button { font: inherit; padding: .55em 1.6em; border: 0; border-radius: 6px; background: #6d5ce8; color: #fff;
         cursor: pointer; }
button:hover, button:focus-visible { background: #8173f0; outline: none; }
#next { margin-top: 1.2em; font-size: .9em; color: #8c87ad; min-height: 1.5em; }
)";

}  // namespace

std::string_view networkFailureText(platform::NetworkFailure why) {
  using enum platform::NetworkFailure;
  switch (why) {
    case NameNotResolved: return "The address of the service could not be found. This computer may be offline, or its network may not be able to look up names.";
    case ConnectionRefused: return "The service did not accept the connection. It may be down for a moment.";
    case ConnectionReset: return "The connection to the service was broken off.";
    case TimedOut: return "The service took too long to answer.";
    case Unreachable: return "The network the service is on cannot be reached. This computer may be offline.";
    case SecureConnection: return "A secure connection to the service could not be made, so nothing was sent.";
    case Other: break;
  }
  return "The network did not carry the request to the service.";
}

int retryDelaySeconds(int failures) {
  int n = std::clamp(failures, 1, 16);
  return std::min(300, 5 << (n - 1));
}

namespace {

// The page's frame: a heading, the reason, "Try again" (a navigation to
// `target`), and with `delaySeconds` a retry by itself after that long and
// when the system reports the network back.
std::string page(std::string_view productName, std::string_view heading, std::string_view reason,
                 std::string_view target, std::optional<int> delaySeconds) {
  std::string name = base::escapeMarkup(productName);
  std::string page;
  page += "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">";
  page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
  page += "<title>" + name + "</title><style>";
  page += kStyle;
  page += "</style></head><body><main>";
  page += "<h1>" + name + "</h1>";
  page += "<h2>" + base::escapeMarkup(heading) + "</h2>";
  page += "<p>" + base::escapeMarkup(reason) + "</p>";
  page += "<button id=\"retry\" type=\"button\" autofocus>" + std::string(kTryAgain) + "</button>";
  page += "<div id=\"next\" role=\"status\"></div></main><script>\n";
  page += "(function () {\n";
  page += "  var target = " + scriptString(target) + ";\n";
  page += "  var left = " + (delaySeconds ? std::to_string(*delaySeconds) : std::string("null")) + ";\n";
  page += R"(  var next = document.getElementById('next');
  var going = false;
  function retry() {
    if (going) return;
    going = true;
    next.textContent = 'Connecting\u2026';
    location.replace(target);
  }
  function tick() {
    if (going) return;
    if (left <= 0) return retry();
    next.textContent = 'Trying again in ' + left + (left === 1 ? ' second' : ' seconds') + '.';
    left -= 1;
    setTimeout(tick, 1000);
  }
  document.getElementById('retry').addEventListener('click', retry);
  if (left !== null) {
    window.addEventListener('online', retry);
    tick();
  }
})();
</script></body></html>)";
  return page;
}

}  // namespace

std::string offlinePage(std::string_view productName, std::string_view failedUrl, platform::NetworkFailure why,
                        int failures) {
  return page(productName, "The " + std::string(productName) + " service cannot be reached.",
              networkFailureText(why), failedUrl, retryDelaySeconds(failures));
}

std::string engineStoppedPage(std::string_view productName, std::string_view url) {
  return page(productName, engineStoppedHeading(productName), engineStoppedText(productName), url, std::nullopt);
}

std::string engineStoppedHeading(std::string_view productName) {
  return "The " + std::string(productName) + " window stopped working.";
}

std::string engineStoppedText(std::string_view productName) {
  return "The engine that shows " + std::string(productName) +
         " stopped, more than once, and was not started again. Try again to load the page anew.";
}

}  // namespace korvel::content
