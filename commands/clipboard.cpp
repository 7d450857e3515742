#include "commands/clipboard.h"

#include <array>

#include "base/utf.h"
#include "commands/app_os.h"
#include "commands/ui_call.h"

namespace korvel::commands {

namespace {

using bridge::CommandOutcome;
using bridge::CommandTask;

class ClipboardModule final : public bridge::ModuleHandler {
 public:
  ClipboardModule(const descriptor::AppDescriptor& d, platform::MainThread& ui, std::shared_ptr<platform::Clipboard> c)
      : descriptor_(d), ui_(ui), clipboard_(std::move(c)) {}

  base::ReadResult<CommandTask> read(base::Json& m, const bridge::CallContext&) override {
    static constexpr std::array<std::string_view, 2> kCommands = {"writeText", "readText"};
    auto tag = base::readTag(m, "cmd", kCommands);
    if (!tag) return std::unexpected(tag.error());
    if (auto refusal = refusalFor(descriptor_, "Clipboard", kCommands[*tag])) return std::unexpected(*refusal);

    if (*tag == 0) {
      auto text = base::requiredField(m, "data", base::readString);
      if (!text) return std::unexpected(text.error());
      // Both systems' text formats end at the first NUL: refused, not cut short.
      if (text->find('\0') != std::string::npos)
        return [] { return CommandOutcome(base::fail("the clipboard cannot hold text with a NUL character")); };
      return onUiThread(ui_, [clipboard = clipboard_, text = std::move(*text)](bridge::Completion done) {
        clipboard->writeText(text);
        done(std::string(bridge::kNullJson));
      });
    }
    // Another program may take its time to hand the text over; the UI thread
    // goes on with its loop meanwhile and the answer comes when the text does.
    return onUiThread(ui_, [clipboard = clipboard_](bridge::Completion done) {
      clipboard->readText([done = std::move(done)](std::optional<std::string> text) mutable {
        // Text that is not well formed reads as no text at all.
        const bool readable = text && base::isValidUtf8(*text);
        done(readable ? base::jsonStringLiteral(*text) : std::string(bridge::kNullJson));
      });
    });
  }

 private:
  const descriptor::AppDescriptor& descriptor_;
  platform::MainThread& ui_;
  std::shared_ptr<platform::Clipboard> clipboard_;
};

}  // namespace

std::shared_ptr<bridge::ModuleHandler> makeClipboardModule(const descriptor::AppDescriptor& descriptor,
                                                           platform::MainThread& ui,
                                                           std::shared_ptr<platform::Clipboard> clipboard) {
  return std::make_shared<ClipboardModule>(descriptor, ui, std::move(clipboard));
}

}  // namespace korvel::commands
