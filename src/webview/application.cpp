#include "webview/application.h"

#include <glob.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <utility>

#include "webview/application_internal.h"
#include "webview/assets.h"
#include "webview/bridge_script.h"
#include "webview/local_file.h"
#include "webview/main_thread.h"

// The window is put together here from the parts in application_internal.h: the URI schemes
// (page_scheme.cpp, ipc_scheme.cpp with window_operations.cpp, local_file_scheme.cpp), the signals of the
// view and the window (window_signals.cpp), drops from other programs (drop_target.cpp), automation
// (automation.cpp) and the colour scheme (color_scheme.cpp).

namespace webview {

namespace {

constexpr int kDefaultWidth = 1280;
constexpr int kDefaultHeight = 820;
constexpr int kMinimumWidth = 640;
constexpr int kMinimumHeight = 420;

void set_icon(GtkWindow* window) {
  const Asset* logo = nullptr;
  for (const Asset& asset : embedded_assets()) {
    if (asset.path == "/logo.png") logo = &asset;
  }
  if (logo == nullptr) return;
  auto bytes = decompress_asset(*logo);
  if (!bytes) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()), bytes->size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window, icon);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
}

// Whether the machine has a GPU the web view's GL can reach: a DRM render node, or NVIDIA's control
// device. Without one, GL is a software rasteriser, and compositing the page through it costs several
// times what WebKit's own CPU painter does: every frame, the memory of its buffers, and the start.
bool has_gpu_device() {
  if (access("/dev/nvidiactl", F_OK) == 0) return true;
  glob_t found{};
  const bool any = glob("/dev/dri/renderD*", GLOB_NOSORT, nullptr, &found) == 0 && found.gl_pathc > 0;
  globfree(&found);
  return any;
}

// Without compositing, WebKit never paints the page again once a view transition has run: the transition
// itself ends and the page goes on taking keys, but every later frame of the window is one flat colour.
// Such a page gets no view transitions, so its whole-look changes (a workspace switch, a theme) apply
// directly, without the cross-fade.
void turn_off_view_transitions(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    const std::string_view identifier = webkit_feature_get_identifier(feature);
    if (identifier == "ViewTransitions" || identifier == "CrossDocumentViewTransitions") {
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
  webkit_feature_list_unref(features);
}

// GTK's start, without GDK's own GL where there is no GPU. GDK looks for GL visuals when it opens the display,
// which loads the software rasteriser (and LLVM with it) into this process; with no GPU the web view never
// composites through GL (see `has_gpu_device`), so that load only delays the window. GDK reads GDK_GL once,
// while it opens the display, and the setting is taken back after it, so that no program started later
// (the web processes among them) inherits it.
bool open_display() {
  const bool without_gl = !has_gpu_device() && std::getenv("GDK_GL") == nullptr;
  if (without_gl) setenv("GDK_GL", "disable", 1);
  const bool opened = gtk_init_check(nullptr, nullptr);
  if (without_gl) unsetenv("GDK_GL");
  return opened;
}

}  // namespace

Application::Application(std::shared_ptr<State> state) : state_(std::move(state)) {}

Application::~Application() = default;

base::Result<std::unique_ptr<Application>> Application::create(Options options, Context context) {
  // WebKit opens an unauthenticated inspector listener whenever these are set, even without automation;
  // through it any local user could run scripts in the page and so every command.
  unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  if (!options.automation) {
    unsetenv("WEBKIT_INSPECTOR_SERVER");
  } else {
    const char* address = std::getenv("WEBKIT_INSPECTOR_SERVER");
    if (address == nullptr || !std::string_view(address).starts_with("127.0.0.1:")) {
      return base::fail(base::ErrorKind::invalid_input,
                        "--automation needs WebKitWebDriver's inspector address on 127.0.0.1");
    }
  }
  if (!open_display()) return base::fail(base::ErrorKind::unreachable, "Cannot open the display");

  auto state = std::make_shared<State>();
  state->options = options;
  state->context = std::move(context);
  state->self = state;
  return std::unique_ptr<Application>(new Application(std::move(state)));
}

int Application::run(ipc::CallHandler& handler) {
  State* state = state_.get();
  state->handler = &handler;

  WebKitWebContext* context = webkit_web_context_get_default();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {"plovik", "ipc", kLocalFileScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  webkit_web_context_register_uri_scheme(context, "plovik", serve_page, state, nullptr);
  webkit_web_context_register_uri_scheme(context, "ipc", serve_ipc, state, nullptr);
  webkit_web_context_register_uri_scheme(context, kLocalFileScheme, serve_local_file, state, nullptr);
  if (state->options.automation) allow_automation(state, context);

  std::string media_base = state->context.media ? state->context.media->url("") : std::string();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const char* allowed[] = {"plovik://localhost/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script(state->context.key, media_base,
                                           {state->context.version, state->context.update_endpoint,
                                            state->context.download_page})
                                 .c_str(),
                             WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "is-controlled-by-automation",
                                            state->options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  state->view = WEBKIT_WEB_VIEW(view);
  state->views[state->view_id] = state->view;
  state->pages[state->view_id] = PageMessages::follow(state->view);
  WebKitSettings* settings = webkit_web_view_get_settings(state->view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  if (!has_gpu_device()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    turn_off_view_transitions(settings);
  }
  connect_view_signals(state, view);
  install_file_drops(state, view);
  watch_page_drags(state, view);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  state->window = window;
  gtk_widget_set_name(window, "main");
  gtk_window_set_title(GTK_WINDOW(window), "Plovik");
  gtk_window_set_default_size(GTK_WINDOW(window), kDefaultWidth, kDefaultHeight);
  GdkGeometry hints{};
  hints.min_width = kMinimumWidth;
  hints.min_height = kMinimumHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  // With client-side decorations the hints also count GTK's invisible resize margins; the page itself must
  // keep at least the minimum size.
  gtk_widget_set_size_request(view, kMinimumWidth, kMinimumHeight);
  // An empty title bar widget turns the system title bar off while GTK keeps its own resize edges and
  // shadow; the interface draws the title bar and caption buttons.
  GtkWidget* titlebar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(
      css, "* { min-height: 0; padding: 0; margin: 0; border: 0; background: none; box-shadow: none; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(titlebar), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_window_set_titlebar(GTK_WINDOW(window), titlebar);
  set_icon(GTK_WINDOW(window));
  connect_window_signals(state, window);
  gtk_container_add(GTK_CONTAINER(window), view);

  follow_system_color_scheme();
  webkit_web_view_load_uri(state->view, kPageUrl);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);
  gtk_main();
  state->handler = nullptr;
  return 0;
}

void Application::set_window_events(WindowEvents events) { state_->events = std::move(events); }

void Application::bring_forward() const {
  run_on_main_thread([weak = std::weak_ptr<State>(state_)] {
    auto state = weak.lock();
    if (!state || state->window == nullptr) return;
    gtk_window_deiconify(GTK_WINDOW(state->window));
    gtk_window_present(GTK_WINDOW(state->window));
  });
}

GtkWindow* Application::main_window() const {
  return state_->window != nullptr ? GTK_WINDOW(state_->window) : nullptr;
}

void Application::with_main_window(std::function<void(GtkWindow* window)> task) const {
  run_on_main_thread([weak = std::weak_ptr<State>(state_), task = std::move(task)] {
    auto state = weak.lock();
    task(state && state->window ? GTK_WINDOW(state->window) : nullptr);
  });
}

void Application::emit(std::string_view name, std::string payload_json) const {
  std::string script = "window.__PLOVIK_IPC__&&window.__PLOVIK_IPC__._emit(" + js_string(name) + "," +
                       js_string(payload_json) + ")";
  run_on_main_thread([weak = std::weak_ptr<State>(state_), script = std::move(script)] {
    auto state = weak.lock();
    if (!state) return;
    for (const auto& [id, view] : state->views) state->evaluate(view, script);
  });
}

}  // namespace webview
