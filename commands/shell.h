#pragma once
// "Shell": opens links with the desktop's handler, and starts the programs the
// program scope admits, feeding their input and streaming their output to the
// page. "Process": ends the program, or ends it and starts it again.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "descriptor/descriptor.h"
#include "bridge/command_module.h"
#include "commands/child_process.h"
#include "platform/known_folders.h"
#include "platform/processes.h"
#include "platform/shell_open.h"
#include "platform/task_runner.h"
#include "scope/shell_scope.h"

namespace korvel::commands {

inline constexpr std::string_view kShellError = "shell error: ";
inline constexpr std::string_view kFailedToOpen = "failed to open: ";
inline constexpr std::string_view kShellIoError = "Scoped shell IO error: ";
inline constexpr std::string_view kPathHasNul = platform::kPathHasNul;
// The name of the descriptor's list of side programs, as refusals show it.
inline constexpr std::string_view kSidecarListName = "sidecars";

// The names "open" accepts in `with` (after lower-casing), and the program
// each one names.
struct OpenWithProgram {
  std::string_view name;
  std::string_view program;
};
inline constexpr std::array<OpenWithProgram, 12> kOpenWithPrograms = {{
    {"open", "open"},
    {"start", "start"},
    {"xdg-open", "xdg-open"},
    {"gio", "gio"},
    {"gnome-open", "gnome-open"},
    {"kde-open", "kde-open"},
    {"wslview", "wslview"},
    {"firefox", "firefox"},
    {"chrome", "google-chrome"},
    {"google chrome", "google-chrome"},
    {"chromium", "chromium"},
    {"safari", "safari"},
}};

// The program for a `with` value, or "unknown program name: {with}".
base::Result<std::string> openWithProgram(std::string_view with);

// "sidecar not configured under `sidecars`: {program}"
std::string sidecarNotConfigured(std::string_view program);

using platform::ShellExecuteArgs;
using platform::shellExecuteArgs;

struct ShellServices {
  std::shared_ptr<const scope::ShellScope> scope;  // required
  std::shared_ptr<const platform::ShellOpen> opener;
  std::shared_ptr<const platform::Processes> processes;
  std::shared_ptr<ChildRegistry> registry;
  std::shared_ptr<const platform::KnownFolders> knownFolders;  // where side programs live
  platform::TaskRunner* worker = nullptr;  // relays children's events; must outlive the module's children
};

std::shared_ptr<bridge::ModuleHandler> makeShellModule(const descriptor::AppDescriptor& descriptor, ShellServices services);

struct ProcessServices {
  std::shared_ptr<const platform::Processes> processes;
  std::shared_ptr<ChildRegistry> registry;
  std::shared_ptr<const platform::KnownFolders> knownFolders;
};

std::shared_ptr<bridge::ModuleHandler> makeProcessModule(const descriptor::AppDescriptor& descriptor, ProcessServices services);

}  // namespace korvel::commands
