#include "app/developer_shell.h"

namespace korvel::app {

std::expected<DeveloperOptions, std::string> parseDeveloperArguments(const std::vector<std::string>& args) {
  DeveloperOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // "--name value" or "--name=value" for the options that take a value.
    auto value = [&](std::string_view name) -> std::expected<std::string, std::string> {
      if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=')
        return std::string(arg.substr(name.size() + 1));
      if (i + 1 >= args.size()) return std::unexpected("`" + std::string(name) + "` needs a value");
      return args[++i];
    };
    auto named = [&](std::string_view name) { return arg == name || (arg.starts_with(name) && arg[name.size()] == '='); };
    if (named("--url")) {
      auto url = value("--url");
      if (!url) return std::unexpected(url.error());
      options.url = std::move(*url);
    } else if (named("--allow")) {
      auto origin = value("--allow");
      if (!origin) return std::unexpected(origin.error());
      options.allow.push_back(std::move(*origin));
    } else if (arg == "--inspector") {
      options.inspector = true;
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else {
      return std::unexpected("unknown argument `" + std::string(arg) + "`");
    }
  }
  return options;
}

base::Result<descriptor::AppDescriptor> developerDescriptor(const DeveloperOptions& options) {
  auto literals = descriptor::productionLiterals();
  if (!options.url.empty()) literals.startUrl = options.url;
  literals.accessOrigins = options.allow;
  auto d = descriptor::buildDescriptor(literals);
  if (!d) return d;
  d->engineDataFolder += kDeveloperDataFolderSuffix;
  for (auto& window : d->windows) {
    window.title += kDeveloperTitleSuffix;
    window.developerTools = options.inspector;
  }
  return d;
}

}  // namespace korvel::app
