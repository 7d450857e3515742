#pragma once
// The dialogs a window shows, as plans worked out beforehand from a page's
// request: everything the system's file dialog or message box is given.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvel::platform {

enum class FileDialogMode { OpenFile, OpenFiles, OpenFolder, OpenFolders, Save };

// The dialog's option bits that a mode sets (the Windows file dialog's FOS_* word).
inline constexpr std::uint32_t kAllowMultiSelect = 0x200;
inline constexpr std::uint32_t kPickFolders = 0x20;

struct FileType {
  std::string name;
  std::string pattern;  // "*.png;*.jpg"
  std::vector<std::string> extensions;
};

struct FileDialogPlan {
  FileDialogMode mode = FileDialogMode::OpenFile;
  // Replaces the dialog's own option bits; none leaves them as they are.
  std::optional<std::uint32_t> options;
  std::optional<std::string> caption;
  // Windows syntax, without a "\\?\" prefix. A folder the system cannot find
  // is dropped when the dialog opens, without an error.
  std::optional<std::string> startFolder;
  std::optional<std::string> fileName;  // the proposed name
  std::vector<FileType> fileTypes;      // in order; the first is selected
  // Appended by the dialog to a typed name that has no extension.
  std::optional<std::string> defaultExtension;

  bool picksFolders() const { return mode == FileDialogMode::OpenFolder || mode == FileDialogMode::OpenFolders; }
  bool picksSeveral() const { return mode == FileDialogMode::OpenFiles || mode == FileDialogMode::OpenFolders; }
};

enum class MessageKind { Info, Warning, Error };
enum class ButtonSet { Ok, OkCancel, YesNo, OkLabelled, OkCancelLabelled };

struct MessageButton {
  int id;  // 1 OK, 2 Cancel, 6 Yes, 7 No; 1000 and 1001 for labelled buttons
  std::string label;
};

// The task dialog's common-button bits (TDCBF_*).
inline constexpr std::uint32_t kOkButton = 0x1, kYesButton = 0x2, kNoButton = 0x4, kCancelButton = 0x8;
// Closing by the close box, Escape or Alt+F4 counts as cancel (TDF_ALLOW_DIALOG_CANCELLATION).
inline constexpr std::uint32_t kAllowCancellation = 0x0008;

struct MessageBoxPlan {
  std::string caption;
  std::string text;
  MessageKind kind = MessageKind::Info;
  ButtonSet set = ButtonSet::Ok;
  std::uint32_t commonButtons = 0;           // TDCBF_* bits
  std::vector<MessageButton> customButtons;  // in order, ids from 1000
  std::uint32_t flags = kAllowCancellation;

  // Every button in the order shown, the first being the default: the common
  // ones with their ids and English labels, or the custom ones.
  std::vector<MessageButton> buttons() const;
};

}  // namespace korvel::platform
