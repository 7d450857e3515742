// A desktop notification service for tests: owns org.freedesktop.Notifications
// on the session bus that DBUS_SESSION_BUS_ADDRESS names, prints "ready" once
// it does, then one JSON line per notification it receives:
// {"app":..,"title":..,"body":..,"timeout":..,"suppressSound":..}.

#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace {

// GDBus checks incoming calls against this description and rejects unknown methods or wrong
// argument types before onCall runs. The argument order of Notify must match the format string
// that unpacks it there.
constexpr const char* kInterface = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
  </interface>
</node>)";

std::string json(const char* text) {
  std::string out = "\"";
  for (const char* p = text; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Raised before use, so the first notification gets id 1; the protocol doesn't allow 0 as an id.
guint32 lastId = 0;

void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
            GDBusMethodInvocation* invocation, gpointer) {
  std::string name = method;
  if (name == "Notify") {
    const gchar *app = nullptr, *icon = nullptr, *title = nullptr, *body = nullptr;
    guint32 replaces = 0;
    GVariant* actions = nullptr;
    GVariant* hints = nullptr;
    gint32 timeout = 0;
    // "&s" borrows text that belongs to params, so the strings are not freed and must be used
    // before the reply gives up the invocation. "@" returns new references, which are released
    // below.
    g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &title, &body, &actions, &hints, &timeout);
    // Keeps FALSE when the hint is absent or is not a boolean.
    gboolean quiet = FALSE;
    g_variant_lookup(hints, "suppress-sound", "b", &quiet);
    std::printf("{\"app\":%s,\"title\":%s,\"body\":%s,\"timeout\":%d,\"suppressSound\":%s}\n", json(app).c_str(),
                json(title).c_str(), json(body).c_str(), timeout, quiet ? "true" : "false");
    // Output to a pipe is buffered in blocks. Flushing before the reply means the line is already
    // out when the sender gets its id.
    std::fflush(stdout);
    g_variant_unref(actions);
    g_variant_unref(hints);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", ++lastId));
  } else if (name == "GetCapabilities") {
    // The "^as" format finds the end of the array by its null entry.
    const gchar* caps[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "sink", "korvel", "1", "1.2"));
  } else {
    // CloseNotification is the declared method left for this branch; a null value sends an empty
    // reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

}  // namespace

int main() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "no bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  static const GDBusInterfaceVTable vtable = {onCall, nullptr, nullptr, {}};
  // Registered before the name is requested, so a client that sees the name finds the object
  // behind it.
  g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0], &vtable, nullptr,
                                    nullptr, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // The first callback runs once the name is owned, the second when it can't be had or is lost
  // again, for instance because another service holds it.
  g_bus_own_name_on_connection(
      bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer) {
        std::printf("ready\n");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const gchar*, gpointer l) { g_main_loop_quit(static_cast<GMainLoop*>(l)); }, loop,
      nullptr);
  g_main_loop_run(loop);
  // The loop ends when the name is refused or lost, so this exit code tells that apart from 1, no
  // bus.
  return 2;
}
