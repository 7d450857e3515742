#include "commands/app_os.h"

#include <array>

#include "base/utf.h"
#include "bridge/bridge_error.h"
#include "platform/os_info.h"

namespace korvel::commands {

using bridge::CommandOutcome;
using bridge::CommandTask;

std::optional<std::string> refusalFor(const descriptor::AppDescriptor& descriptor, std::string_view module,
                                      std::string_view command) {
  const descriptor::CommandEntry* entry = descriptor.commands.find(module, command);
  if (entry && !entry->enabled) return bridge::apiNotAllowlisted(entry->refusedLabel);
  return std::nullopt;
}

namespace {

CommandTask constant(std::string json) {
  return [json = std::move(json)]() -> CommandOutcome { return std::string(json); };
}

class AppModule final : public bridge::ModuleHandler {
 public:
  explicit AppModule(const descriptor::AppDescriptor& d) : descriptor_(d) {}

  base::ReadResult<CommandTask> read(base::Json& message, const bridge::CallContext&) override {
    static constexpr std::array<std::string_view, 5> kCommands = {"getAppVersion", "getAppName", "getKorvelVersion",
                                                                  "show", "hide"};
    auto tag = base::readTag(message, "cmd", kCommands);
    if (!tag) return std::unexpected(tag.error());
    if (auto refusal = refusalFor(descriptor_, "App", kCommands[*tag])) return std::unexpected(*refusal);
    switch (*tag) {
      case 0: return constant(base::jsonStringLiteral(descriptor_.version.text()));
      case 1: return constant(base::jsonStringLiteral(descriptor_.productName));
      case 2: return constant(base::jsonStringLiteral(kFrameworkVersion));
      default: return std::unexpected(std::string(bridge::kNotImplemented));
    }
  }

 private:
  const descriptor::AppDescriptor& descriptor_;
};

class OsModule final : public bridge::ModuleHandler {
 public:
  explicit OsModule(const descriptor::AppDescriptor& d) : descriptor_(d) {}

  base::ReadResult<CommandTask> read(base::Json& message, const bridge::CallContext&) override {
    static constexpr std::array<std::string_view, 6> kCommands = {"platform", "version", "osType",
                                                                  "arch",     "tempdir", "locale"};
    auto tag = base::readTag(message, "cmd", kCommands);
    if (!tag) return std::unexpected(tag.error());
    if (auto refusal = refusalFor(descriptor_, "Os", kCommands[*tag])) return std::unexpected(*refusal);
    switch (*tag) {
      case 0: return [] { return CommandOutcome(base::jsonStringLiteral(platform::osInfo().platform)); };
      case 1: return [] { return CommandOutcome(base::jsonStringLiteral(platform::osVersion())); };
      case 2: return [] { return CommandOutcome(base::jsonStringLiteral(platform::osInfo().osType)); };
      case 3: return [] { return CommandOutcome(base::jsonStringLiteral(platform::osInfo().arch)); };
      case 4:
        return []() -> CommandOutcome {
          auto dir = platform::tempDir();
          if (!dir) return std::unexpected(dir.error());
          if (!base::isValidUtf8(*dir)) return base::fail(std::string(kInvalidUtf8Path));
          return base::jsonStringLiteral(*dir);
        };
      default:
        return []() -> CommandOutcome {
          auto locale = platform::userLocale();
          return locale ? base::jsonStringLiteral(*locale) : std::string(bridge::kNullJson);
        };
    }
  }

 private:
  const descriptor::AppDescriptor& descriptor_;
};

}  // namespace

std::shared_ptr<bridge::ModuleHandler> makeAppModule(const descriptor::AppDescriptor& d) {
  return std::make_shared<AppModule>(d);
}
std::shared_ptr<bridge::ModuleHandler> makeOsModule(const descriptor::AppDescriptor& d) {
  return std::make_shared<OsModule>(d);
}

}  // namespace korvel::commands
