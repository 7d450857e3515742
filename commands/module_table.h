#pragma once
// The handlers of the built-in command modules, one per module.

#include "descriptor/descriptor.h"
#include "bridge/command_module.h"
#include "commands/child_process.h"
#include "platform/clipboard.h"
#include "platform/file_system.h"
#include "platform/hot_keys.h"
#include "platform/http_transport.h"
#include "platform/known_folders.h"
#include "platform/processes.h"
#include "platform/shell_open.h"
#include "platform/toasts.h"
#include "platform/main_thread.h"
#include "platform/window_system.h"
#include "scope/fs_scope.h"
#include "scope/shell_scope.h"
#include "scope/url_scope.h"

namespace korvel::commands {

// What modules use beyond the descriptor; a module whose service is missing is left out.
struct ModuleServices {
  std::shared_ptr<const platform::KnownFolders> knownFolders;
  std::shared_ptr<scope::FsScope> fsScope;
  std::shared_ptr<const platform::FileSystem> fileSystem;
  std::shared_ptr<bridge::ModuleHandler> eventModule;  // from the application's event channel
  std::shared_ptr<const scope::UrlScope> urlScope;
  std::shared_ptr<platform::HttpTransport> httpTransport;
  platform::TaskRunner* worker = nullptr;  // the pool commands run on; must outlive the table
  // "Shell", "Process" and "Notification".
  std::shared_ptr<const scope::ShellScope> shellScope = nullptr;
  std::shared_ptr<const platform::ShellOpen> shellOpen = nullptr;
  std::shared_ptr<const platform::Processes> processes = nullptr;
  std::shared_ptr<ChildRegistry> childRegistry = nullptr;  // the application stops every child through it
  std::shared_ptr<platform::Toasts> toasts = nullptr;
  platform::MainThread* mainThread = nullptr;  // the UI thread; must outlive the table
  platform::WindowSystem* windowSystem = nullptr;  // UI thread only; must outlive the table
  // The open window with this label, or null (UI thread only).
  std::function<std::shared_ptr<platform::NativeWindow>(std::string_view label)> findWindow;
  std::shared_ptr<platform::HotKeys> hotKeys;      // "GlobalShortcut", with mainThread
  std::shared_ptr<platform::Clipboard> clipboard;  // "Clipboard", with mainThread
};

bridge::ModuleTable makeModuleTable(const descriptor::AppDescriptor& descriptor, ModuleServices services = {});

}  // namespace korvel::commands
