#include "commands/notification.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "commands/app_os.h"
#include "commands/toast.h"
#include "platform/os_info.h"

namespace korvel::commands {

using bridge::CommandOutcome;
using bridge::CommandTask;

namespace {

constexpr std::array<std::string_view, 3> kCommands = {"notification", "requestNotificationPermission",
                                                       "isNotificationPermissionGranted"};

struct Options {
  std::string title;
  std::string body;
};

base::ReadResult<Options> readOptions(const base::Json& o) {
  if (auto ok = base::expectObject(o, "struct NotificationOptions"); !ok) return std::unexpected(ok.error());
  Options options;
  auto title = base::requiredField(o, "title", base::readString);
  if (!title) return std::unexpected(title.error());
  options.title = std::move(*title);
  auto body = base::optionalField(o, "body", base::readString);
  if (!body) return std::unexpected(body.error());
  if (*body) options.body = std::move(**body);
  // The icon is read for its type only: no image is placed in a notification.
  auto icon = base::optionalField(o, "icon", base::readString);
  if (!icon) return std::unexpected(icon.error());
  return options;
}

// The leading number of the system's version ("10.0.22631" gives 10); 0 when
// there is none.
std::uint32_t systemMajorVersion() {
  std::uint32_t major = 0;
  for (char c : platform::osVersion()) {
    if (c < '0' || c > '9' || major > 100000) break;
    major = major * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return major;
}

class NotificationModule final : public bridge::ModuleHandler {
 public:
  NotificationModule(const descriptor::AppDescriptor& d, NotificationServices s) : descriptor_(d), s_(std::move(s)) {
    if (s_.knownFolders) executable_ = s_.knownFolders->executablePath();
  }

  base::ReadResult<CommandTask> read(base::Json& m, const bridge::CallContext&) override {
    auto tag = base::readTag(m, "cmd", kCommands);
    if (!tag) return std::unexpected(tag.error());
    if (auto refusal = refusalFor(descriptor_, "Notification", kCommands[*tag])) return std::unexpected(*refusal);
    switch (*tag) {
      case 0: {
        auto options = base::requiredField(m, "options", readOptions);
        if (!options) return std::unexpected(options.error());
        return CommandTask::deferred([this, o = std::move(*options)](bridge::Completion done) {
          if (!executable_) return done(std::unexpected(base::osError(std::strerror(ENOENT), ENOENT)));
          platform::ToastPlan plan{toastIdentity(*executable_, descriptor_.identifier), descriptor_.productName,
                                   o.title, o.body, toastXml(o.title, o.body, systemMajorVersion())};
          done(std::string(bridge::kNullJson));
          // Shown by a task of its own once the page has its answer; whatever
          // happens there stays there.
          if (s_.toasts && s_.worker)
            s_.worker->post([toasts = s_.toasts, plan = std::move(plan)] { toasts->show(plan); });
        });
      }
      case 1: return [] { return CommandOutcome(std::string("\"granted\"")); };
      default: return [] { return CommandOutcome(std::string("true")); };
    }
  }

 private:
  const descriptor::AppDescriptor& descriptor_;
  NotificationServices s_;
  std::optional<std::string> executable_;
};

}  // namespace

std::shared_ptr<bridge::ModuleHandler> makeNotificationModule(const descriptor::AppDescriptor& descriptor,
                                                              NotificationServices services) {
  return std::make_shared<NotificationModule>(descriptor, std::move(services));
}

}  // namespace korvel::commands
