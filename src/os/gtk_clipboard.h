#pragma once
/// The desktop clipboard's file lists over GTK. Lists are written as "x-special/gnome-copied-files" (a
/// "copy" or "cut" line, then one file URI a line), "text/uri-list" and "application/x-kde-cutselection"
/// ("1" for a cut, "0" for a copy), and read in that order of preference; any other content is a clipboard
/// without files.
///
/// Every GTK call runs on the GTK main thread through the runner the program hands in; the calling thread
/// (a blocking worker) waits for the answer. The main thread never waits for the caller.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "os/file_clipboard.h"
#include "os/text_clipboard.h"

namespace os {

/// Runs a task on the GTK main thread, later, after the tasks posted before it.
using MainThreadRunner = std::function<void(std::function<void()>)>;

/// The local path of a URI for another scheme (a gvfs mount's local path), or none.
using UriToLocalPath = std::function<std::optional<std::string>(std::string_view uri)>;

/// Through GIO: the local path of a URI whose file has one.
std::optional<std::string> gio_local_path(std::string_view uri);

/// The paths of `uris`, in order: a "file" URI with an empty or "localhost" host gives its decoded bytes, a
/// URI of another scheme what `other_schemes` gives (a gvfs location's path through its FUSE mount). A URI
/// of another scheme without a local path fails the whole list with `kClipboardItemNotLocal` (kind
/// `unsupported`), as the items are not on this computer; any other entry without a path (a "file" URI of
/// another host, a bad escape, a line without a scheme), an empty path or one longer than 32,767 bytes gives
/// "Invalid clipboard file path"; more than 10,000 entries "Too many clipboard entries".
base::Result<std::vector<std::string>> clipboard_paths(const std::vector<std::string_view>& uris,
                                                       const UriToLocalPath& other_schemes);

/// A "x-special/gnome-copied-files" text: "copy" or "cut", then the URIs. Data longer than 655,360,022
/// bytes, or a first line that is neither, gives "Invalid clipboard file list". A list without URIs is an
/// empty list.
base::Result<ClipboardFileList> read_gnome_copied_files(std::string_view data, const UriToLocalPath& other_schemes);

/// A "text/uri-list" text with the "application/x-kde-cutselection" text that came with it ("1": a cut).
base::Result<ClipboardFileList> read_uri_list(std::string_view data, std::string_view cut_selection,
                                              const UriToLocalPath& other_schemes);

class GtkFileClipboard final : public FileClipboard {
 public:
  explicit GtkFileClipboard(MainThreadRunner run_on_main);
  ~GtkFileClipboard() override;

  base::Result<std::optional<ClipboardFileList>> write_file_list(
      std::vector<std::string> paths, bool cut, std::optional<std::uint32_t> expected_sequence) override;
  base::Result<ClipboardFileList> read_file_list() override;
  std::uint32_t sequence() override;

  struct State;

 private:
  MainThreadRunner run_on_main_;
  std::shared_ptr<State> state_;
};

/// The clipboard's text over GTK ("UTF8_STRING" and the other text targets GTK offers and reads). What it
/// writes is marked storable, so that a clipboard manager keeps it after the program ends. A read whose
/// owner has not answered within 2 s fails with the "held by another party" message.
class GtkTextClipboard final : public TextClipboard {
 public:
  explicit GtkTextClipboard(MainThreadRunner run_on_main);

  base::Status write_text(const std::string& text) override;
  base::Result<std::string> read_text() override;

 private:
  MainThreadRunner run_on_main_;
};

/// Hands what this program put on the clipboard to the desktop's clipboard manager, when one runs, so it
/// stays after the program has ended. Main thread only, once the window has closed.
void store_clipboard_for_exit();

}  // namespace os
