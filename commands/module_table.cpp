#include "commands/module_table.h"

#include "commands/app_os.h"
#include "commands/window.h"

namespace korvel::commands {

bridge::ModuleTable makeModuleTable(const app::AppDescriptor& descriptor,
                                    std::shared_ptr<bridge::ModuleHandler> eventModule) {
  using M = bridge::CommandModule;
  bridge::ModuleTable table{};
  table[static_cast<std::size_t>(M::App)] = makeAppModule(descriptor);
  table[static_cast<std::size_t>(M::Os)] = makeOsModule(descriptor);
  table[static_cast<std::size_t>(M::Window)] = makeWindowModule(descriptor);
  table[static_cast<std::size_t>(M::Event)] = std::move(eventModule);
  return table;
}

}  // namespace korvel::commands
