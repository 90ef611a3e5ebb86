// The desktop's light/dark setting, followed by GTK and so by the page.

#include <cstdlib>

#include "webview/application_internal.h"

namespace webview {

namespace {

// GTK 3 follows the dark variant of its theme, and so does the page's prefers-color-scheme. Desktops that
// keep the light/dark choice in the settings portal ("color-scheme": 1 prefers dark) are followed here, at
// start and on every change. Without a session bus nothing is asked, so no bus is ever launched.
void apply_color_scheme(GVariant* value) {
  GVariant* inner = value;
  while (inner != nullptr && g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) inner = g_variant_get_variant(inner);
  if (inner != nullptr && g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
    gboolean dark = g_variant_get_uint32(inner) == 1 ? TRUE : FALSE;
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
  }
  if (inner != value && inner != nullptr) g_variant_unref(inner);
}

void on_color_scheme_read(GObject* source, GAsyncResult* result, gpointer) {
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  if (reply == nullptr) return;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  apply_color_scheme(value);
  g_variant_unref(value);
  g_variant_unref(reply);
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer) {
  const gchar* name_space = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
  if (g_strcmp0(name_space, "org.freedesktop.appearance") == 0 && g_strcmp0(key, "color-scheme") == 0) {
    apply_color_scheme(value);
  }
  g_variant_unref(value);
}

void on_session_bus(GObject*, GAsyncResult* result, gpointer) {
  GDBusConnection* bus = g_bus_get_finish(result, nullptr);
  if (bus == nullptr) return;
  constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
  constexpr const char* kPath = "/org/freedesktop/portal/desktop";
  constexpr const char* kSettings = "org.freedesktop.portal.Settings";
  g_dbus_connection_signal_subscribe(bus, kPortal, kSettings, "SettingChanged", kPath, nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, nullptr, nullptr);
  g_dbus_connection_call(bus, kPortal, kPath, kSettings, "Read",
                         g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, on_color_scheme_read, nullptr);
  // The connection stays open for the process's lifetime, for the change signal.
}

}  // namespace

void follow_system_color_scheme() {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) return;
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_session_bus, nullptr);
}

}  // namespace webview
