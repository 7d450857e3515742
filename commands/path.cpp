#include "commands/path.h"

#include <array>

#include "base/strings.h"
#include "base/utf.h"
#include "base/windows_path.h"
#include "commands/app_os.h"
#include "scope/base_directory.h"

namespace korvel::commands {

namespace wp = base::winpath;
using bridge::CommandOutcome;
using bridge::CommandTask;

namespace {

base::Error pathError(std::string_view message) { return base::Error(std::string(kPathErrorPrefix) + std::string(message)); }

CommandOutcome pathResult(const std::string& path) {
  if (!base::isValidUtf8(path)) return base::fail(std::string(kInvalidUtf8Path));
  return base::jsonStringLiteral(path);
}

CommandOutcome stringResult(std::string_view s) { return base::jsonStringLiteral(s); }

class PathModule final : public bridge::ModuleHandler {
 public:
  PathModule(const descriptor::AppDescriptor& d, std::shared_ptr<const platform::KnownFolders> folders)
      : descriptor_(d), folders_(std::move(folders)) {}

  base::ReadResult<CommandTask> read(base::Json& m, const bridge::CallContext&) override {
    static constexpr std::array<std::string_view, 8> kCommands = {
        "resolvePath", "resolve", "normalize", "join", "dirname", "extname", "basename", "isAbsolute"};
    auto tag = base::readTag(m, "cmd", kCommands);
    if (!tag) return std::unexpected(tag.error());
    if (auto refusal = refusalFor(descriptor_, "Path", kCommands[*tag])) return std::unexpected(*refusal);

    if (*tag == 1 || *tag == 3) {
      auto paths = base::requiredField(m, "paths", base::readStringList);
      if (!paths) return std::unexpected(paths.error());
      if (*tag == 1) return [this, paths = *paths] { return resolve(paths); };
      return [paths = *paths] { return join(paths); };
    }
    auto path = base::requiredField(m, "path", base::readString);
    if (!path) return std::unexpected(path.error());
    switch (*tag) {
      case 0: {
        auto dir = base::optionalField(m, "directory", scope::readBaseDirectory);
        if (!dir) return std::unexpected(dir.error());
        return [this, path = *path, dir = *dir] { return resolvePath(path, dir); };
      }
      case 2: return [path = *path] { return normalize(path); };
      case 4:
        return [path = *path]() -> CommandOutcome {
          auto parent = wp::parent(path);
          if (!parent) return std::unexpected(pathError("Couldn't get the parent directory"));
          return pathResult(std::string(*parent));
        };
      case 5:
        return [path = *path]() -> CommandOutcome {
          auto ext = wp::extension(path);
          if (!ext) return std::unexpected(pathError("Couldn't get the extension of the file"));
          return stringResult(*ext);
        };
      case 6: {
        auto ext = base::optionalField(m, "ext", base::readString);
        if (!ext) return std::unexpected(ext.error());
        return [path = *path, ext = *ext]() -> CommandOutcome {
          auto name = wp::fileName(path);
          if (!name) return std::unexpected(pathError("Couldn't get the basename"));
          return stringResult(ext ? base::removeAll(*name, *ext) : std::string(*name));
        };
      }
      default: return [path = *path] { return CommandOutcome(std::string(wp::isAbsolute(path) ? "true" : "false")); };
    }
  }

 private:
  CommandOutcome resolvePath(const std::string& path, std::optional<scope::BaseDirectory> dir) const {
    if (!dir) return pathResult(path);
    auto resolved = resolveUnderBase(path, *dir, *folders_, descriptor_.identifier);
    if (!resolved) return std::unexpected(pathError("unable to determine base dir path"));
    return pathResult(*resolved);
  }

  CommandOutcome resolve(const std::vector<std::string>& paths) const {
    auto cwd = folders_->currentDirectory();
    if (!cwd) return std::unexpected(cwd.error());
    std::string result = *cwd;
    for (const auto& p : paths) result = wp::join(result, p);
    return pathResult(wp::normalize(result, wp::Normalization::A));
  }

  static CommandOutcome normalize(const std::string& path) {
    std::string result = wp::normalize(path, wp::Normalization::B);
    if (result.empty() && (path == ".." || path == ".")) return stringResult(path);
    if (!path.empty() && wp::isSeparator(path.back())) result += '\\';
    return stringResult(base::toUtf8Lossy(result));
  }

  static CommandOutcome join(const std::vector<std::string>& paths) {
    std::string joined;
    for (const auto& p : paths) {
      joined += p;
      if (p.empty() || !wp::isSeparator(p.back())) joined += '\\';
    }
    std::string result = wp::normalize(joined, wp::Normalization::B);
    return stringResult(base::toUtf8Lossy(result.empty() ? "." : result));
  }

  const descriptor::AppDescriptor& descriptor_;
  std::shared_ptr<const platform::KnownFolders> folders_;
};

}  // namespace

std::string resourceRelative(std::string_view path) {
  wp::Parsed parsed = wp::parse(path);
  std::string out;
  auto add = [&](std::string_view part) {
    if (!out.empty()) out += '\\';
    out += part;
  };
  for (const auto& c : parsed.components) {
    switch (c.kind) {
      case wp::ComponentKind::Prefix:
      case wp::ComponentKind::CurDir: break;
      case wp::ComponentKind::RootDir: add("_root_"); break;
      case wp::ComponentKind::ParentDir: add("_up_"); break;
      case wp::ComponentKind::Normal: add(path.substr(c.begin, c.end - c.begin)); break;
    }
  }
  return out;
}

std::optional<std::string> resolveUnderBase(std::string_view path, scope::BaseDirectory dir,
                                            const platform::KnownFolders& folders, std::string_view identifier) {
  auto folder = scope::baseDirectoryFolder(dir, folders, identifier);
  if (!folder) return std::nullopt;
  if (dir == scope::BaseDirectory::Resource) return wp::join(*folder, resourceRelative(path));
  return wp::join(*folder, path);
}

std::shared_ptr<bridge::ModuleHandler> makePathModule(const descriptor::AppDescriptor& d,
                                                      std::shared_ptr<const platform::KnownFolders> folders) {
  return std::make_shared<PathModule>(d, std::move(folders));
}

}  // namespace korvel::commands
