/*
 * Opens a target with the desktop's default handler for its URI, or starts a program detached with
 * the target as its one argument when the request names one. GIO failures come back as an error
 * with GIO's own message and a matching errno value; the result of a program start is passed on as
 * it is.
 */
#include <gio/gio.h>

#include <cerrno>

#include "platform/linux/gtk/desktop_services.h"

namespace korvel::platform::linux_backend {

namespace {

// The error number closest to a GIO error, for the "(os error N)" every
// system failure carries.
int errnoFor(const GError* e) {
  // A GError code has meaning only within its domain, so a code from another domain must not reach
  // the switch.
  if (e->domain != G_IO_ERROR) return EIO;
  switch (e->code) {
    case G_IO_ERROR_NOT_FOUND: return ENOENT;
    case G_IO_ERROR_EXISTS: return EEXIST;
    case G_IO_ERROR_IS_DIRECTORY: return EISDIR;
    case G_IO_ERROR_NOT_DIRECTORY: return ENOTDIR;
    case G_IO_ERROR_PERMISSION_DENIED: return EACCES;
    case G_IO_ERROR_NOT_SUPPORTED: return EOPNOTSUPP;
    case G_IO_ERROR_INVALID_ARGUMENT: return EINVAL;
    case G_IO_ERROR_TIMED_OUT: return ETIMEDOUT;
    case G_IO_ERROR_CANCELLED: return ECANCELED;
    default: return EIO;
  }
}

class GioShellOpen final : public ShellOpen {
 public:
  explicit GioShellOpen(std::shared_ptr<const Processes> processes) : processes_(std::move(processes)) {}

  base::Result<void> open(const OpenRequest& request) const override {
    if (request.program) {
      if (!processes_) return std::unexpected(base::osError("no process support", ENOSYS));
      return processes_->startDetached(*request.program, {request.path});
    }
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(request.path.c_str(), nullptr, &error)) return {};
    // Built before the free below, because the message belongs to the GError.
    base::Error failure = base::osError(error->message, errnoFor(error));
    g_error_free(error);
    return std::unexpected(std::move(failure));
  }

 private:
  std::shared_ptr<const Processes> processes_;
};

}  // namespace

std::shared_ptr<const ShellOpen> createGioShellOpen(std::shared_ptr<const Processes> processes) {
  return std::make_shared<GioShellOpen>(std::move(processes));
}

}  // namespace korvel::platform::linux_backend
