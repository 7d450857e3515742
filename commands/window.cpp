#include "commands/window.h"

#include "bridge/bridge_error.h"
#include "commands/app_os.h"

namespace korvel::commands {

namespace {

class WindowModule final : public bridge::ModuleHandler {
 public:
  explicit WindowModule(const app::AppDescriptor& d) : descriptor_(d) {}

  base::ReadResult<bridge::CommandTask> read(base::Json& message, const bridge::CallContext&) override {
    static constexpr std::array<std::string_view, 2> kCommands = {"createWebview", "manage"};
    auto tag = base::readTag(message, "cmd", kCommands);
    if (!tag) return std::unexpected(tag.error());
    if (auto refusal = refusalFor(descriptor_, "Window", kCommands[*tag])) return std::unexpected(*refusal);

    auto data = base::requiredField(message, "data", [](const base::Json& v) -> base::ReadResult<const base::Json*> {
      if (auto ok = base::expectObject(v, "struct WindowManagerData"); !ok) return std::unexpected(ok.error());
      return &v;
    });
    if (!data) return std::unexpected(data.error());
    auto operation = base::requiredField(**data, "cmd", [](const base::Json& v) {
      return base::readTag(v, "type", kWindowQueries);
    });
    if (!operation) return std::unexpected(operation.error());
    auto label = base::optionalField(**data, "label", base::readString);
    if (!label) return std::unexpected(label.error());

    // Answering queries needs the window system backend, which is not wired yet.
    return [] { return bridge::CommandOutcome(base::fail(std::string(bridge::kNotImplemented))); };
  }

 private:
  const app::AppDescriptor& descriptor_;
};

}  // namespace

std::shared_ptr<bridge::ModuleHandler> makeWindowModule(const app::AppDescriptor& d) {
  return std::make_shared<WindowModule>(d);
}

}  // namespace korvel::commands
