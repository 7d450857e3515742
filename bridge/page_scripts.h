#pragma once
// The scripts every document of a window runs before its own: the post-message
// function, the window metadata and the main initialisation script. (The web
// view layer's own script, which defines window.ipc, comes first and is the
// backend's.)

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvel::bridge {

struct PageScriptOptions {
  bool freezePrototype = false;
  bool withGlobalApi = true;
  std::string pattern = "brownfield";
  std::vector<std::string> windowLabels;  // every window at creation, the new one included
  std::string currentLabel;
  std::string dispatchName;  // the event dispatch function's global
  std::string registryName;  // the listener registry's global
};

// Replaces each /*@NAME@*/ token of `text` in one pass; inserted text is not scanned again.
std::string fillTemplate(std::string_view text, const std::vector<std::pair<std::string_view, std::string>>& values);

// The embedded script called `name`; empty when there is none.
std::string_view pageScript(std::string_view name);

// Scripts 2 to 4, in order.
std::vector<std::string> buildPageScripts(const PageScriptOptions& options);

// Evaluated in every remaining window when window `label` is destroyed.
std::string metadataRemovalScript(std::string_view label);

}  // namespace korvel::bridge
