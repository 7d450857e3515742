#include "commands/module_table.h"

#include "commands/app_os.h"
#include "commands/clipboard.h"
#include "commands/dialog.h"
#include "commands/fs.h"
#include "commands/global_shortcut.h"
#include "commands/http.h"
#include "commands/notification.h"
#include "commands/path.h"
#include "commands/shell.h"
#include "commands/window.h"

namespace korvel::commands {

bridge::ModuleTable makeModuleTable(const descriptor::AppDescriptor& descriptor, ModuleServices services) {
  using M = bridge::CommandModule;
  bridge::ModuleTable table{};
  table[static_cast<std::size_t>(M::App)] = makeAppModule(descriptor);
  table[static_cast<std::size_t>(M::Os)] = makeOsModule(descriptor);
  table[static_cast<std::size_t>(M::Window)] = makeWindowModule(descriptor, services);
  table[static_cast<std::size_t>(M::Dialog)] = makeDialogModule(descriptor, services);
  table[static_cast<std::size_t>(M::Event)] = std::move(services.eventModule);
  if (services.knownFolders) table[static_cast<std::size_t>(M::Path)] = makePathModule(descriptor, services.knownFolders);
  if (services.knownFolders && services.fsScope && services.fileSystem)
    table[static_cast<std::size_t>(M::Fs)] =
        makeFsModule(descriptor, {services.fsScope, services.fileSystem, services.knownFolders});
  if (services.urlScope && services.httpTransport)
    table[static_cast<std::size_t>(M::Http)] = makeHttpModule(
        descriptor, {services.urlScope, services.fsScope, services.fileSystem, services.httpTransport, services.worker});
  if (services.shellScope)
    table[static_cast<std::size_t>(M::Shell)] =
        makeShellModule(descriptor, {services.shellScope, services.shellOpen, services.processes,
                                     services.childRegistry, services.knownFolders, services.worker});
  if (services.processes)  // it ends the process: only where there is one to end
    table[static_cast<std::size_t>(M::Process)] =
        makeProcessModule(descriptor, {services.processes, services.childRegistry, services.knownFolders});
  if (services.knownFolders)
    table[static_cast<std::size_t>(M::Notification)] =
        makeNotificationModule(descriptor, {services.toasts, services.knownFolders, services.worker});
  if (services.mainThread && services.hotKeys)
    table[static_cast<std::size_t>(M::GlobalShortcut)] =
        makeGlobalShortcutModule(descriptor, *services.mainThread, std::move(services.hotKeys));
  if (services.mainThread && services.clipboard)
    table[static_cast<std::size_t>(M::Clipboard)] =
        makeClipboardModule(descriptor, *services.mainThread, std::move(services.clipboard));
  return table;
}

}  // namespace korvel::commands
