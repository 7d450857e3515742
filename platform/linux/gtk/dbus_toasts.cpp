#include <gio/gio.h>

#include <atomic>
#include <string>

#include "platform/linux/gtk/desktop_services.h"

namespace korvel::platform::linux_backend {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// A short display time, as long as a short Windows toast.
constexpr gint32 kExpireMs = 7000;
// How long a question to the service may keep a worker.
constexpr gint kCallTimeoutMs = 1000;

// A body for a service that reads markup: shown as the text it is.
std::string escapeMarkup(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      default: out += c;
    }
  }
  return out;
}

void dropReply(GObject* bus, GAsyncResult* result, gpointer) {
  if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr)) g_variant_unref(reply);
}

class DbusToasts final : public Toasts {
 public:
  void show(const ToastPlan& toast) override {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return;  // no session bus: nothing is shown
    const std::string body = readsMarkup(bus) ? escapeMarkup(toast.body) : toast.body;
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
    GVariant* args = g_variant_new("(susss@asa{sv}i)", toast.appName.c_str(), 0u, "", toast.title.c_str(),
                                   body.c_str(), g_variant_new_strv(nullptr, 0), &hints, kExpireMs);
    // Not waited for: the answer, or the failure, is dropped on the UI thread.
    g_dbus_connection_call(bus, kService, kPath, kInterface, "Notify", args, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, dropReply, nullptr);
    g_object_unref(bus);
  }

 private:
  // Whether the service reads markup in bodies; asked until it has answered once.
  bool readsMarkup(GDBusConnection* bus) {
    int known = markup_.load();
    if (known >= 0) return known == 1;
    GVariant* reply = g_dbus_connection_call_sync(bus, kService, kPath, kInterface, "GetCapabilities", nullptr,
                                                  G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                                  nullptr, nullptr);
    if (!reply) return false;
    bool markup = false;
    GVariantIter* caps = nullptr;
    const gchar* cap = nullptr;
    g_variant_get(reply, "(as)", &caps);
    while (g_variant_iter_loop(caps, "&s", &cap)) markup = markup || std::string(cap) == "body-markup";
    g_variant_iter_free(caps);
    g_variant_unref(reply);
    markup_.store(markup ? 1 : 0);
    return markup;
  }

  std::atomic<int> markup_{-1};  // -1: not asked yet
};

}  // namespace

std::shared_ptr<Toasts> createDbusToasts() { return std::make_shared<DbusToasts>(); }

}  // namespace korvel::platform::linux_backend
