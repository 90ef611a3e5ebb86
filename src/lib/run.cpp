#include "lib/run.h"


#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "archivefs/zip_fs.h"
#include "batch/recovery.h"
#include "commands/desktop_commands.h"
#include "commands/dispatcher.h"
#include "commands/native_drag.h"
#include "commands/rename_commands.h"
#include "commands/state_registry.h"
#include "commands/table.h"
#include "config/config.h"
#include "config/settings.h"
#include "desktop/clipboard.h"
#include "ftp/connection.h"
#include "ftp/ftp_fs.h"
#include "ftp/transport.h"
#include "gdrive/account.h"
#include "gdrive/auth.h"
#include "handoff/client.h"
#include "handoff/inbox.h"
#include "handoff/server.h"
#include "ipc/call.h"
#include "jumps/jumps.h"
#include "library/library.h"
#include "lib/arguments.h"
#include "lib/version.h"
#include "localfs/local_parts.h"
#include "operations/interrupted_upload.h"
#include "operations/progress.h"
#include "operations/registry.h"
#include "devicefs/device_fs.h"
#include "os/device_gio.h"
#include "os/files.h"
#include "os/free_memory.h"
#include "os/applications.h"
#include "os/cloud_files.h"
#include "os/file_icons.h"
#include "os/gtk_clipboard.h"
#include "os/network_share.h"
#include "os/private_folder.h"
#include "os/process_limits.h"
#include "os/shell_desktop.h"
#include "os/stack_thread.h"
#include "os/user_dirs.h"
#include "preview/temporary_folder.h"
#include "preview/thumbnails.h"
#include "router/router.h"
#include "runtime/pool.h"
#include "remote/http_transport.h"
#include "s3/connection.h"
#include "s3/s3_fs.h"
#include "secrets/store.h"
#include "index/snapshot.h"
#include "search/running.h"
#include "sshfs/ssh_connector.h"
#include "session/sessions.h"
#include "state/backend.h"
#include "store/atomic_file.h"
#include "store/older_files.h"
#include "tags/tags.h"
#include "terminal/terminals.h"
#include "transfer/across.h"
#include "transfer/leftovers.h"
#include "transfer/write_journal.h"
#include "watcher/change_events.h"
#include "watcher/folder_watcher.h"
#include "webdav/connection.h"
#include "webdav/webdav_fs.h"
#include "volumes/shares.h"
#include "webview/application.h"
#include "webview/context.h"
#include "webview/main_thread.h"
#include "windows_integration/integration.h"
#include "workspaces/store.h"

namespace lib {
namespace {

constexpr int kBuildFailure = 101;
constexpr std::size_t kContextStack = 8388608;
/// How long the end of the program waits for cancelled operations to finish their clean-up.
constexpr std::chrono::seconds kQuitCleanupTime{10};
/// The longest the program takes to end once its window is gone: the clean-up above, the clipboard handed
/// to the desktop and the threads stopped, with room to spare.
constexpr std::chrono::seconds kEndLimit{30};

void report(std::string_view prefix, std::string_view message) {
  std::fprintf(stderr, "%.*s%.*s\n", static_cast<int>(prefix.size()), prefix.data(), static_cast<int>(message.size()),
               message.data());
}

// Once the window is gone the program only winds down, and nothing of that may keep the process: a step that
// waits without end (a thread joined while it is stuck in a call, a store's lock never given back) would
// leave it running without a window, with its web processes and its hand-off listener, which would take the
// folders of later starts. Past `limit` the process ends at once with the window's exit code.
void end_within(std::chrono::seconds limit, int code) {
  std::thread([limit, code] {
    std::this_thread::sleep_for(limit);
    report("plovik: ", "the program did not end within its limit after the window closed; ending it now");
    std::_Exit(code);
  }).detach();
}

// Whether the settings ask for a new window for every folder the program is started with. A missing,
// unreadable or malformed file counts as the default ("tab").
bool opens_folders_in_new_windows(const config::Config& config) {
  auto settings = store::read_json_file(config.settings_path());
  if (!settings || !settings->has_value()) return false;
  const nlohmann::json& json = **settings;
  if (!json.is_object()) return false;
  auto found = json.find("openFolders");
  return found != json.end() && found->is_string() && found->get<std::string>() == "window";
}

// The update service and the download page of the settings file, read once at start, with the service's
// origin for the page's policy. A file that cannot be read, or an address the settings rule refuses, sets
// nothing: no request is ever sent then, and no download page is offered.
webview::ContextInputs context_inputs(const base::Result<config::Config>& config) {
  webview::ContextInputs inputs;
  inputs.version = lib::kVersion;
  if (!config) return inputs;
  auto settings = store::read_json_file(config->settings_path());
  if (!settings || !settings->has_value() || !(*settings)->is_object()) return inputs;
  const nlohmann::json& json = **settings;
  auto setting = [&json](const char* key) -> std::string {
    auto found = json.find(key);
    if (found == json.end() || !found->is_string() || !config::is_valid_setting(key, *found)) return {};
    return found->get<std::string>();
  };
  inputs.update_endpoint = setting("updateEndpoint");
  inputs.update_origin = config::update_endpoint_origin(inputs.update_endpoint);
  if (!inputs.update_origin) inputs.update_endpoint.clear();
  inputs.download_page = setting("downloadPage");
  return inputs;
}

// How the program reaches each kind of server; a kind without its steps here is refused as unsupported.
class ProgramConnectors final : public sshfs::SshConnectors {
 public:
  explicit ProgramConnectors(std::shared_ptr<secrets::SecretStore> store) : store_(std::move(store)) {}

  // A location opened anew logs in once and lists its root; each gets its own connector, so its TLS
  // settings are read afresh (a trust store changed since is honoured).
  base::Result<std::shared_ptr<vfs::FtpSession>> connect_ftp(const std::string& target, std::stop_token) override {
    auto credentials = ftp::auth::load_connection(*store_, target);
    if (!credentials) return base::fail(credentials.error());
    auto config = ftp::protocol::tls_client_config();
    if (!config) return base::fail(config.error().error());
    auto location = ftp::connect(std::move(*credentials), std::make_shared<ftp::protocol::Connector>(*config),
                                 runtime::task_pool());
    if (!location) return base::fail(location.error());
    return std::shared_ptr<vfs::FtpSession>(std::move(*location));
  }

  // The saved server, a new location of it, and one PROPFIND that proves its address is a collection.
  base::Result<std::shared_ptr<vfs::WebDavSession>> connect_webdav(const std::string& target,
                                                                   std::stop_token) override {
    auto credentials = webdav::load_connection(*store_, target);
    if (!credentials) return base::fail(std::move(credentials.error()));
    auto location = webdav::build_client(std::move(*credentials), runtime::task_pool());
    if (!location) return base::fail(std::move(location.error()));
    if (auto checked = webdav::check_collection(**location); !checked) return base::fail(std::move(checked.error()));
    return std::shared_ptr<vfs::WebDavSession>(std::move(*location));
  }

  // Google Drive: the OAuth client from the environment, the sign-in from the password store, and a new
  // location over a client of its own talking to the configured Google addresses.
  std::optional<vfs::DriveClientCredentials> drive_client_credentials() override {
    auto client = gdrive::auth::client_credentials();
    if (!client) return std::nullopt;
    return vfs::DriveClientCredentials{client->id, client->secret.value_or(std::string())};
  }

  base::Result<std::optional<std::string>> load_drive_refresh_token(const std::string& account) override {
    return gdrive::load_refresh_token(*store_, account);
  }

  base::Result<std::shared_ptr<vfs::DriveSession>> open_drive(const vfs::DriveClientCredentials& client,
                                                              const std::string& refresh_token,
                                                              const std::string&) override {
    const auto& endpoints = gdrive::program_endpoints();
    if (!endpoints) return base::fail(endpoints.error());
    gdrive::OAuthClient oauth{client.client_id, std::nullopt};
    if (!client.client_secret.empty()) oauth.secret = client.client_secret;
    auto location = gdrive::open_location(std::move(oauth), refresh_token, *endpoints);
    if (!location) return base::fail(std::move(location.error()));
    return std::shared_ptr<vfs::DriveSession>(std::move(*location));
  }

  base::Status check_drive(vfs::DriveSession& session, std::stop_token) override {
    auto* location = dynamic_cast<gdrive::DriveFs*>(&session);
    if (location == nullptr) return {};
    return gdrive::check_location(*location);
  }

  // The saved bucket and a new location of it, whose connection is checked once.
  base::Result<std::shared_ptr<vfs::S3Session>> connect_s3(const std::string& target, std::stop_token) override {
    auto credentials = s3::auth::load_connection(*store_, target);
    if (!credentials) return base::fail(std::move(credentials.error()));
    auto location = s3::open_location(*credentials, runtime::task_pool());
    if (!location) return base::fail(std::move(location.error()));
    return std::shared_ptr<vfs::S3Session>(std::move(*location));
  }

 private:
  std::shared_ptr<secrets::SecretStore> store_;
};

// The router over the real local disk, its change sets filled by `watcher` (none: nothing is watched);
// `network_refreshed` runs after each background refresh of the Network listing. Listings may wait on a
// slow mount, so they run on the elastic pool.
std::shared_ptr<router::Router> make_router(std::shared_ptr<volumes::WatchState> changes,
                                            const watcher::FolderWatcher* watcher,
                                            std::shared_ptr<secrets::SecretStore> secret_store,
                                            std::function<void()> network_refreshed,
                                            std::function<base::Result<std::string>(const std::string&)> connect_share,
                                            volumes::ShareSignIn share_sign_in,
                                            std::vector<std::string> device_schemes) {
  localfs::LocalParts local = localfs::make_local_parts({.listing_pool = runtime::task_pool(),
                                                         .probe_pool = runtime::task_pool(),
                                                         .changes = std::move(changes),
                                                         .watcher = watcher ? watcher->link() : nullptr});
  router::RouterParts parts;
  parts.local = std::move(local.local);
  parts.recycle_bin = std::move(local.recycle_bin);
  parts.volume_names = std::move(local.volume_names);
  parts.enumerate_network = std::move(local.enumerate_network);
  parts.network_refreshed = std::move(network_refreshed);
  // Portable devices through GIO/gvfs; the volume monitor that finds them lives on the main thread.
  parts.devices = std::make_shared<devicefs::DeviceFs>(std::make_shared<os::GioDeviceShell>(), runtime::task_pool());
  if (device_schemes.empty()) device_schemes = os::portable_device_schemes();
  parts.enumerate_devices = [device_schemes = std::move(device_schemes)] {
    std::vector<vfs::DeviceItem> items;
    for (os::ShellItemInfo& device : os::discover_devices(webview::run_on_main_thread, device_schemes)) {
      items.push_back({std::move(device.parsing_name), std::move(device.name), device.is_dir});
    }
    return items;
  };
  parts.open_archive = [](const std::string& archive_path) -> base::Result<std::shared_ptr<vfs::Vfs>> {
    return std::make_shared<archivefs::ZipFS>(archive_path, runtime::blocking_pool());
  };
  parts.connectors = std::make_shared<ProgramConnectors>(std::move(secret_store));
  parts.copy_across = transfer::copy_across_hook(runtime::task_pool());
  parts.move_across = transfer::move_across_hook(runtime::task_pool());
  parts.copy_across_recorded = transfer::copy_across_recorded_hook(runtime::task_pool());
  parts.connect_share = std::move(connect_share);
  parts.list_shares = [share_sign_in = std::move(share_sign_in)](const std::string& server, router::SharePrompt prompt) {
    return volumes::list_server_shares(runtime::task_pool(), server,
                                       prompt == router::SharePrompt::ask ? share_sign_in : volumes::ShareSignIn());
  };
  return std::make_shared<router::Router>(std::move(parts));
}

// Connects an SMB share folder on the main thread, where GTK's dialog over `window` asks for a user name and
// password when the share needs them, and waits for the answer as long as the user takes.
base::Result<std::string> connect_share_over(const webview::Application& window, const std::string& uri) {
  auto promise = std::make_shared<std::promise<base::Result<std::string>>>();
  std::future<base::Result<std::string>> answered = promise->get_future();
  window.with_main_window([promise, uri](GtkWindow* parent) {
    os::connect_smb_share(parent, uri, [promise](base::Result<std::string> path) { promise->set_value(std::move(path)); });
  });
  promise.reset();
  try {
    return answered.get();
  } catch (const std::future_error&) {
    return base::fail(base::ErrorKind::unreachable, std::string(os::kNetworkFolderRefusal) + "the window is not open");
  }
}

// Asks for a user name and password for a server that refused a guest its shares, in the dialog a share's
// connection shows over `window`, and waits for the answer as long as the user takes. None without a window.
std::optional<os::SmbCredentials> sign_in_over(const webview::Application& window, const std::string& server,
                                               bool refused) {
  auto promise = std::make_shared<std::promise<std::optional<os::SmbCredentials>>>();
  std::future<std::optional<os::SmbCredentials>> answered = promise->get_future();
  window.with_main_window([promise, server, refused](GtkWindow* parent) {
    os::ask_smb_sign_in(parent, server, refused, [promise](std::optional<os::SmbCredentials> credentials) {
      promise->set_value(std::move(credentials));
    });
  });
  promise.reset();
  try {
    return answered.get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

// Carries the files older versions kept under the application identifier into the data folder, once.
base::Status copy_older_files(const config::Config& config) {
  auto home = os::home_folder();
  if (!home) return base::fail("cannot locate the home folder");
  store::OlderFolders older{os::config_home(*home) + "/" + webview::kApplicationId,
                            os::data_home(*home) + "/" + webview::kApplicationId};
  return store::copy_older_data_files(config.dir(), older);
}

// Snapshot indexes can be rebuilt, so they live in the cache folder.
std::string indexes_folder() {
  auto home = os::home_folder();
  return os::cache_home(home ? *home : std::string("/")) + "/plovik/indexes";
}

// The hand-off server's view of the window.
class ApplicationLink : public handoff::WindowLink {
 public:
  explicit ApplicationLink(const webview::Application& application) : application_(application) {}

  bool has_window() override { return open_.load(std::memory_order_acquire); }
  bool emit(std::string_view event, std::string payload) override {
    if (!has_window()) return false;
    application_.emit(event, std::move(payload));
    return true;
  }
  void bring_forward() override { application_.bring_forward(); }

  void set_open(bool open) { open_.store(open, std::memory_order_release); }

 private:
  const webview::Application& application_;
  std::atomic<bool> open_{false};
};

// The process-wide set-up, before any other thread starts.
void prepare_process(const ProgramSeams& seams) {
  // Before any thread asks where Drive requests go.
  if (seams.drive_endpoints) gdrive::use_program_endpoints(*seams.drive_endpoints);
  // Listings of a large folder must not stay resident once left: before any other thread allocates.
  os::return_large_blocks_at_once();
  // The HTTP library's global set-up is not thread-safe: it runs before any other thread starts.
  remote::init_http_library();
  os::raise_open_file_limit();
  // A write to a child that has gone (ssh, a remote shell line) fails with EPIPE instead of ending the
  // program; children get the default disposition back when they start.
  std::signal(SIGPIPE, SIG_IGN);
}

// The exit code of the desktop integration when the arguments ask for it. It runs without a window and ends
// the process: silent on success, the message on standard error otherwise.
std::optional<int> run_desktop_integration(const std::vector<std::string>& arguments) {
  auto action = arg_value(arguments, "--windows-integration");
  if (!action) return std::nullopt;
  auto done = windows_integration::run(*action);
  if (done) return 0;
  report("", done.error().message);
  return 1;
}

// Whether a plain folder argument went to the running window of this user, which leaves this start nothing to do.
bool handed_to_running_window(const base::Result<config::Config>& config, const std::optional<FolderArgument>& folder) {
  return config && folder && folder->may_hand_off && !opens_folders_in_new_windows(*config) &&
         handoff::send_to_running_window(config->dir(), folder->text);
}

// The window, built from a context made once on its own thread with an 8 MiB stack; or the exit code when it
// cannot be built, its reason on standard error.
tl::expected<std::unique_ptr<webview::Application>, int> open_window(const std::vector<std::string>& arguments,
                                                                     const base::Result<config::Config>& config) {
  webview::Options options;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == "--automation") options.automation = true;
  }
  std::optional<base::Result<webview::Context>> context;
  auto inputs = context_inputs(config);
  if (!os::run_with_stack(kContextStack,
                          [&context, &inputs] { context.emplace(webview::build_context(std::move(inputs))); })) {
    report("plovik: ", "unable to create thread with 8MiB stack");
    return tl::unexpected(kBuildFailure);
  }
  if (!*context) {
    report("plovik: cannot build the application context: ", context->error().message);
    return tl::unexpected(kBuildFailure);
  }
  auto application = webview::Application::create(options, std::move(**context));
  if (!application) {
    // No display, or an inspector address off the loopback: nothing was built yet.
    report("plovik: ", application.error().message);
    return tl::unexpected(1);
  }
  return std::move(*application);
}

// The folder watcher, the one source of the change sets the local location answers from; none when it cannot
// start (reported), and then folders are never reported as changed and every refresh lists its folder in full.
std::unique_ptr<watcher::FolderWatcher> start_folder_watcher(const std::shared_ptr<volumes::WatchState>& watch_state,
                                                             const watcher::EmitEvent& emit) {
  auto started = watcher::FolderWatcher::start(watcher::kDebounceTime, watch_state, watcher::change_callback(emit));
  if (started) return std::move(*started);
  report(watcher::kUnavailablePrefix, started.error().message);
  return nullptr;
}

// Makes the configuration folder and carries older files into it; false when they could not be carried.
// A configuration folder that cannot be made has nothing to carry older files into. The window starts all
// the same, with the built-in preferences; loading them tells the interface why they cannot be kept.
bool prepare_config_folder(const config::Config& config) {
  if (auto made = os::make_private_folders(config.dir()); !made) {
    report("plovik: ", made.error().message);
  } else if (auto copied = copy_older_files(config); !copied) {
    report("plovik: ", copied.error().message);
    return false;
  }
  return true;
}

// The state objects of operations and searches, and the hand-off inbox: the first of the registry.
struct OperationStates {
  std::shared_ptr<operations::ActiveOperations> active;
  std::shared_ptr<operations::OperationHistory> history;
  std::shared_ptr<search::Searches> searches;
  std::shared_ptr<handoff::Inbox> inbox;
};

// Registers the operations, their history and events, the searches, the indexes and the hand-off inbox, in
// that order.
OperationStates register_operation_states(commands::StateRegistry& states, const operations::EmitEvent& emit) {
  OperationStates registered;
  registered.active = std::make_shared<operations::ActiveOperations>();
  states.manage(registered.active);
  registered.history = std::make_shared<operations::OperationHistory>();
  states.manage(registered.history);
  // "operation-progress" goes to this process's one window.
  states.manage(std::make_shared<operations::EventSink>(operations::EventSink{emit}));
  registered.searches = std::make_shared<search::Searches>();
  states.manage(registered.searches);
  states.manage(std::make_shared<search_index::Indexes>(indexes_folder()));
  registered.inbox = std::make_shared<handoff::Inbox>();
  states.manage(registered.inbox);
  return registered;
}

// The hand-off server, which takes the folders later starts hand to this window; none when it cannot start
// (reported).
std::unique_ptr<handoff::Server> start_handoff(const config::Config& config, handoff::Inbox& inbox,
                                               ApplicationLink& link) {
  auto started = handoff::start_handoff_server(config.dir(), inbox, link, handoff::local_folder_to_open,
                                               runtime::blocking_pool());
  if (started) return std::move(*started);
  report(handoff::kServerFailurePrefix, started.error().message);
  return nullptr;
}

// Registers the configuration, the arguments, the user's stores (workspaces, library, tags), the sessions,
// the terminals and the desktop's parts the window reaches, in that order. `restore` lets the workspaces
// reopen the last session's tabs.
void register_window_states(commands::StateRegistry& states, webview::Application& window, const config::Config& config,
                            const std::vector<std::string>& arguments, bool restore) {
  states.manage(std::make_shared<config::Config>(config));
  states.manage(std::make_shared<LaunchArguments>(arguments));
  // Loaded once now; a failure leaves it for the first command that needs it.
  auto store = std::make_shared<workspaces::Store>(workspaces::StoreSetup{
      config.dir(), restore, workspaces::machine_label_of_process(), arg_value(arguments, "--workspace")});
  workspaces::load_at_setup(*store);
  states.manage(store);
  states.manage(std::make_shared<library::LibraryStore>(config.dir() + "/library.json"));
  states.manage(std::make_shared<tags::Tags>(config.dir() + "/tags.json"));
  states.manage(std::make_shared<session::Sessions>());
  // Released with the registry at exit, which ends every terminal still open and its programs.
  states.manage(std::make_shared<terminal::Terminals>());
  // The desktop clipboard is GTK's, reached on the main thread.
  states.manage(
      std::make_shared<desktop::Clipboard>(std::make_shared<os::GtkFileClipboard>(webview::run_on_main_thread),
                                           std::make_shared<os::GtkTextClipboard>(webview::run_on_main_thread)));
  // The desktop's applications: icons and launches on the main thread.
  states.manage(std::make_shared<os::Applications>(webview::run_on_main_thread));
  states.manage(std::make_shared<os::FileIcons>(webview::run_on_main_thread));
  // The shell actions' menu and folder picker belong to the main window; no item here is a cloud file.
  states.manage<os::ShellDesktop>(std::make_shared<os::GtkShellDesktop>(
      webview::run_on_main_thread, [&window] { return window.main_window(); }));
  states.manage<os::CloudProvider>(std::make_shared<os::NoCloudProvider>());
  // Drags out of the window start on the main thread, from the window's own web view.
  states.manage(std::make_shared<commands::NativeDrag>(commands::NativeDrag{
      [&window](std::vector<std::string> paths, bool allow_move, commands::NativeDrag::Answer answer) {
        window.start_native_drag(std::move(paths), allow_move, std::move(answer));
      }}));
}

// What the location states are built from.
struct LocationInputs {
  const config::Config& config;
  const ProgramSeams& seams;
  std::shared_ptr<volumes::WatchState> watch_state;
  const watcher::FolderWatcher* folder_watcher;
  /// Where writes note what they leave behind.
  const std::string& journal;
};

// Registers the credential store, the back end over the router and the jumps, then the router itself, in
// that order; answers the back end. What a killed run left half renamed goes under one of its names again
// before the back end is registered, so before any command can rename; its record goes into `history`.
// The search results the back end reads are those of `searches`.
std::shared_ptr<state::Backend> register_location_states(commands::StateRegistry& states, webview::Application& window,
                                                         const LocationInputs& inputs, const watcher::EmitEvent& emit,
                                                         operations::OperationHistory& history,
                                                         const search::Searches& searches) {
  // The one credential store: the desktop's Secret Service, reached from the blocking pool.
  std::shared_ptr<secrets::SecretStore> secret_store =
      std::make_shared<secrets::SystemSecretStore>(runtime::blocking_pool());
  states.manage<secrets::SecretStore>(secret_store);
  // Each background refresh of the Network listing tells the window, which lists "network:///" again.
  auto backend = std::make_shared<state::Backend>(
      make_router(inputs.watch_state, inputs.folder_watcher, secret_store, watcher::network_refresh_callback(emit),
                  [&window](const std::string& uri) { return connect_share_over(window, uri); },
                  [&window](const std::string& server, bool refused) { return sign_in_over(window, server, refused); },
                  inputs.seams.device_schemes));
  backend->rename_journal_folder = inputs.config.dir() + "/rename-journals";
  backend->write_journal = std::make_shared<transfer::WriteJournal>(inputs.journal);
  backend->search_results = searches.results;
  if (auto recovered = commands::rename_recovery_record(batch::recover_rename_journals(backend->rename_journal_folder))) {
    report("plovik: ", recovered->label);
    for (const std::string& line : recovered->errors) report("plovik: ", line);
    if (auto kept = history.append(std::move(*recovered)); !kept) report("plovik: ", kept.error().message);
  }
  // Uploads a kill interrupted left their files partial under their final names: each gets a failed record
  // that says so and that a retry takes up.
  auto uploads = std::make_shared<transfer::UploadJournal>(inputs.journal);
  transfer::set_upload_journal(uploads);
  std::size_t interrupted = 0;
  for (const transfer::UploadRecord& upload : uploads->adopt_ended_processes()) {
    auto record = operations::interrupted_upload_record(upload, *backend->router,
                                                      "upload-recovery-" + std::to_string(++interrupted));
    report("plovik: ", record.errors.front());
    if (auto kept = history.append(std::move(record)); !kept) report("plovik: ", kept.error().message);
  }
  states.manage(backend);
  // Visits of the home folder are not counted; a home that cannot be found excludes nothing.
  auto home = backend->router->home();
  states.manage(std::make_shared<jumps::Jumps>(inputs.config.dir() + "/jumps.json",
                                               home ? std::optional<std::string>(*home) : std::nullopt));
  // The location commands take the router itself.
  states.manage(backend->router);
  return backend;
}

// Removes, in the background, what a killed run left where it noted it wrote and in the previews' temporary
// folder, and what it left half moved into or out of the trashes on every mount but the network ones (a
// stopped server would hold the worker).
void clean_up_after_killed_runs(const std::string& journal, const std::shared_ptr<router::Router>& router) {
  runtime::blocking_pool().post([journal, locations = router] {
    (void)transfer::clean_up_after_ended_processes(journal, *locations);
    for (const std::string& folder : {preview::temporary_parent(), preview::default_thumbnails_folder()}) {
      (void)transfer::remove_leftovers(*locations, folder, transfer::Writers::this_machine);
    }
  });
  runtime::blocking_pool().post([] { (void)localfs::recover_trashes(localfs::TrashPlaces::current(nullptr)); });
}

// Keeps the hand-off record with the window: touched when it gains the focus, removed with the link's
// window when it goes. `handoff_server` and `link` outlive the window's events.
void follow_window_events(webview::Application& window, std::unique_ptr<handoff::Server>& handoff_server,
                          ApplicationLink& link) {
  window.set_window_events({
      .focused = [&handoff_server] {
        if (handoff_server) handoff_server->touch_record();
      },
      .destroyed = [&handoff_server, &link] {
        link.set_open(false);
        if (handoff_server) handoff_server->remove_record();
      },
  });
}

// Stops the program now, not at its first call, when a command takes a state object nobody registered.
void require_registered_states(const commands::Dispatcher& dispatcher, const commands::StateRegistry& states) {
  if (const auto missing = commands::missing_states(dispatcher.table(), states); !missing.empty()) {
    for (const std::string& line : missing) std::fprintf(stderr, "plovik: %s\n", line.c_str());
    std::abort();
  }
}

// The end of the program once its window is gone, bounded by `kEndLimit`: the clipboard handed to the
// desktop, running operations cancelled and cleaned up after, then the call handler, the hand-off listener
// and the watcher stopped, in that order.
void wind_down(int code, operations::ActiveOperations& active_operations, std::unique_ptr<ipc::CallHandler>& handler,
               std::unique_ptr<handoff::Server>& handoff_server, std::unique_ptr<watcher::FolderWatcher>& folder_watcher) {
  end_within(kEndLimit, code);
  // What was copied from the window stays on the desktop's clipboard after the program ends.
  os::store_clipboard_for_exit();
  // Quitting while operations run cancels them and lets each clean up after itself (a copy removes its
  // unfinished file) before the program ends; an operation stuck on a dead server does not hold it forever.
  if (!active_operations.cancel_all_and_wait(kQuitCleanupTime)) {
    report("plovik: ", "operations still running at exit were cancelled without waiting for their end");
  }
  handler.reset();
  // The listener and the watcher reach the window; both stop before it goes.
  handoff_server.reset();
  folder_watcher.reset();
}

}  // namespace

int run(int argc, char** argv) { return run(argc, argv, ProgramSeams{}); }

int run(int argc, char** argv, const CallHandlerFactory& make_handler) {
  return run(argc, argv, ProgramSeams{.make_handler = make_handler, .device_schemes = {}, .drive_endpoints = {}});
}

int run(int argc, char** argv, const ProgramSeams& seams) {
  const CallHandlerFactory& make_handler = seams.make_handler;
  prepare_process(seams);
  const std::vector<std::string> arguments(argv, argv + argc);
  if (auto code = run_desktop_integration(arguments)) return *code;
  auto config = config::Config::create();
  auto folder = folder_argument(arguments);
  if (handed_to_running_window(config, folder)) return 0;

  auto application = open_window(arguments, config);
  if (!application) return application.error();
  if (!config) {
    report("plovik: ", config.error().message);
    return kBuildFailure;
  }
  webview::Application& window = **application;
  auto emit = [&window](std::string_view name, std::string payload) {
    window.emit(name, std::move(payload));
    return true;
  };
  auto watch_state = std::make_shared<volumes::WatchState>(volumes::system_network_folder_test());
  std::unique_ptr<watcher::FolderWatcher> folder_watcher = start_folder_watcher(watch_state, emit);
  if (!prepare_config_folder(*config)) return kBuildFailure;

  // The managed state objects, in their fixed order, frozen before the first call can arrive.
  auto states = std::make_shared<commands::StateRegistry>();
  const OperationStates operation_states = register_operation_states(*states, emit);
  ApplicationLink link(window);
  link.set_open(true);
  std::unique_ptr<handoff::Server> handoff_server = start_handoff(*config, *operation_states.inbox, link);
  register_window_states(*states, window, *config, arguments, /*restore=*/!folder.has_value());
  const std::string journal = config->dir() + "/" + std::string(transfer::kJournalFolder);
  auto backend = register_location_states(
      *states, window, LocationInputs{*config, seams, watch_state, folder_watcher.get(), journal}, emit,
      *operation_states.history, *operation_states.searches);
  states->freeze();

  clean_up_after_killed_runs(journal, backend->router);
  follow_window_events(window, handoff_server, link);
  commands::Dispatcher dispatcher(commands::command_table(commands::pool_runner(runtime::blocking_pool()),
                                                         runtime::task_pool()),
                                  states,
                                  commands::pool_runner(runtime::task_pool()));
  require_registered_states(dispatcher, *states);
  std::unique_ptr<ipc::CallHandler> handler = make_handler ? make_handler(dispatcher, window) : nullptr;
  int code = window.run(handler ? *handler : static_cast<ipc::CallHandler&>(dispatcher));
  wind_down(code, *operation_states.active, handler, handoff_server, folder_watcher);
  return code;
}

}  // namespace lib
