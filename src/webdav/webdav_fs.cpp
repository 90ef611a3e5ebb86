/*
 * Serves a WebDAV collection as a file system, turning each file operation into one or more HTTP
 * requests. Paths are normalized first, requests go through `build_request` and `send`, and
 * PROPFIND answers become the entries that `stat` and the listings return. A new file is spooled
 * locally, PUT under a temporary name in its target's folder and then moved into place, so
 * `move_resource` serves uploads as well as renames. An object made by `for_copy_run` takes
 * listings through the `run_` it was given, while the `Server` value, with its client and
 * `connected` flag, is shared by copy.
 */
#include "webdav/webdav_fs.h"

#include <algorithm>
#include <utility>

#include "base/random_bytes.h"
#include "remote/body_reader.h"
#include "transfer/across.h"
#include "vfs/listing_order.h"
#include "vfs/names.h"
#include "vfs/operation_control.h"
#include "vfs/pause_point.h"
#include "vfs/slash_paths.h"
#include "webdav/multistatus.h"
#include "webdav/paths.h"

namespace webdav {
namespace {

constexpr std::string_view kUploadPrefix = ".plovik-upload-";
// Also given when a PROPFIND finds something at the target, so the text can appear without the
// server having answered 412.
constexpr std::string_view kExists = "WebDAV: destination already exists or the source changed (412)";

tl::unexpected<base::Error> refuse(base::ErrorKind kind, std::string message) {
  return base::fail(kind, std::move(message));
}

// If-Match compares strongly, so a weak tag can never match: "a1" in quotes may be sent, while
// W/"a1" would make the server refuse the request with 412.
bool is_strong_tag(const std::optional<std::string>& tag) { return tag && !tag->empty() && !tag->starts_with("W/"); }

/// The path of a request aimed at a collection: one trailing "/".
std::string folder_form(const std::string& normalized) { return normalized == "/" ? normalized : normalized + "/"; }

/// ".plovik-upload-" and 16 random bytes as 32 lower-case hexadecimal digits.
base::Result<std::string> temporary_upload_name() {
  // The prefix has 15 characters and the digits add 32, so a name is 47 bytes long, well within
  // the 255 that `join` allows.
  unsigned char bytes[16];
  if (!base::random_bytes(bytes, sizeof bytes)) return refuse(base::ErrorKind::other, "WebDAV: no random bytes for an upload name");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name(kUploadPrefix);
  for (const unsigned char byte : bytes) {
    // The high half of the byte comes first: 0xa7 adds "a", then "7".
    name += kHex[byte >> 4];
    name += kHex[byte & 0x0f];
  }
  return name;
}

/// A DELETE of `request_path`, sent as a change request.
base::Status delete_resource(const Server& server, const std::string& request_path) {
  auto builder = build_request(server, "DELETE", request_path);
  if (!builder) return base::fail(std::move(builder.error()));
  // A 207 to a DELETE reports members that could not be removed, so it has to come back as a
  // failure though it is a 2xx status.
  return check_multistatus(server, std::move(*builder));
}

/// The entry of a normalized path, as the PROPFIND answers it.
base::Result<vfs::FileMeta> propfind_entry(const Server& server, const std::string& normalized) {
  // Depth "0" asks for the resource itself without its members.
  auto entries = propfind(server, normalized, "0");
  if (!entries) return base::fail(std::move(entries.error()));
  for (vfs::FileMeta& entry : *entries) {
    // The comparison is exact, which is why callers must pass a path already normalized.
    if (entry.path == normalized) return std::move(entry);
  }
  return refuse(base::ErrorKind::not_found, "WebDAV: folder or file not found in server response");
}

}  // namespace

// Answers from one PROPFIND, or from two when the first is refused with 403 and the parent has to
// explain why. `move_resource`, `delete_entry` and `start_upload` call this directly, so their
// decisions rest on a fresh answer and not on a copy run's listings.
base::Result<vfs::FileMeta> stat_resource(const Server& server, std::string_view path) {
  auto normalized = normalize_path(path);
  if (!normalized) return base::fail(std::move(normalized.error()));
  auto entry = propfind_entry(server, *normalized);
  // Some servers (lighttpd) answer 403 for a path below a file: when the item above is a file, or missing,
  // nothing is at the path; a refused sign-in (401, which clears the flag) is no such case.
  if (!entry && entry.error().kind == base::ErrorKind::permission && server.connected->load()) {
    const auto parent = vfs::parent_of(*normalized);
    // The root is not asked about, so a 403 for "/a" stands as it is. For "/a.txt/b" the parent
    // "/a.txt" is looked up, and if it is a file the result becomes 404.
    if (parent && *parent != "/") {
      auto above = propfind_entry(server, *parent);
      // The look goes one level up and no further, because `propfind_entry` does not repeat this
      // check. A parent that is a folder, or that fails in another way, leaves the first error in
      // place.
      if ((above && !above->is_dir) || (!above && above.error().kind == base::ErrorKind::not_found)) {
        return base::fail(status_error(404));
      }
    }
  }
  return entry;
}

// Sends a request whose answer matters only by its status. `send` lets 207 through because it lies
// within 200 to 299, but for a change it means that some part may have failed, so it is turned
// into an error here.
base::Status check_multistatus(const Server& server, RequestBuilder builder) {
  auto answer = send(server, std::move(builder));
  if (!answer) return base::fail(std::move(answer.error()));
  answer->response.body.close();
  if (answer->response.status == 207) {
    return refuse(base::ErrorKind::other,
                  "WebDAV: the server reported a partial operation; refresh the folder to inspect the result");
  }
  return {};
}

// Looks at both ends before sending anything: the source must exist and the target must be
// reported as not found. The source's entry also decides the form of both addresses and supplies
// the tag for If-Match.
base::Status move_resource(const Server& server, std::string_view from, std::string_view to,
                           const std::function<bool()>& stopped) {
  auto source = writable_path(from);
  if (!source) return base::fail(std::move(source.error()));
  auto target = writable_path(to);
  if (!target) return base::fail(std::move(target.error()));
  // Moving "/a" to "/a/b" would put the folder below itself, so it is refused before any request.
  if (vfs::path_is_within(*target, *source)) {
    return refuse(base::ErrorKind::invalid_input, "WebDAV: cannot move a folder inside itself");
  }
  auto entry = stat_resource(server, *source);
  if (!entry) return base::fail(std::move(entry.error()));
  // "Overwrite: F" alone is not enough: some servers move a file into a folder of the target's name and
  // answer success. What exists at the target is refused here; "Overwrite: F" still guards against one
  // that appears after this look.
  auto existing = stat_resource(server, *target);
  if (existing) return refuse(base::ErrorKind::already_exists, std::string(kExists));
  // Only `not_found` shows that the name is free. After a 403 or a transport failure the state of
  // the target is unknown, and the move must not go on.
  if (existing.error().kind != base::ErrorKind::not_found) return base::fail(std::move(existing.error()));

  // A server may redirect a collection addressed without its "/", and `send` repeats only GET and
  // PROPFIND. A MOVE answered that way would fail, so folders get the slash beforehand.
  const std::string request_path = entry->is_dir ? folder_form(*source) : *source;
  const std::string destination_path = entry->is_dir ? folder_form(*target) : *target;
  auto builder = build_request(server, "MOVE", request_path);
  if (!builder) return base::fail(std::move(builder.error()));
  auto destination = url_for(server, destination_path);
  if (!destination) return base::fail(std::move(destination.error()));
  // The header takes an absolute, percent-encoded address, not a path. A value refused by `header`
  // is kept in the builder and comes out as the error of `send`.
  builder->header("Destination", destination->serialize());
  builder->header("Overwrite", "F");
  // Ties the move to the source as it was just seen: if it has changed since, the server answers
  // 412, which `status_error` reports as `already_exists`.
  if (is_strong_tag(entry->version_tag)) builder->header("If-Match", *entry->version_tag);
  // The last chance to stop, since nothing asks `stopped` once the request is sent. An empty
  // function skips the check.
  if (stopped && stopped()) return base::cancelled();
  return check_multistatus(server, std::move(*builder));
}

// Publishes a spooled file in two steps, PUT and MOVE, so that a transfer broken off halfway
// leaves nothing under the target's name. `target` must already be normalized, as `start_upload`
// passes it.
base::Status upload(const Server& server, const std::string& target, remote::SpooledUpload spooled) {
  auto name = temporary_upload_name();
  if (!name) return base::fail(std::move(name.error()));
  const auto parent = vfs::parent_of(target);
  if (!parent) return refuse(base::ErrorKind::invalid_input, "WebDAV: invalid destination");
  auto temporary = vfs::join_slash_path(*parent, *name);
  if (!temporary) return base::fail(std::move(temporary.error()));

  auto builder = build_request(server, "PUT", *temporary);
  if (!builder) return base::fail(std::move(builder.error()));
  // Makes the PUT succeed only if nothing exists at the temporary address, so an existing item is
  // not overwritten.
  builder->header("If-None-Match", "*");
  // The source callback shares ownership of the file, which keeps it open for as long as the
  // request holds the callback.
  auto file = std::make_shared<os::SpoolFile>(std::move(spooled.file));
  builder->request.source = [file](char* buffer, std::size_t size) -> std::optional<std::size_t> {
    auto count = file->read(buffer, size);
    // A failed read gives no count at all, which keeps it apart from a read of 0 bytes.
    if (!count) return std::nullopt;
    return *count;
  };
  builder->request.source_size = spooled.size;
  // No DELETE follows a failed PUT. The message names the temporary path instead, because the
  // server may have kept something there.
  if (auto put = check_multistatus(server, std::move(*builder)); !put) {
    return refuse(put.error().kind, put.error().message + "; temporary upload address: " + *temporary);
  }

  auto cancelled = spooled.cancelled;
  auto flags = spooled.flags;
  // Either flag can stop the move until its request is sent. A stop is then handled like any other
  // failed move, and the temporary file is removed below.
  auto moved = move_resource(server, *temporary, target, [&] { return cancelled->load() || flags->cancelled.load(); });
  if (moved) return {};
  // The kind of the move's error is kept even when the clean-up fails too, so a caller still sees
  // `already_exists` or a cancellation and not the outcome of the DELETE.
  if (auto removed = delete_resource(server, *temporary); !removed) {
    return refuse(moved.error().kind, moved.error().message + "; could not remove temporary upload " + *temporary +
                                          ": " + removed.error().message);
  }
  return moved;
}

vfs::Capabilities WebDavFs::capabilities(const std::string&) const {
  vfs::Capabilities capabilities;
  capabilities.write = true;
  capabilities.preview = true;
  return capabilities;
}

base::Result<std::vector<vfs::FileMeta>> WebDavFs::list_dir(const std::string& path) {
  auto entries = read_entries(path);
  if (entries) vfs::sort_listing(*entries);
  return entries;
}

// The whole answer is read before the stream is made, so there is a single batch, already marked
// complete. Unlike `list_dir`, it is not sorted here.
base::Result<vfs::ListingStream> WebDavFs::list_dir_stream(const std::string& path) {
  auto entries = read_entries(path);
  if (!entries) return base::fail(std::move(entries.error()));
  return vfs::single_batch_stream(vfs::ListingBatch{std::move(*entries), /*complete=*/true});
}

base::Result<std::vector<vfs::FileMeta>> WebDavFs::read_entries(const std::string& path) {
  auto normalized = normalize_path(path);
  if (!normalized) return base::fail(std::move(normalized.error()));
  // In a copy run the listing is obtained through `run_`, which receives the request as a
  // callback. Otherwise the server is asked on every call.
  if (run_) {
    return run_->entries(*normalized, [this, folder = *normalized] { return list_from_server(folder); });
  }
  return list_from_server(*normalized);
}

base::Result<std::vector<vfs::FileMeta>> WebDavFs::list_from_server(const std::string& folder) {
  // Depth "1" returns the folder itself along with its direct members.
  auto entries = propfind(server_, folder_form(folder), "1");
  if (!entries) {
    // Some servers (lighttpd) refuse a file's address with a trailing "/" as forbidden; the item's own stat
    // tells a file, or a missing item, from a real refusal.
    if (entries.error().kind == base::ErrorKind::permission && folder != "/") {
      auto entry = stat_resource(server_, folder);
      if (entry && !entry->is_dir) return refuse(base::ErrorKind::not_found, "WebDAV: not a folder");
      if (!entry && entry.error().kind == base::ErrorKind::not_found) return base::fail(std::move(entry.error()));
    }
    return base::fail(std::move(entries.error()));
  }
  // The folder's own entry shows that the answer is about this folder and whether it is a folder
  // at all. A listing of "/docs" that holds "/docs" and "/docs/a.txt" passes, and only
  // "/docs/a.txt" is returned.
  const auto own = std::find_if(entries->begin(), entries->end(),
                                [&](const vfs::FileMeta& entry) { return entry.path == folder; });
  if (own == entries->end()) {
    return refuse(base::ErrorKind::not_found, "WebDAV: folder not found in server response");
  }
  if (!own->is_dir) return refuse(base::ErrorKind::not_found, "WebDAV: not a folder");
  // Must come after the `is_dir` check, since erasing invalidates `own`. It removes every entry
  // with the folder's path, so a server that repeats it does not make the folder its own child.
  std::erase_if(*entries, [&](const vfs::FileMeta& entry) { return entry.path == folder; });
  return entries;
}

base::Result<std::optional<std::string>> WebDavFs::parent(const std::string& path) {
  auto normalized = normalize_path(path);
  if (!normalized) return base::fail(std::move(normalized.error()));
  return vfs::parent_of(*normalized);
}

// The `stat` serves only to prove that the item exists; the result is the normalized path.
base::Result<std::string> WebDavFs::resolve(const std::string& path) {
  auto normalized = normalize_path(path);
  if (!normalized) return base::fail(std::move(normalized.error()));
  if (auto entry = stat(*normalized); !entry) return base::fail(std::move(entry.error()));
  return normalized;
}

base::Result<std::string> WebDavFs::join(const std::string& folder, const std::string& name) const {
  // The limit counts bytes, not characters: 128 letters "é" take 256 bytes in UTF-8 and are
  // refused.
  if (name.size() > 255) return refuse(base::ErrorKind::invalid_input, std::string(vfs::kNameLongerThan255Bytes));
  auto joined = vfs::join_slash_path(folder, name);
  if (!joined) return joined;
  // Used only as a check, for instance for control characters; the path returned is the joined
  // one, not its normalized form.
  if (auto checked = normalize_path(*joined); !checked) return base::fail(std::move(checked.error()));
  return joined;
}

// Outside a copy run the item is asked for directly. Within one it is looked up in the listing of
// its folder, so that checks of many items in a folder can share what the run has listed.
base::Result<vfs::FileMeta> WebDavFs::stat(const std::string& path) {
  if (!run_) return stat_resource(server_, path);
  auto normalized = normalize_path(path);
  if (!normalized) return base::fail(std::move(normalized.error()));
  const std::optional<std::string> folder = vfs::parent_of(*normalized);
  // The root has no parent whose listing could contain it, so it is asked for directly even within
  // a run.
  if (!folder) return stat_resource(server_, *normalized);
  auto entries = read_entries(*folder);
  if (!entries) {
    // A folder that is missing, or a file, holds nothing: the item is not there.
    if (entries.error().kind == base::ErrorKind::not_found) {
      return refuse(base::ErrorKind::not_found, "WebDAV: folder or file not found in server response");
    }
    return base::fail(std::move(entries.error()));
  }
  for (vfs::FileMeta& entry : *entries) {
    if (entry.path == *normalized) return std::move(entry);
  }
  return refuse(base::ErrorKind::not_found, "WebDAV: folder or file not found in server response");
}

base::Status WebDavFs::create_dir(const std::string& path) {
  auto normalized = writable_path(path);
  if (!normalized) return base::fail(std::move(normalized.error()));
  // No look at the target is needed first: MKCOL on a name in use is answered 405, which `send`
  // turns into `already_exists`.
  auto builder = build_request(server_, "MKCOL", folder_form(*normalized));
  if (!builder) return base::fail(std::move(builder.error()));
  return check_multistatus(server_, std::move(*builder));
}

base::Status WebDavFs::create_file(const std::string& path, const std::optional<std::string>& template_path) {
  if (template_path) {
    // This control is local to the call, so nobody outside can pause or cancel the copy of a
    // template.
    vfs::OperationControl control;
    return copy_within(*template_path, path, control);
  }
  auto writer = open_write(path);
  if (!writer) return base::fail(std::move(writer.error()));
  // Shutting the writer down without writing anything uploads an empty file, by the same PUT and
  // MOVE as any other.
  return (*writer)->shutdown();
}

std::string WebDavFs::unsupported() const { return "WebDAV does not support this operation"; }

base::Status WebDavFs::delete_entry(const std::string& path, vfs::FolderDelete folders) {
  auto normalized = writable_path(path);
  if (!normalized) return base::fail(std::move(normalized.error()));
  auto entry = stat_resource(server_, *normalized);
  if (!entry) return base::fail(std::move(entry.error()));
  // DELETE on a collection removes everything below it, so a request to delete only an empty
  // folder has to be checked here before it is sent.
  if (entry->is_dir && folders == vfs::FolderDelete::only_if_empty) {
    auto listed = list_dir(*normalized);
    if (!listed) return base::fail(std::move(listed.error()));
    if (!listed->empty()) return refuse(base::ErrorKind::not_empty, "WebDAV: the folder is not empty");
  }
  return delete_resource(server_, entry->is_dir ? folder_form(*normalized) : *normalized);
}

base::Status WebDavFs::rename(const std::string& from, const std::string& to) { return move_resource(server_, from, to); }

// Copies by handing `transfer::copy_across` this same object as both ends, each with its own path,
// rather than by sending a COPY request from here.
base::Status WebDavFs::copy_within(const std::string& from, const std::string& to, vfs::OperationControl& control) {
  auto source = normalize_path(from);
  if (!source) return base::fail(std::move(source.error()));
  auto target = writable_path(to);
  if (!target) return base::fail(std::move(target.error()));
  if (vfs::path_is_within(*target, *source)) {
    return refuse(base::ErrorKind::invalid_input, "WebDAV: cannot copy a folder inside itself");
  }
  const std::string prefix = "webdav://" + server_.connection.target.substr(server_.connection.target.find(':') + 1);
  // Requires that a `shared_ptr` already owns this object, as `build_client` and `for_copy_run`
  // ensure.
  auto self = shared_from_this();
  return transfer::copy_across(pool_, vfs::TransferEnd{self, prefix, *source}, vfs::TransferEnd{self, prefix, *target},
                               control);
}

base::Status WebDavFs::move_within(const std::string& from, const std::string& to, vfs::OperationControl& control) {
  // The control is consulted only here. `move_resource` gets no stop function, so a move that has
  // begun runs to its end.
  if (auto paused = vfs::pause_point(control); !paused) return paused;
  return move_resource(server_, from, to);
}

// The new object shares this one's client and `connected` flag but gets listings of its own, so
// what a run has listed does not affect browsing through this object.
std::shared_ptr<vfs::Vfs> WebDavFs::for_copy_run(std::stop_token cancel) {
  return std::make_shared<WebDavFs>(server_, pool_, std::make_shared<vfs::RunListings>(std::move(cancel)));
}

base::Result<std::unique_ptr<vfs::ByteReader>> WebDavFs::open_read(const std::string& path) {
  if (run_) {
    // What the run listed of the file's folder is from before this download: the check after it lists again.
    if (auto normalized = normalize_path(path)) run_->note_download(vfs::parent_of(*normalized).value_or("/"));
  }
  auto builder = build_request(server_, "GET", path);
  if (!builder) return base::fail(std::move(builder.error()));
  auto answer = send(server_, std::move(*builder));
  if (!answer) return base::fail(std::move(answer.error()));
  // `send` accepts any 2xx, but a 206 would carry only part of the file and a 204 none of it.
  if (answer->response.status != 200) {
    answer->response.body.close();
    return refuse(base::ErrorKind::other, "WebDAV: expected a complete file download");
  }
  // The reader holds its own copy of the server, so it reads on after the router forgets the connection.
  return std::unique_ptr<vfs::ByteReader>(std::make_unique<remote::HttpBodyReader>(
      std::move(answer->response.body),
      [server = server_](const base::Error& error) { return connection_failed(server, error); }));
}

base::Result<vfs::TransferWriter> WebDavFs::start_upload(const std::string& path) {
  auto target = writable_path(path);
  if (!target) return base::fail(std::move(target.error()));
  // The server's guards decide at the end; an item already there is refused before any byte is spooled.
  auto existing = stat_resource(server_, *target);
  if (existing) return refuse(base::ErrorKind::already_exists, std::string(kExists));
  if (existing.error().kind != base::ErrorKind::not_found) return base::fail(std::move(existing.error()));
  // The callback takes copies of the server and the path, because it may run after this call has
  // returned and this object is gone.
  return remote::spawn_upload(pool_, {}, [server = server_, target = *target](remote::SpooledUpload spooled) {
    return upload(server, target, std::move(spooled));
  });
}

base::Result<std::unique_ptr<vfs::ByteWriter>> WebDavFs::open_write(const std::string& path) {
  auto writer = start_upload(path);
  if (!writer) return base::fail(std::move(writer.error()));
  return std::move(writer->stream);
}

base::Result<vfs::TransferWriter> WebDavFs::open_write_for_transfer(const std::string& path) {
  return start_upload(path);
}

base::Result<std::uint64_t> WebDavFs::file_metadata(const std::string& path) {
  // Goes through `stat`, so within a copy run the size comes from the folder's listing.
  auto entry = stat(path);
  if (!entry) return base::fail(std::move(entry.error()));
  return entry->size;
}

base::Status WebDavFs::trash(const std::vector<std::string>&) {
  return refuse(base::ErrorKind::unsupported, "WebDAV has no recoverable trash in Plovik");
}

std::vector<vfs::Place> WebDavFs::places() { return {vfs::Place{"home", "WebDAV", "/"}}; }

base::Result<std::shared_ptr<WebDavFs>> build_client(Credentials credentials, runtime::ElasticPool& pool,
                                                     DetailsPlaceKind place) {
  auto collection = parse_endpoint(credentials.connection.endpoint);
  if (!collection) return base::fail(std::move(collection.error()));
  remote::HttpTransportConfig config = remote::with_user_agent({});
  // `send` follows the one permitted redirect itself after checking its Location. If the client
  // followed redirects on its own, that check would be bypassed.
  config.follow_redirects = false;
  auto transport = remote::HttpTransport::build(std::move(config), pool);
  if (!transport) {
    return refuse(base::ErrorKind::unreachable, "WebDAV connection failed: " + transport.error().message);
  }
  // The values follow the order of the fields in `Server`; `connected` keeps its default and so
  // starts as true. The endpoint was parsed above, before the connection is moved from.
  Server server{std::move(credentials.connection), std::move(credentials.password), std::move(*collection),
                std::move(*transport)};
  server.details_place = place;
  return std::make_shared<WebDavFs>(std::move(server), pool);
}

// Checks that the address leads to a folder. When the server answers 403, it looks again without
// the final "/", and only a file found there changes the error; every other outcome returns the
// first one.
base::Status check_collection(WebDavFs& location) {
  constexpr std::string_view kNotCollection = "WebDAV: the address is not a collection (folder)";
  auto entry = location.stat("/");
  if (!entry) {
    // The collection address always ends with "/", which some servers (lighttpd) refuse as forbidden for a
    // file; the address without it tells a file from a real refusal.
    Server bare = location.server();
    // A refused sign-in (401) has cleared the flag; only a 403 leaves it set.
    if (entry.error().kind != base::ErrorKind::permission || !location.is_open() || bare.collection.path == "/") {
      return base::fail(std::move(entry.error()));
    }
    // The last name of the address becomes an item of the folder above it.
    std::string& path = bare.collection.path;
    // With "/dav/notes.txt/" the slash goes first, then "/notes.txt" is taken as the name and
    // "/dav/" remains as the collection. The name is decoded because `url_for` encodes it again:
    // "a%20b" would otherwise become "a%2520b".
    path.pop_back();
    auto name = decode_resource_path(path.substr(path.rfind('/')));
    path.resize(path.rfind('/') + 1);
    auto file = name ? stat_resource(bare, *name) : base::Result<vfs::FileMeta>(base::fail(name.error()));
    if (file && !file->is_dir) return refuse(base::ErrorKind::not_found, std::string(kNotCollection));
    return base::fail(std::move(entry.error()));
  }
  if (!entry->is_dir) return refuse(base::ErrorKind::not_found, std::string(kNotCollection));
  return {};
}

}  // namespace webdav
