#pragma once
// The compiled-in record that makes this program the Korvel client: identity,
// the window, the bridge's access list, the scopes and the enabled commands.
// Built once at start-up and read-only afterwards.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/regex.h"
#include "base/url.h"

namespace korvel::descriptor {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string preRelease;  // without "-"
  std::string build;       // without "+"
  std::string text() const;
};

// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]" (Semantic Versioning 2.0.0).
base::Result<SemVer> parseSemVer(std::string_view text);

enum class Theme { Light, Dark };

struct WindowSpec {
  std::string label;
  base::Url startUrl;
  std::string title;
  double width = 0, height = 0;  // inner size, logical pixels
  std::optional<double> x, y;
  std::optional<double> minWidth, minHeight, maxWidth, maxHeight;
  bool center = true;
  bool resizable = true;
  bool maximizable = true, minimizable = true, closable = true;
  bool fullscreen = false;
  bool focus = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool alwaysOnTop = false;
  bool contentProtected = false;
  bool skipTaskbar = false;
  Theme theme = Theme::Dark;
  bool fileDropEnabled = false;
  std::optional<std::string> userAgent;
  std::optional<std::string> additionalBrowserArgs;
  bool developerTools = false;  // the engine's inspector (never in the product)
};

struct RemoteAccessRule {
  std::optional<std::string> scheme;
  std::string domain;
  // When set, the rule admits exactly this origin (scheme, host of any kind,
  // port) and `scheme` and `domain` are not looked at.
  std::optional<base::Url> origin;
  std::vector<std::string> windowLabels;
  std::vector<std::string> pluginNames;
  bool builtinApiAllowed = false;
};

// One row of the enabled-command table. A disabled command exists only as a
// name and is refused with `refusedLabel` before its arguments are read.
struct CommandEntry {
  std::string_view module;
  std::string_view command;
  bool enabled;
  std::string_view refusedLabel;
};

class EnabledCommands {
 public:
  explicit EnabledCommands(std::vector<CommandEntry> entries) : entries_(std::move(entries)) {}
  const CommandEntry* find(std::string_view module, std::string_view command) const;
  const std::vector<CommandEntry>& entries() const { return entries_; }

 private:
  std::vector<CommandEntry> entries_;
};

// One argument rule of a program entry: a fixed text, or a value the page
// gives that must match `validator`.
struct ShellArgument {
  std::string fixed;
  std::optional<std::string> validator;
};

struct ShellProgram {
  std::string name;
  std::string command;  // may begin with a folder variable ("$APPDATA/tool")
  bool sidecar = false;
  std::optional<std::vector<ShellArgument>> args;  // absent: any arguments pass as given
};

inline constexpr int kIconSize = 32;
using IconPixels = std::array<std::uint8_t, kIconSize * kIconSize * 4>;  // RGBA

struct AppDescriptor {
  // Identity
  std::string productName;
  SemVer version;
  std::string authors;
  std::string description;
  std::string identifier;
  // The name of the web engine's data folder (cookies, storage, caches) under
  // the user's local data folder: the identifier, unless a program of the
  // same product runs the engine with other options beside it.
  std::string engineDataFolder;

  std::vector<WindowSpec> windows;

  // Bridge and page settings
  std::optional<std::string> contentSecurityPolicy;
  bool freezePrototype = false;
  bool withGlobalApi = true;
  std::string bridgePattern;  // "brownfield"
  std::vector<RemoteAccessRule> remoteAccess;

  // Scopes
  std::vector<std::string> fsScope;
  std::vector<base::Url> httpScope;
  std::vector<std::string> httpScopePatterns;  // further patterns kept as written (wildcard ports)
  base::Regex openPattern;
  std::vector<ShellProgram> shellScope;
  std::vector<std::string> sidecars;

  // Local content
  base::Url devUrl;

  EnabledCommands commands;
  IconPixels defaultIcon;
};

// The literal texts a descriptor is built from. Production values come from
// productionLiterals(); tests pass their own.
struct DescriptorLiterals {
  std::string productName = "Korvel";
  std::string version = "3.0.1";
  std::string identifier = "com.korvel.app";
  std::string startUrl;
  std::vector<std::string> accessDomains;
  std::vector<std::string> accessOrigins;  // exact origins ("http://localhost:5173"), for developers
  std::vector<std::string> httpScope;
  std::vector<std::string> httpScopePatterns;
  std::string openPattern;
  std::string devUrl;
  std::vector<ShellProgram> shellScope;
};

DescriptorLiterals productionLiterals();

// Builds the descriptor; fails only when a literal (version, URL, open pattern)
// does not parse, which start-up treats as fatal.
base::Result<AppDescriptor> buildDescriptor(const DescriptorLiterals& literals);
base::Result<AppDescriptor> buildDescriptor();

// The enabled-command table of this product.
EnabledCommands productCommandTable();

}  // namespace korvel::descriptor
