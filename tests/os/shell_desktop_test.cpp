// The desktop side of the shell actions under a private X server and a private session bus: the file
// manager's properties and item windows through a FileManager1 service of the test's own (and the message
// without one), the folder picker closed by Escape, and the menu at the pointer chosen from and dismissed.
#include "os/shell_desktop.h"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "os/device_items.h"
#include "support/bus_daemon.h"
#include "support/private_display.h"
#include "support/waiting.h"

namespace os {
namespace {

using testing_support::PrivateDisplay;

constexpr const char* kFileManagerInterface = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItemProperties"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)";

/// A bus that starts no service of the system's: only what a test runs itself answers on it.
constexpr const char* kBusConfig = R"(<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>)";

/// A private message bus for the whole program, set as the session bus before GIO first asks for it. GTK's
/// accessibility bridge and GIO's remote file systems stay off, so nothing else is started on it.
class PrivateBus {
 public:
  static bool start() {
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GIO_USE_VFS", "local", 1);
    setenv("GIO_USE_VOLUME_MONITOR", "unix", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    if (!g_file_set_contents(config.c_str(), kBusConfig, -1, nullptr)) return false;
    daemon = std::make_unique<testing_support::BusDaemon>("--config-file=" + config);
    if (daemon->failure()) return false;
    address = daemon->address();
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    return true;
  }
  static void stop() {
    if (!daemon) return;
    daemon.reset();
    g_remove(config.c_str());
  }
  static inline std::unique_ptr<testing_support::BusDaemon> daemon;
  static inline std::string address;
  static inline std::string config = std::string(g_get_tmp_dir()) + "/plovik-shell-desktop-bus-" +
                                     std::to_string(getpid()) + ".conf";
};

/// A file manager on the private bus: owns FileManager1 on a connection of its own, served on the GTK
/// thread, and records each call as its method followed by its URIs.
class FakeFileManager {
 public:
  FakeFileManager() {
    bus_ = g_dbus_connection_new_for_address_sync(
        PrivateBus::address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    node_ = g_dbus_node_info_new_for_xml(kFileManagerInterface, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeFileManager::on_call, nullptr, nullptr, {}};
    std::promise<void> registered;
    PrivateDisplay::run_on_gtk([&] {
      g_dbus_connection_register_object(bus_, "/org/freedesktop/FileManager1", node_->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      registered.set_value();
    });
    registered.get_future().wait();
    GVariant* owned = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (owned != nullptr) g_variant_unref(owned);
  }
  ~FakeFileManager() {
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    g_dbus_node_info_unref(node_);
  }

  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* arguments,
                      GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeFileManager*>(data);
    GVariantIter* uris = nullptr;
    const char* startup = nullptr;
    g_variant_get(arguments, "(as&s)", &uris, &startup);
    std::string call = method;
    const char* uri = nullptr;
    while (g_variant_iter_loop(uris, "&s", &uri)) call += std::string(" ") + uri;
    g_variant_iter_free(uris);
    {
      std::lock_guard lock(self->mutex_);
      self->calls_.push_back(call);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

class ShellDesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bus_started = PrivateBus::start();
    PrivateDisplay::start();
  }
  static void TearDownTestSuite() {
    PrivateDisplay::stop();
    PrivateBus::stop();
  }
  void SetUp() override {
    if (!PrivateDisplay::available) GTEST_FAIL() << "Xvfb, xclip or a display is missing";
    if (!bus_started) GTEST_FAIL() << "dbus-daemon is missing";
  }
  /// Runs `work` on the GTK thread and waits for it.
  template <class Work>
  static auto on_gtk(Work work) {
    std::packaged_task<decltype(work())()> task(std::move(work));
    auto done = task.get_future();
    PrivateDisplay::run_on_gtk([&task] { task(); });
    return done.get();
  }

  void TearDown() override {
    if (window_ == nullptr) return;
    on_gtk([this] {
      gtk_widget_destroy(window_);
      return 0;
    });
  }

  /// A shown window that owns the menus and dialogs.
  GtkWindow* owner() {
    if (window_ == nullptr) {
      window_ = on_gtk([] {
        GtkWidget* made = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(made), 400, 300);
        gtk_widget_show_all(made);
        return made;
      });
    }
    return GTK_WINDOW(window_);
  }

  GtkShellDesktop desktop{PrivateDisplay::run_on_gtk, [this] { return window_ != nullptr ? GTK_WINDOW(window_) : nullptr; }};

  static inline bool bus_started = false;
  GtkWidget* window_ = nullptr;
};

TEST_F(ShellDesktopTest, TheFileManagerGetsTheItemsURIsAndItsAbsenceIsNamed) {
  auto missing = desktop.show_item_properties({"/tmp/a b.txt"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No file manager on this desktop can show properties");

  FakeFileManager manager;
  ASSERT_TRUE(desktop.show_item_properties({"/tmp/a b.txt", "/tmp/c%.txt"}));
  // A device item goes as its device's address.
  ASSERT_TRUE(desktop.show_items({"/tmp", os::device_parsing_name("mtp://Phone/", {"Card", "a b.jpg"})}));
  EXPECT_EQ(manager.calls(), (std::vector<std::string>{"ShowItemProperties file:///tmp/a%20b.txt file:///tmp/c%25.txt",
                                                       "ShowItems file:///tmp mtp://Phone/Card/a%20b.jpg"}));
  EXPECT_FALSE(desktop.show_items({"relative.txt"}));
}

/// The first shown window of `type` other than the owner, or null.
GtkWidget* shown_window_of(GType type) {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* at = toplevels; at != nullptr; at = at->next) {
    auto* widget = static_cast<GtkWidget*>(at->data);
    if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type) && gtk_widget_get_mapped(widget)) found = widget;
  }
  g_list_free(toplevels);
  return found;
}

TEST_F(ShellDesktopTest, ThePickerClosedByEscapeChoosesNothing) {
  owner();
  auto picked = std::async(std::launch::async, [this] { return desktop.pick_folder(); });
  GtkWidget* dialog = nullptr;
  ASSERT_TRUE(testing_support::eventually([&] {
    dialog = on_gtk([] { return shown_window_of(GTK_TYPE_FILE_CHOOSER_DIALOG); });
    return dialog != nullptr;
  }));
  on_gtk([dialog] {
    GdkEvent* escape = gdk_event_new(GDK_KEY_PRESS);
    escape->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(dialog)));
    escape->key.keyval = GDK_KEY_Escape;
    escape->key.send_event = TRUE;
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(dialog));
    gdk_event_set_device(escape, gdk_seat_get_keyboard(seat));
    escape->key.time = GDK_CURRENT_TIME;
    // Key bindings are looked up by the key's hardware code, as a real key press carries it.
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gtk_widget_get_display(dialog)), GDK_KEY_Escape,
                                          &keys, &count) &&
        count > 0) {
      escape->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
      escape->key.group = static_cast<guint8>(keys[0].group);
    }
    g_free(keys);
    gtk_main_do_event(escape);
    gdk_event_free(escape);
    return 0;
  });
  auto answer = picked.get();
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(*answer, std::nullopt);
}

TEST_F(ShellDesktopTest, TheMenuAnswersTheChosenEntryOrNoneWhenDismissed) {
  GtkWindow* window = owner();
  auto the_menu = [window] {
    GList* menus = gtk_menu_get_for_attach_widget(GTK_WIDGET(window));
    GtkWidget* menu = menus != nullptr && gtk_widget_get_visible(GTK_WIDGET(menus->data)) ? GTK_WIDGET(menus->data) : nullptr;
    return menu;
  };
  auto chosen = std::async(std::launch::async, [this] { return desktop.choose_from_menu({"Open", "Properties"}); });
  ASSERT_TRUE(testing_support::eventually([&] { return on_gtk(the_menu) != nullptr; }));
  on_gtk([&] {
    GtkWidget* menu = the_menu();
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu), GTK_WIDGET(items->next->data), TRUE);
    g_list_free(items);
    return 0;
  });
  auto answer = chosen.get();
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(*answer, std::optional<std::size_t>(1));

  auto dismissed = std::async(std::launch::async, [this] { return desktop.choose_from_menu({"Open"}); });
  ASSERT_TRUE(testing_support::eventually([&] { return on_gtk(the_menu) != nullptr; }));
  on_gtk([&] {
    gtk_menu_shell_cancel(GTK_MENU_SHELL(the_menu()));
    return 0;
  });
  auto none = dismissed.get();
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_EQ(*none, std::nullopt);
}

TEST_F(ShellDesktopTest, WithoutAWindowNothingIsShown) {
  auto menu = desktop.choose_from_menu({"Open"});
  ASSERT_FALSE(menu);
  EXPECT_EQ(menu.error().message, "the window is not open");
  auto picker = desktop.pick_folder();
  ASSERT_FALSE(picker);
  EXPECT_EQ(picker.error().message, "the window is not open");
}

}  // namespace
}  // namespace os
