#pragma once
// korvel-dev, the shell for the web team: the product's descriptor with the
// start address, further listed origins and the engine's inspector taken from
// the command line, and a title that says what it is.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "descriptor/descriptor.h"

namespace korvel::app {

inline constexpr std::string_view kDeveloperUsage =
    "usage: korvel-dev [--url URL] [--allow ORIGIN]... [--inspector]\n"
    "\n"
    "Runs the Korvel shell on your own pages: the product's scopes, modules and\n"
    "page scripts, with these changes.\n"
    "  --url URL        the start address (default: the product's login page)\n"
    "  --allow ORIGIN   pages of ORIGIN (http(s)://host[:port]) may use the bridge,\n"
    "                   besides the product's own; may be given more than once\n"
    "  --inspector      the engine's inspector (right-click, Inspect Element)\n"
    "  --help           this text\n";

// What the window title gets, so that nobody takes it for the product.
inline constexpr std::string_view kDeveloperTitleSuffix = " (developer shell)";
// What the engine's data folder's name gets: the engine refuses a folder that
// another process already uses with other options, so the shell never shares
// the product's (and a developer's cookies stay out of the product's).
inline constexpr std::string_view kDeveloperDataFolderSuffix = ".dev";

struct DeveloperOptions {
  std::string url;  // empty: the product's start address
  std::vector<std::string> allow;
  bool inspector = false;
  bool help = false;
};

// Reads the arguments (without the program's name); the error says which one is wrong.
std::expected<DeveloperOptions, std::string> parseDeveloperArguments(const std::vector<std::string>& args);

// The product's descriptor with the options applied.
base::Result<descriptor::AppDescriptor> developerDescriptor(const DeveloperOptions& options);

}  // namespace korvel::app
