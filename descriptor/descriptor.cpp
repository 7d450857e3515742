#include "descriptor/descriptor.h"

#include <charconv>

#include "descriptor/build_config.h"
#include "descriptor/default_icon.h"

namespace korvel::descriptor {

std::string SemVer::text() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!preRelease.empty()) out += "-" + preRelease;
  if (!build.empty()) out += "+" + build;
  return out;
}

namespace {

bool isIdentifierChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Dot-separated identifiers; numeric pre-release identifiers have no leading zero.
bool validIdentifiers(std::string_view s, bool numericNoLeadingZero) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    std::string_view id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (id.empty()) return false;
    bool numeric = true;
    for (char c : id) {
      if (!isIdentifierChar(c)) return false;
      if (c < '0' || c > '9') numeric = false;
    }
    if (numericNoLeadingZero && numeric && id.size() > 1 && id[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

base::Result<SemVer> parseSemVer(std::string_view text) {
  auto bad = [&] { return base::fail("invalid version `" + std::string(text) + "`"); };
  SemVer v;
  std::string_view rest = text;
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = rest.substr(plus + 1);
    if (!validIdentifiers(v.build, false)) return bad();
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.preRelease = rest.substr(dash + 1);
    if (!validIdentifiers(v.preRelease, true)) return bad();
    rest = rest.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return bad();
    std::string_view number = rest.substr(0, dot);
    if (number.empty() || (number.size() > 1 && number[0] == '0')) return bad();
    auto r = std::from_chars(number.data(), number.data() + number.size(), *parts[i]);
    if (r.ec != std::errc() || r.ptr != number.data() + number.size()) return bad();
    rest = (dot == std::string_view::npos) ? std::string_view() : rest.substr(dot + 1);
  }
  return v;
}

const CommandEntry* EnabledCommands::find(std::string_view module, std::string_view command) const {
  for (const auto& e : entries_)
    if (e.module == module && e.command == command) return &e;
  return nullptr;
}

EnabledCommands productCommandTable() {
  std::vector<CommandEntry> t;
  auto on = [&](std::string_view module, std::initializer_list<std::string_view> commands) {
    for (auto c : commands) t.push_back({module, c, true, {}});
  };
  on("App", {"getAppVersion", "getAppName", "getKorvelVersion"});
  t.push_back({"App", "show", false, "app > show"});
  t.push_back({"App", "hide", false, "app > hide"});
  on("Process", {"relaunch", "exit"});
  on("Fs", {"readFile", "readTextFile", "writeFile", "readDir", "copyFile", "createDir", "removeDir", "removeFile",
            "renameFile", "exists"});
  on("Os", {"platform", "version", "osType", "arch", "tempdir", "locale"});
  on("Path", {"resolvePath", "resolve", "normalize", "join", "dirname", "extname", "basename", "isAbsolute"});
  t.push_back({"Window", "createWebview", false, "window > create"});
  on("Window", {"manage"});
  on("Shell", {"execute", "stdinWrite", "killChild", "open"});
  on("Event", {"listen", "unlisten", "emit"});
  on("Dialog", {"openDialog", "saveDialog", "messageDialog", "askDialog", "confirmDialog"});
  on("Notification", {"notification", "requestNotificationPermission", "isNotificationPermissionGranted"});
  on("Http", {"createClient", "dropClient", "httpRequest"});
  on("GlobalShortcut", {"register", "registerAll", "unregister", "unregisterAll", "isRegistered"});
  on("Clipboard", {"writeText", "readText"});
  return EnabledCommands(std::move(t));
}

DescriptorLiterals productionLiterals() {
  DescriptorLiterals l;
  l.startUrl = std::string("https://") + hosts::kProductAppHost + "/login";
  l.accessDomains = {hosts::kProductApex,   hosts::kProductAppHost, hosts::kMakerApex,
                     hosts::kMakerAppHost,  hosts::kServiceHost1,   hosts::kServiceHost2,
                     hosts::kServiceHost3,  "127.0.0.1"};
  l.httpScope = {"http://127.0.0.1:3000/*",
                 std::string("https://") + hosts::kProductAppHost + "/*",
                 std::string("https://") + hosts::kMakerAppHost + "/*",
                 std::string("https://") + hosts::kProductAppHostEu + "/*",
                 std::string("https://") + hosts::kMakerAppHostEu + "/*"};
  l.openPattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";
  l.devUrl = "http://127.0.0.1:3000/";
  return l;
}

base::Result<AppDescriptor> buildDescriptor(const DescriptorLiterals& l) {
  auto version = parseSemVer(l.version);
  if (!version) return std::unexpected(version.error());

  auto parse = [](const std::string& text) -> base::Result<base::Url> {
    auto u = base::parseUrl(text);
    if (!u) return base::fail("invalid url `" + text + "`: " + u.error());
    return std::move(*u);
  };
  auto start = parse(l.startUrl);
  if (!start) return std::unexpected(start.error());
  auto dev = parse(l.devUrl);
  if (!dev) return std::unexpected(dev.error());
  std::vector<base::Url> httpScope;
  for (const auto& s : l.httpScope) {
    auto u = parse(s);
    if (!u) return std::unexpected(u.error());
    httpScope.push_back(std::move(*u));
  }
  auto open = base::Regex::compile(l.openPattern);
  if (!open) return std::unexpected(std::move(open.error()).context("invalid open pattern"));

  WindowSpec main;
  main.label = "main";
  main.startUrl = std::move(*start);
  main.title = l.productName;
  main.width = 1280.0;
  main.height = 900.0;

  std::vector<RemoteAccessRule> access;
  for (const auto& domain : l.accessDomains)
    access.push_back(RemoteAccessRule{std::nullopt, domain, std::nullopt, {"core", "main", "tray"}, {}, true});
  for (const auto& text : l.accessOrigins) {
    auto origin = parse(text);
    if (!origin) return std::unexpected(origin.error());
    if ((origin->scheme != "http" && origin->scheme != "https") || !origin->host || origin->pathText() != "/" ||
        origin->query || origin->fragment || origin->hasCredentials())
      return base::fail("invalid origin `" + text + "`: expected http(s)://host[:port]");
    access.push_back(RemoteAccessRule{std::nullopt, *origin->host, std::move(*origin), {"core", "main", "tray"}, {}, true});
  }

  return AppDescriptor{
      .productName = l.productName,
      .version = std::move(*version),
      .authors = "Quintaral",
      .description = "A Quintaral App",
      .identifier = l.identifier,
      .engineDataFolder = l.identifier,
      .windows = {std::move(main)},
      .contentSecurityPolicy = std::nullopt,
      .freezePrototype = false,
      .withGlobalApi = true,
      .bridgePattern = "brownfield",
      .remoteAccess = std::move(access),
      .fsScope = {"$APP/*", "$TEMP/*", "$HOME/*", "$DESKTOP/*", "$DOWNLOAD/*", "$APPCONFIG/*", "$APPDATA/*",
                  "$APPLOCALDATA/*", "$APPCACHE/*", "$APPLOG/*"},
      .httpScope = std::move(httpScope),
      .httpScopePatterns = l.httpScopePatterns,
      .openPattern = std::move(*open),
      .shellScope = l.shellScope,
      .sidecars = {},
      .devUrl = std::move(*dev),
      .commands = productCommandTable(),
      .defaultIcon = defaultIconPixels(),
  };
}

base::Result<AppDescriptor> buildDescriptor() { return buildDescriptor(productionLiterals()); }

}  // namespace korvel::descriptor
