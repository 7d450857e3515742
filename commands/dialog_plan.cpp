#include "commands/dialog_plan.h"

#include "base/utf.h"
#include "base/windows_path.h"

namespace korvel::commands::dialog {

namespace wp = base::winpath;
using platform::kAllowMultiSelect;
using platform::kCancelButton;
using platform::kNoButton;
using platform::kOkButton;
using platform::kPickFolders;
using platform::kYesButton;

namespace {

// A field with a default: absent gives the default, but null is a wrong type.
template <class T, class F>
base::ReadResult<T> defaulted(const base::Json& object, std::string_view name, F&& read, T fallback) {
  const base::Json* m = base::member(object, name);
  if (!m) return fallback;
  return read(*m);
}

base::ReadResult<Filter> readFilter(const base::Json& v) {
  if (auto ok = base::expectObject(v, "struct DialogFilter"); !ok) return std::unexpected(ok.error());
  auto name = base::requiredField(v, "name", base::readString);
  if (!name) return std::unexpected(name.error());
  auto extensions = base::requiredField(v, "extensions", base::readStringList);
  if (!extensions) return std::unexpected(extensions.error());
  return Filter{std::move(*name), std::move(*extensions)};
}

base::ReadResult<std::vector<Filter>> readFilters(const base::Json& v) {
  if (!v.is_array()) return std::unexpected(base::invalidType(v, "a sequence"));
  std::vector<Filter> out;
  for (const auto& item : v) {
    auto f = readFilter(item);
    if (!f) return std::unexpected(f.error());
    out.push_back(std::move(*f));
  }
  return out;
}

// The fields the two option records share.
template <class Options>
base::ReadResult<void> readCommon(const base::Json& v, Options& out) {
  auto title = base::optionalField(v, "title", base::readString);
  if (!title) return std::unexpected(title.error());
  out.title = std::move(*title);
  auto filters = defaulted(v, "filters", readFilters, std::vector<Filter>{});
  if (!filters) return std::unexpected(filters.error());
  out.filters = std::move(*filters);
  auto defaultPath = base::optionalField(v, "defaultPath", base::readString);
  if (!defaultPath) return std::unexpected(defaultPath.error());
  out.defaultPath = std::move(*defaultPath);
  return {};
}

// Whether a path may be looked at before the user acts: a path on a drive, or a
// bare name. A share ("\\host@SSL\s\x", "\\?\UNC\host\s") would make the system
// contact its host with the user's credentials, and a device ("\\.\pipe\x",
// "C:\x\COM1", "\??\UNC\...") is no folder to start in.
bool mayBeLookedAt(std::string_view path) {
  auto separator = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() >= 4 && separator(path[0]) && path[1] == '?' && path[2] == '?' && separator(path[3])) return false;
  const wp::Parsed parsed = wp::parse(path);
  if (parsed.prefix != wp::PrefixKind::None && parsed.prefix != wp::PrefixKind::Disk &&
      parsed.prefix != wp::PrefixKind::VerbatimDisk)
    return false;
  for (const auto& c : parsed.components)
    if (c.kind == wp::ComponentKind::Normal && wp::isReservedDeviceName(path.substr(c.begin, c.end - c.begin)))
      return false;
  return true;
}

// Start folder and proposed name from the default path; the dialog's own
// start when the path is not one to look at.
void placeFromDefaultPath(FileDialogPlan& plan, const std::optional<std::string>& defaultPath,
                          const IsNonFile& isNonFile) {
  if (!defaultPath || !mayBeLookedAt(*defaultPath)) return;
  const std::string& path = *defaultPath;
  std::optional<std::string> folder;
  if (isNonFile(path)) {
    folder = path;
  } else {
    auto parent = wp::parent(path);
    auto name = wp::fileName(path);
    if (parent && name) {
      plan.fileName = std::string(*name);
      if (!parent->empty()) folder = std::string(*parent);
    } else {
      folder = path;
    }
  }
  if (folder) {
    constexpr std::string_view kVerbatim = "\\\\?\\";
    if (folder->starts_with(kVerbatim)) folder->erase(0, kVerbatim.size());
    plan.startFolder = std::move(*folder);
  }
}

void applyFilters(FileDialogPlan& plan, const std::vector<Filter>& filters) {
  if (!filters.empty() && !filters.front().extensions.empty())
    plan.defaultExtension = filters.front().extensions.front();
  for (const auto& f : filters) {
    FileType type{f.name, {}, f.extensions};
    for (std::size_t i = 0; i < f.extensions.size(); ++i) {
      if (i) type.pattern += ';';
      type.pattern += "*." + f.extensions[i];
    }
    plan.fileTypes.push_back(std::move(type));
  }
}

}  // namespace

base::ReadResult<OpenOptions> readOpenOptions(const base::Json& v) {
  if (auto ok = base::expectObject(v, "struct OpenDialogOptions"); !ok) return std::unexpected(ok.error());
  OpenOptions out;
  if (auto ok = readCommon(v, out); !ok) return std::unexpected(ok.error());
  auto multiple = defaulted(v, "multiple", base::readBool, false);
  if (!multiple) return std::unexpected(multiple.error());
  auto directory = defaulted(v, "directory", base::readBool, false);
  if (!directory) return std::unexpected(directory.error());
  auto recursive = defaulted(v, "recursive", base::readBool, false);
  if (!recursive) return std::unexpected(recursive.error());
  out.multiple = *multiple;
  out.directory = *directory;
  out.recursive = *recursive;
  return out;
}

base::ReadResult<SaveOptions> readSaveOptions(const base::Json& v) {
  if (auto ok = base::expectObject(v, "struct SaveDialogOptions"); !ok) return std::unexpected(ok.error());
  SaveOptions out;
  if (auto ok = readCommon(v, out); !ok) return std::unexpected(ok.error());
  return out;
}

FileDialogPlan planOpen(const OpenOptions& o, const IsNonFile& isNonFile) {
  FileDialogPlan plan;
  plan.caption = o.title;
  placeFromDefaultPath(plan, o.defaultPath, isNonFile);
  if (o.directory) {
    plan.mode = o.multiple ? FileDialogMode::OpenFolders : FileDialogMode::OpenFolder;
    plan.options = o.multiple ? (kPickFolders | kAllowMultiSelect) : kPickFolders;
    plan.fileName.reset();  // a folder dialog proposes no name and shows no types
    return plan;
  }
  plan.mode = o.multiple ? FileDialogMode::OpenFiles : FileDialogMode::OpenFile;
  if (o.multiple) plan.options = kAllowMultiSelect;
  applyFilters(plan, o.filters);
  return plan;
}

FileDialogPlan planSave(const SaveOptions& o, const IsNonFile& isNonFile) {
  FileDialogPlan plan;
  plan.mode = FileDialogMode::Save;
  plan.caption = o.title;
  placeFromDefaultPath(plan, o.defaultPath, isNonFile);
  applyFilters(plan, o.filters);
  return plan;
}

MessageKind messageKindOf(const std::optional<std::string>& type) {
  if (!type) return MessageKind::Info;
  std::string lower = base::asciiLowercase(*type);
  if (lower == "warning") return MessageKind::Warning;
  if (lower == "error") return MessageKind::Error;
  return MessageKind::Info;
}

MessageBoxPlan planMessageBox(MessageCommand command, std::string message, std::optional<std::string> title,
                              const std::optional<std::string>& type, std::optional<std::vector<std::string>> labels,
                              std::string_view productName) {
  MessageBoxPlan plan;
  plan.caption = title ? std::move(*title) : std::string(productName);
  plan.text = std::move(message);
  plan.kind = messageKindOf(type);
  if (labels) {
    plan.set = command == MessageCommand::Message ? ButtonSet::OkLabelled : ButtonSet::OkCancelLabelled;
    for (std::size_t i = 0; i < labels->size(); ++i)
      plan.customButtons.push_back({1000 + static_cast<int>(i), std::move((*labels)[i])});
    return plan;
  }
  switch (command) {
    case MessageCommand::Message:
      plan.set = ButtonSet::Ok;
      plan.commonButtons = kOkButton;
      break;
    case MessageCommand::Ask:
      plan.set = ButtonSet::YesNo;
      plan.commonButtons = kYesButton | kNoButton;
      break;
    case MessageCommand::Confirm:
      plan.set = ButtonSet::OkCancel;
      plan.commonButtons = kOkButton | kCancelButton;
      break;
  }
  return plan;
}

bool answerOf(int buttonId) { return buttonId == 1 || buttonId == 6 || buttonId == 1000; }

}  // namespace korvel::commands::dialog
