#include "os/gtk_clipboard.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include "os/uri_list.h"

namespace os {
namespace {

constexpr const char* kGnomeTarget = "x-special/gnome-copied-files";
constexpr const char* kUriListTarget = "text/uri-list";
constexpr const char* kKdeCutTarget = "application/x-kde-cutselection";
/// How long a caller waits for the main thread before it gives up on the clipboard.
constexpr std::chrono::seconds kMainThreadWait{10};
/// How long a text read waits for the clipboard's owner.
constexpr guint kTextOwnerWaitMs = 2000;

enum TargetInfo : guint { gnome_info, uri_list_info, kde_info };

/// What this program offers while it owns the clipboard; freed when another program takes it.
struct Offer {
  std::string gnome;
  std::string uri_list;
  std::string kde;
};

std::string unavailable(std::string_view why) { return "Clipboard unavailable: " + std::string(why); }

void serve(GtkClipboard*, GtkSelectionData* data, guint info, gpointer owner) {
  const Offer& offer = *static_cast<Offer*>(owner);
  const std::string& text = info == gnome_info ? offer.gnome : info == uri_list_info ? offer.uri_list : offer.kde;
  gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, reinterpret_cast<const guchar*>(text.data()),
                         static_cast<gint>(text.size()));
}

void release(GtkClipboard*, gpointer owner) { delete static_cast<Offer*>(owner); }

/// Runs `work` on the main thread and waits for what it sets; `silent` when the main thread does not answer.
template <class T, class Work>
base::Result<T> on_main(const MainThreadRunner& run, Work work,
                        std::string silent = unavailable("the desktop did not answer")) {
  auto promise = std::make_shared<std::promise<base::Result<T>>>();
  auto answer = promise->get_future();
  run([promise, work = std::move(work)]() mutable { work(std::move(promise)); });
  if (answer.wait_for(kMainThreadWait) != std::future_status::ready) return base::fail(std::move(silent));
  return answer.get();
}

}  // namespace

/// Shared with the main thread's signal handler; lives as long as either side.
struct GtkFileClipboard::State {
  std::atomic<std::uint32_t> sequence{1};
  /// Owner changes still to come from this program's own writes; they do not count.
  std::uint32_t own_changes = 0;  // main thread only
  bool watching = false;          // main thread only
};

namespace {

void on_owner_change(GtkClipboard*, GdkEvent*, gpointer data) {
  auto& state = **static_cast<std::shared_ptr<GtkFileClipboard::State>*>(data);
  if (state.own_changes > 0) {
    --state.own_changes;
    return;
  }
  state.sequence.fetch_add(1);
}

/// The clipboard, with the owner-change counter attached on first use; null without a display.
GtkClipboard* clipboard_of(const std::shared_ptr<GtkFileClipboard::State>& state) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return nullptr;
  GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  if (!state->watching) {
    state->watching = true;
    g_signal_connect_data(clipboard, "owner-change", G_CALLBACK(on_owner_change),
                          new std::shared_ptr<GtkFileClipboard::State>(state),
                          [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<GtkFileClipboard::State>*>(data); },
                          GConnectFlags{});
  }
  return clipboard;
}

}  // namespace

std::optional<std::string> gio_local_path(std::string_view uri) {
  GFile* file = g_file_new_for_uri(std::string(uri).c_str());
  char* path = g_file_get_path(file);
  g_object_unref(file);
  if (path == nullptr) return std::nullopt;
  std::string local(path);
  g_free(path);
  return local;
}

base::Result<std::vector<std::string>> clipboard_paths(const std::vector<std::string_view>& uris,
                                                       const UriToLocalPath& other_schemes) {
  if (uris.size() > kMaxClipboardPaths) return base::fail(std::string(kTooManyClipboardEntries));
  std::vector<std::string> paths;
  paths.reserve(uris.size());
  for (std::string_view uri : uris) {
    std::optional<std::string> path;
    const std::size_t colon = uri.find(':');
    const bool file_scheme = colon == 4 && g_ascii_strncasecmp(uri.data(), "file", 4) == 0;
    if (file_scheme) {
      path = local_path_of_file_uri(uri);
    } else if (colon != std::string_view::npos && other_schemes) {
      path = other_schemes(uri);
      if (!path) return base::fail(base::ErrorKind::unsupported, std::string(kClipboardItemNotLocal));
    }
    if (!path || path->empty() || path->size() > kMaxClipboardPathBytes) {
      return base::fail(std::string(kInvalidClipboardFilePath));
    }
    paths.push_back(std::move(*path));
  }
  return paths;
}

base::Result<ClipboardFileList> read_gnome_copied_files(std::string_view data, const UriToLocalPath& other_schemes) {
  if (data.size() > kMaxClipboardBytes) return base::fail(std::string(kInvalidClipboardFileList));
  const std::size_t end = data.find('\n');
  std::string_view effect = data.substr(0, end);
  if (!effect.empty() && effect.back() == '\r') effect.remove_suffix(1);
  if (effect != "copy" && effect != "cut") return base::fail(std::string(kInvalidClipboardFileList));
  const std::string_view rest = end == std::string_view::npos ? std::string_view() : data.substr(end + 1);
  auto paths = clipboard_paths(uri_list_lines(rest), other_schemes);
  if (!paths) return base::fail(std::move(paths.error()));
  return ClipboardFileList{std::move(*paths), effect == "cut", 0};
}

base::Result<ClipboardFileList> read_uri_list(std::string_view data, std::string_view cut_selection,
                                              const UriToLocalPath& other_schemes) {
  if (data.size() > kMaxClipboardBytes) return base::fail(std::string(kInvalidClipboardFileList));
  auto paths = clipboard_paths(uri_list_lines(data), other_schemes);
  if (!paths) return base::fail(std::move(paths.error()));
  return ClipboardFileList{std::move(*paths), cut_selection.starts_with('1'), 0};
}

GtkFileClipboard::GtkFileClipboard(MainThreadRunner run_on_main)
    : run_on_main_(std::move(run_on_main)), state_(std::make_shared<State>()) {}

GtkFileClipboard::~GtkFileClipboard() = default;

base::Result<std::optional<ClipboardFileList>> GtkFileClipboard::write_file_list(
    std::vector<std::string> paths, bool cut, std::optional<std::uint32_t> expected_sequence) {
  auto offer = std::make_shared<Offer>();
  offer->gnome = cut ? "cut" : "copy";
  for (const std::string& path : paths) {
    if (!path.starts_with('/')) return base::fail(std::string(kClipboardPathsAbsolute));
    if (path.find('\0') != std::string::npos) return base::fail(std::string(kClipboardPathsNul));
    char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (uri == nullptr) return base::fail(std::string(kInvalidClipboardFilePath));
    offer->gnome += "\n";
    offer->gnome += uri;
    offer->uri_list += uri;
    offer->uri_list += "\r\n";
    g_free(uri);
  }
  offer->kde = cut ? "1" : "0";
  using Answer = std::optional<ClipboardFileList>;
  return on_main<Answer>(run_on_main_, [state = state_, offer = std::move(offer), paths = std::move(paths), cut,
                                        expected_sequence](auto promise) mutable {
    GtkClipboard* clipboard = clipboard_of(state);
    if (clipboard == nullptr) return promise->set_value(base::fail(unavailable("no display")));
    if (expected_sequence && *expected_sequence != state->sequence.load()) return promise->set_value(Answer());
    const GtkTargetEntry targets[] = {{const_cast<char*>(kGnomeTarget), 0, gnome_info},
                                      {const_cast<char*>(kUriListTarget), 0, uri_list_info},
                                      {const_cast<char*>(kKdeCutTarget), 0, kde_info}};
    auto* served = new Offer(std::move(*offer));
    if (!gtk_clipboard_set_with_data(clipboard, targets, G_N_ELEMENTS(targets), serve, release, served)) {
      delete served;
      return promise->set_value(base::fail(unavailable("another program holds the clipboard")));
    }
    // A clipboard manager may keep the list after this program ends, as it keeps text.
    gtk_clipboard_set_can_store(clipboard, nullptr, 0);
    ++state->own_changes;
    const std::uint32_t sequence = state->sequence.fetch_add(1) + 1;
    promise->set_value(Answer(ClipboardFileList{std::move(paths), cut, sequence}));
  });
}

namespace {

/// What the main thread takes off the clipboard: the owner's contents as it offered them, unread. Turning them
/// into paths may ask gvfsd for each item's local path, a call that blocks on a slow mount: that runs on the
/// thread that asked for the list, never on the main thread.
struct RawFileList {
  enum class Kind { none, gnome, uri_list };
  Kind kind = Kind::none;
  std::string data;
  std::string cut;  ///< the KDE cut mark, for a URI list
  std::uint32_t sequence = 0;
};

/// One read in progress on the main thread: the targets asked for in turn, then the answer.
struct ReadJob {
  std::shared_ptr<GtkFileClipboard::State> state;
  std::shared_ptr<std::promise<base::Result<RawFileList>>> promise;
  RawFileList raw;
  bool kde_offered = false;
};

std::string contents_of(GtkSelectionData* data) {
  const gint length = gtk_selection_data_get_length(data);
  if (length <= 0) return {};
  return std::string(reinterpret_cast<const char*>(gtk_selection_data_get_data(data)), static_cast<std::size_t>(length));
}

bool has_contents(GtkSelectionData* data) { return data != nullptr && gtk_selection_data_get_length(data) >= 0; }

void finish(ReadJob* job) {
  job->raw.sequence = job->state->sequence.load();
  job->promise->set_value(std::move(job->raw));
  delete job;
}

void got_kde(GtkClipboard*, GtkSelectionData* data, gpointer pointer) {
  auto* job = static_cast<ReadJob*>(pointer);
  if (has_contents(data)) job->raw.cut = contents_of(data);
  finish(job);
}

void got_uri_list(GtkClipboard* clipboard, GtkSelectionData* data, gpointer pointer) {
  auto* job = static_cast<ReadJob*>(pointer);
  if (!has_contents(data)) return finish(job);
  job->raw.kind = RawFileList::Kind::uri_list;
  job->raw.data = contents_of(data);
  if (!job->kde_offered) return finish(job);
  gtk_clipboard_request_contents(clipboard, gdk_atom_intern_static_string(kKdeCutTarget), got_kde, job);
}

void got_gnome(GtkClipboard*, GtkSelectionData* data, gpointer pointer) {
  auto* job = static_cast<ReadJob*>(pointer);
  if (!has_contents(data)) return finish(job);
  job->raw.kind = RawFileList::Kind::gnome;
  job->raw.data = contents_of(data);
  finish(job);
}

// Only targets the owner offers are asked for: some owners answer any target with their one content.
void got_targets(GtkClipboard* clipboard, GdkAtom* atoms, gint count, gpointer pointer) {
  auto* job = static_cast<ReadJob*>(pointer);
  auto offered = [&](const char* name) {
    const GdkAtom wanted = gdk_atom_intern_static_string(name);
    for (gint index = 0; index < count; ++index) {
      if (atoms[index] == wanted) return true;
    }
    return false;
  };
  job->kde_offered = offered(kKdeCutTarget);
  if (offered(kGnomeTarget)) {
    gtk_clipboard_request_contents(clipboard, gdk_atom_intern_static_string(kGnomeTarget), got_gnome, job);
  } else if (offered(kUriListTarget)) {
    gtk_clipboard_request_contents(clipboard, gdk_atom_intern_static_string(kUriListTarget), got_uri_list, job);
  } else {
    finish(job);
  }
}

}  // namespace

std::uint32_t GtkFileClipboard::sequence() { return state_->sequence.load(); }

base::Result<ClipboardFileList> GtkFileClipboard::read_file_list() {
  auto raw = on_main<RawFileList>(run_on_main_, [state = state_](auto promise) {
    GtkClipboard* clipboard = clipboard_of(state);
    if (clipboard == nullptr) return promise->set_value(base::fail(unavailable("no display")));
    auto* job = new ReadJob{state, std::move(promise), {}, false};
    gtk_clipboard_request_targets(clipboard, got_targets, job);
  });
  if (!raw) return base::fail(std::move(raw.error()));
  // Here, on the asking thread: gio_local_path may wait on gvfsd.
  base::Result<ClipboardFileList> list = ClipboardFileList{};
  if (raw->kind == RawFileList::Kind::gnome) list = read_gnome_copied_files(raw->data, gio_local_path);
  if (raw->kind == RawFileList::Kind::uri_list) list = read_uri_list(raw->data, raw->cut, gio_local_path);
  if (list) list->sequence = raw->sequence;
  return list;
}

namespace {

/// One text read in progress on the main thread: answered once, by the owner's text or by the timer.
struct TextRead {
  std::shared_ptr<std::promise<base::Result<std::string>>> promise;
  bool answered = false;
  guint timer = 0;
  int holders = 2;  // the request's callback and the timer each hold the record until they have run
};

void release_text_read(TextRead* read) {
  if (--read->holders == 0) delete read;
}

void answer_text_read(TextRead* read, base::Result<std::string> text) {
  if (read->answered) return;
  read->answered = true;
  read->promise->set_value(std::move(text));
}

void got_text(GtkClipboard*, const gchar* text, gpointer pointer) {
  auto* read = static_cast<TextRead*>(pointer);
  if (read->timer != 0) {
    g_source_remove(read->timer);
    read->timer = 0;
    release_text_read(read);  // the timer's hold: it will not run now
  }
  if (text == nullptr) {
    answer_text_read(read, base::fail(std::string(kClipboardTextNotAvailable)));
  } else if (!g_utf8_validate(text, -1, nullptr)) {
    answer_text_read(read, base::fail(std::string(kClipboardTextNotConverted)));
  } else {
    answer_text_read(read, std::string(text));
  }
  release_text_read(read);
}

gboolean text_owner_silent(gpointer pointer) {
  auto* read = static_cast<TextRead*>(pointer);
  read->timer = 0;
  answer_text_read(read, base::fail(std::string(kClipboardHeld)));
  release_text_read(read);
  return G_SOURCE_REMOVE;
}

GtkClipboard* text_clipboard() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return nullptr;
  return gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
}

}  // namespace

GtkTextClipboard::GtkTextClipboard(MainThreadRunner run_on_main) : run_on_main_(std::move(run_on_main)) {}

base::Status GtkTextClipboard::write_text(const std::string& text) {
  auto written = on_main<bool>(run_on_main_, [text](auto promise) {
    GtkClipboard* clipboard = text_clipboard();
    if (clipboard == nullptr) return promise->set_value(base::fail(std::string(kClipboardHeld)));
    // Up to the first NUL, as the desktop's text targets carry it.
    gtk_clipboard_set_text(clipboard, text.c_str(), -1);
    gtk_clipboard_set_can_store(clipboard, nullptr, 0);
    promise->set_value(true);
  }, std::string(kClipboardHeld));
  if (!written) return base::fail(std::move(written.error()));
  return {};
}

base::Result<std::string> GtkTextClipboard::read_text() {
  return on_main<std::string>(run_on_main_, [](auto promise) {
    GtkClipboard* clipboard = text_clipboard();
    if (clipboard == nullptr) return promise->set_value(base::fail(std::string(kClipboardHeld)));
    auto* read = new TextRead{std::move(promise)};
    read->timer = g_timeout_add(kTextOwnerWaitMs, text_owner_silent, read);
    gtk_clipboard_request_text(clipboard, got_text, read);
  }, std::string(kClipboardHeld));
}

void store_clipboard_for_exit() {
  if (GtkClipboard* clipboard = text_clipboard()) gtk_clipboard_store(clipboard);
}

}  // namespace os
