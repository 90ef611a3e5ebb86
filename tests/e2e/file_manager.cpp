// A desktop file manager as the window sees one: owns org.freedesktop.FileManager1 on the session bus and
// prints "ready" once it does, then one line per call: the method, then each URI it was given, separated by
// spaces. Runs until it is terminated.
#include <gio/gio.h>

#include <cstdio>

namespace {

constexpr const char* kInterface = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItemProperties"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)";

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer) {
  GVariantIter* uris = nullptr;
  const gchar* startup = nullptr;
  g_variant_get(parameters, "(as&s)", &uris, &startup);
  std::printf("%s", method);
  const gchar* uri = nullptr;
  while (g_variant_iter_next(uris, "&s", &uri)) std::printf(" %s", uri);
  std::printf("\n");
  std::fflush(stdout);
  g_variant_iter_free(uris);
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GDBusNodeInfo* node = nullptr;

void on_bus(GDBusConnection* bus, const gchar*, gpointer) {
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, nullptr,
                                    nullptr, nullptr);
}

void on_name(GDBusConnection*, const gchar*, gpointer) {
  std::printf("ready\n");
  std::fflush(stdout);
}

void on_lost(GDBusConnection*, const gchar*, gpointer) {
  std::fprintf(stderr, "could not own org.freedesktop.FileManager1\n");
  std::exit(1);
}

}  // namespace

int main() {
  node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name,
                 on_lost, nullptr, nullptr);
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
  return 0;
}
