#include "scope/base_directory.h"

#include <array>

#include "base/windows_path.h"

namespace korvel::scope {

namespace {

using B = BaseDirectory;
constexpr std::array<BaseDirectoryInfo, 25> kDirectories = {{
    {B::Audio, "Audio", "$AUDIO"},           {B::Cache, "Cache", "$CACHE"},
    {B::Config, "Config", "$CONFIG"},        {B::Data, "Data", "$DATA"},
    {B::LocalData, "LocalData", "$LOCALDATA"}, {B::Desktop, "Desktop", "$DESKTOP"},
    {B::Document, "Document", "$DOCUMENT"},  {B::Download, "Download", "$DOWNLOAD"},
    {B::Executable, "Executable", "$EXE"},   {B::Font, "Font", "$FONT"},
    {B::Home, "Home", "$HOME"},              {B::Picture, "Picture", "$PICTURE"},
    {B::Public, "Public", "$PUBLIC"},        {B::Runtime, "Runtime", "$RUNTIME"},
    {B::Template, "Template", "$TEMPLATE"},  {B::Video, "Video", "$VIDEO"},
    {B::Resource, "Resource", "$RESOURCE"},  {B::App, "App", "$APP"},
    {B::Log, "Log", "$LOG"},                 {B::Temp, "Temp", "$TEMP"},
    {B::AppConfig, "AppConfig", "$APPCONFIG"}, {B::AppData, "AppData", "$APPDATA"},
    {B::AppLocalData, "AppLocalData", "$APPLOCALDATA"}, {B::AppCache, "AppCache", "$APPCACHE"},
    {B::AppLog, "AppLog", "$APPLOG"},
}};

std::string expectedNumbers() {
  std::string out = "one of: ";
  for (int i = 1; i <= 25; ++i) out += std::to_string(i) + (i < 25 ? ", " : "");
  return out;
}

}  // namespace

std::span<const BaseDirectoryInfo> baseDirectories() { return kDirectories; }

const BaseDirectoryInfo& info(BaseDirectory dir) { return kDirectories[static_cast<std::size_t>(dir) - 1]; }

base::ReadResult<BaseDirectory> readBaseDirectory(const base::Json& value) {
  auto n = base::readU16(value);
  if (!n) return std::unexpected(n.error());
  if (*n < 1 || *n > 25) return std::unexpected(base::invalidValue(std::to_string(*n), expectedNumbers()));
  return static_cast<BaseDirectory>(*n);
}

std::optional<std::string> baseDirectoryFolder(BaseDirectory dir, const platform::KnownFolders& folders,
                                               std::string_view identifier) {
  using platform::KnownFolder;
  auto known = [&](KnownFolder f) { return folders.knownFolder(f); };
  auto app = [&](KnownFolder f, bool logs) -> std::optional<std::string> {
    auto base = folders.knownFolder(f);
    if (!base) return std::nullopt;
    std::string path = base::winpath::join(*base, identifier);
    return logs ? base::winpath::join(path, "logs") : path;
  };
  switch (dir) {
    case B::Audio: return known(KnownFolder::Music);
    case B::Cache: return known(KnownFolder::LocalAppData);
    case B::Config: return known(KnownFolder::RoamingAppData);
    case B::Data: return known(KnownFolder::RoamingAppData);
    case B::LocalData: return known(KnownFolder::LocalAppData);
    case B::Desktop: return known(KnownFolder::Desktop);
    case B::Document: return known(KnownFolder::Documents);
    case B::Download: return known(KnownFolder::Downloads);
    case B::Home: return known(KnownFolder::Profile);
    case B::Picture: return known(KnownFolder::Pictures);
    case B::Public: return known(KnownFolder::Public);
    case B::Template: return known(KnownFolder::Templates);
    case B::Video: return known(KnownFolder::Videos);
    case B::Resource: {
      auto exe = folders.executablePath();
      if (!exe) return std::nullopt;
      auto parent = base::winpath::parent(*exe);
      if (!parent) return std::nullopt;
      return std::string(*parent);
    }
    case B::App:
    case B::AppConfig:
    case B::AppData: return app(KnownFolder::RoamingAppData, false);
    case B::Log:
    case B::AppLog: return app(KnownFolder::RoamingAppData, true);
    case B::AppLocalData:
    case B::AppCache: return app(KnownFolder::LocalAppData, false);
    case B::Temp: {
      auto temp = folders.tempPath();
      if (!temp) return std::nullopt;
      return *temp;
    }
    case B::Executable:
    case B::Font:
    case B::Runtime: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace korvel::scope
