#include "bridge/page_scripts.h"

#include "base/json.h"
#include "bridge/page_script_sources.h"

namespace korvel::bridge {

std::string fillTemplate(std::string_view text, const std::vector<std::pair<std::string_view, std::string>>& values) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (true) {
    std::size_t open = text.find("/*@", at);
    if (open == std::string_view::npos) break;
    std::size_t close = text.find("@*/", open + 3);
    if (close == std::string_view::npos) break;
    std::string_view name = text.substr(open + 3, close - open - 3);
    out.append(text.substr(at, open - at));
    bool known = false;
    for (const auto& [key, value] : values) {
      if (key == name) {
        out += value;
        known = true;
        break;
      }
    }
    if (!known) out.append(text.substr(open, close + 3 - open));
    at = close + 3;
  }
  out.append(text.substr(at));
  return out;
}

std::string_view pageScript(std::string_view name) {
  for (const auto& s : pageScriptSources())
    if (s.name == name) return s.text;
  return {};
}

namespace {

std::string apiPart() {
  std::string namespaces;
  for (const auto& s : pageScriptSources())
    if (s.name.starts_with("api/")) namespaces += s.text;
  return fillTemplate(pageScript("api.js"), {{"NAMESPACES", namespaces}});
}

}  // namespace

std::vector<std::string> buildPageScripts(const PageScriptOptions& o) {
  std::vector<std::string> scripts;
  scripts.emplace_back(pageScript("post_message.js"));

  base::Json labels = base::Json::array();
  for (const auto& l : o.windowLabels) labels.push_back(l);
  scripts.push_back("Object.defineProperty(window, '__KORVEL_METADATA__', { value: { __windows: " +
                    *base::writeJson(labels) + ".map(function (label) { return { label: label }; }), " +
                    "__currentWindow: { label: " + base::jsonStringLiteral(o.currentLabel) + " } } });\n");

  base::Json pattern = {{"pattern", o.pattern}};
  scripts.push_back(fillTemplate(
      pageScript("main.js"),
      {{"FREEZE", o.freezePrototype ? "Object.freeze(Object.prototype)" : ""},
       {"SHORTCUTS", ""},
       {"PATTERN", fillTemplate(pageScript("pattern.js"), {{"PATTERN_VALUE", *base::writeJson(pattern)}})},
       {"IPC", std::string(pageScript("ipc.js"))},
       {"API", o.withGlobalApi ? apiPart() : ""},
       {"LISTEN", ""},
       {"CORE", std::string(pageScript("core.js"))},
       {"EVENT", fillTemplate(pageScript("event_dispatch.js"),
                              {{"DISPATCH_NAME", o.dispatchName}, {"REGISTRY_NAME", o.registryName}})},
       {"PLUGINS", ""}}));
  return scripts;
}

std::string metadataRemovalScript(std::string_view label) {
  return "(function () {\n  var metadata = window.__KORVEL_METADATA__;\n  if (metadata) {\n"
         "    metadata.__windows = metadata.__windows.filter(function (w) { return w.label !== " +
         base::jsonStringLiteral(label) + "; });\n  }\n})();";
}

}  // namespace korvel::bridge
