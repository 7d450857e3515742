#pragma once
// The dialogs of the "Dialog" module, worked out from a request before any
// window system is involved: which file dialog, in which folder, with which
// name, types and caption; which message box, with which icon and buttons,
// and which closing button means yes. The window system only shows them.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/reader.h"
#include "platform/dialogs.h"

namespace korvel::commands::dialog {

using platform::ButtonSet;
using platform::FileDialogMode;
using platform::FileDialogPlan;
using platform::FileType;
using platform::MessageBoxPlan;
using platform::MessageButton;
using platform::MessageKind;

struct Filter {
  std::string name;
  std::vector<std::string> extensions;  // without dot or wildcard: "png"
};

struct OpenOptions {
  std::optional<std::string> title;
  std::vector<Filter> filters;
  bool multiple = false;
  bool directory = false;
  std::optional<std::string> defaultPath;
  bool recursive = false;
};

struct SaveOptions {
  std::optional<std::string> title;
  std::vector<Filter> filters;
  std::optional<std::string> defaultPath;
};

base::ReadResult<OpenOptions> readOpenOptions(const base::Json& value);
base::ReadResult<SaveOptions> readSaveOptions(const base::Json& value);

// Whether something other than a file (a folder) exists at a path.
using IsNonFile = std::function<bool(std::string_view path)>;

FileDialogPlan planOpen(const OpenOptions& options, const IsNonFile& isNonFile);
FileDialogPlan planSave(const SaveOptions& options, const IsNonFile& isNonFile);

// "warning" and "error" in any case; everything else, and no type, is Info.
MessageKind messageKindOf(const std::optional<std::string>& type);

enum class MessageCommand { Message, Ask, Confirm };

// `labels`: `buttonLabel` (one) for a message, `buttonLabels` (two) otherwise;
// none when the request had no label field.
MessageBoxPlan planMessageBox(MessageCommand command, std::string message, std::optional<std::string> title,
                              const std::optional<std::string>& type, std::optional<std::vector<std::string>> labels,
                              std::string_view productName);

// The answer of a box closed with `buttonId`: true for OK, Yes and the first
// labelled button; false for anything else, a cancel by the close box included.
bool answerOf(int buttonId);

}  // namespace korvel::commands::dialog
