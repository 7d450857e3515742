#pragma once
// "Shell": opens links with the desktop's handler, and starts the programs the
// program scope admits, feeding their input and streaming their output to the
// page. "Process": ends the program, or ends it and starts it again.

#include <array>
#include <cstddef>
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
// Each child costs three threads and a few descriptors until it has ended: a
// window may have this many at once.
inline constexpr std::size_t kMaxChildrenPerWindow = 32;
inline constexpr std::string_view kTooManyChildren = "too many running programs: a window may run 32 at once";
inline constexpr std::string_view kBatchFileRefused = "batch files are not started as programs: ";

// Whether `program` names a batch file (".bat", ".cmd", in any case), as
// Windows would read the name: a stream suffix after ":" and trailing dots
// and spaces do not count. Windows runs such a file through its command
// interpreter, which reads the whole command line by rules of its own, so
// arguments checked one by one could still run commands of the page's choice.
bool isBatchFile(std::string_view program);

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
