#include "ftp/upload.h"

#include <algorithm>

#include "base/unicode.h"
#include "ftp/data.h"
#include "ftp/paths.h"
#include "transfer/write_journal.h"
#include "vfs/slash_paths.h"

namespace ftp {
namespace {

/// Finds "FILE:" with ASCII letters in any case.
std::size_t find_file_marker(std::string_view line) {
  for (std::size_t i = 0; i + 5 <= line.size(); ++i) {
    if (base::ascii_lower(line.substr(i, 4)) == "file" && line[i + 4] == ':') return i;
  }
  return std::string_view::npos;
}

/// The limit every refusal of an upload by a server that will not store under the exact name names.
constexpr std::string_view kExactNameLimit =
    "This server must support exact-name STOU uploads; no existing file was overwritten";

/// A data-phase failure: the file under its final name holds only part of the data.
protocol::Failure annotated(protocol::Failure failure, const std::string& receipt) {
  failure.message += "; " + receipt +
                     " is incomplete: its upload stopped part-way. Retry removes it while it is unchanged and "
                     "uploads it again";
  return failure;
}

/// A refusal of STOU itself as a command the server does not take (with an argument, as every upload
/// sends it) says the limit in the words of a server that chose its own name.
protocol::Failure exact_name_refused(protocol::Failure failure) {
  const std::uint16_t code = failure.code;
  if (failure.kind == protocol::FailureKind::reply && (code == 500 || code == 501 || code == 502 || code == 504)) {
    failure.message += ". " + std::string(kExactNameLimit);
    failure.error_kind = base::ErrorKind::unsupported;
  }
  return failure;
}

/// How far ahead of what it has handed to the server an upload notes it may send: the bytes a retry
/// compares with the source rather than with the noted digest.
constexpr std::uint64_t kNotedAhead = 1u << 20;

/// Sends the spool, ends the stream, proves the server sent nothing back, and reads the final reply. With a
/// journal, what goes out is noted before it goes: at most `kNotedAhead` bytes beyond the last note, whose
/// digest covers every byte before it.
protocol::Done send_data(protocol::ControlConnection& control, protocol::Stream data, remote::SpooledUpload& upload,
                         transfer::UploadJournal* journal, const std::string& target) {
  constexpr std::size_t kChunkBytes = 65536;
  std::string chunk(kChunkBytes, '\0');
  transfer::UploadDigest digest;
  std::uint64_t sent = 0;
  std::uint64_t bound = 0;
  while (true) {
    if (upload.is_cancelled()) return tl::unexpected(protocol::cancelled());
    auto count = upload.file.read(chunk.data(), chunk.size());
    if (!count) {
      return protocol::fail(protocol::FailureKind::refused, count.error().kind, count.error().message);
    }
    if (*count == 0) break;
    if (journal != nullptr && sent + *count > bound) {
      bound = sent + std::max<std::uint64_t>(kNotedAhead, *count);
      if (auto noted = journal->note_sent(target, transfer::SentBytes{sent, digest.hex(), bound}); !noted) {
        return protocol::fail(protocol::FailureKind::refused, noted.error().kind, noted.error().message);
      }
    }
    const std::string_view bytes(chunk.data(), *count);
    if (auto written = protocol::write_all(data, bytes); !written) return written;
    digest.add(bytes);
    sent += *count;
  }
  if (auto shut = data.shut_down(protocol::deadline_after(protocol::kIoLimit)); !shut) return shut;
  char probe = 0;
  auto extra = data.read_some(&probe, 1, protocol::deadline_after(protocol::kIoLimit));
  if (!extra) return tl::unexpected(extra.error());
  if (*extra != 0) return tl::unexpected(protocol::protocol_failure("FTP: unexpected data after upload"));
  { protocol::Stream closed = std::move(data); }
  auto finished = protocol::finish_transfer(control);
  if (!finished) return tl::unexpected(finished.error());
  return {};
}

}  // namespace

base::Result<std::string> check_changeable_path(std::string_view path) {
  if (auto checked = check_path(path); !checked) return base::fail(checked.error());
  std::string normalized = normalize_slash_path(path);
  if (normalized == "/") {
    return base::fail(base::ErrorKind::invalid_input, "FTP: the connection root cannot be changed or deleted");
  }
  return normalized;
}

base::Status ensure_absent(FtpFs& location, const std::string& path) {
  const std::optional<std::string> folder = vfs::parent_of(path);
  if (!folder) return base::fail(base::ErrorKind::invalid_input, "FTP: invalid destination");
  auto entries = location.list_dir(*folder);
  if (!entries) return base::fail(entries.error());
  for (const vfs::FileMeta& entry : *entries) {
    if (entry.path == path) return base::fail(base::ErrorKind::already_exists, "FTP: destination already exists");
  }
  return {};
}

base::Result<std::string> parse_stou_receipt(const std::vector<std::string>& lines, const std::string& destination,
                                             const std::string& working_folder) {
  for (const std::string& line : lines) {
    const std::size_t marker = find_file_marker(line);
    if (marker == std::string::npos) continue;
    std::string_view text = std::string_view(line).substr(marker + 5);
    while (text.starts_with(' ') || text.starts_with('\t')) text.remove_prefix(1);
    // A quoted name ends at its closing quote; a bare one runs to the end of the line, so a name's own
    // trailing spaces stay part of it.
    if (text.starts_with('"')) {
      text = base::trim_white_space(text);
      while (text.starts_with('"')) text.remove_prefix(1);
      while (text.ends_with('"')) text.remove_suffix(1);
    }
    if (text.empty() || base::has_control(text)) {
      return base::fail(base::ErrorKind::other, "FTP: invalid STOU file receipt; inspect the destination folder");
    }
    if (text.starts_with('/')) {
      if (auto checked = check_path(text); !checked) return base::fail(checked.error());
      return normalize_slash_path(text);
    }
    const std::optional<std::string> folder = vfs::parent_of(destination);
    if (!folder) return base::fail(base::ErrorKind::other, "FTP: invalid upload path");
    // A bare name that is the destination's own is the file asked for; any other is one the server made
    // up, which it makes in the session's working folder whatever folder the argument named.
    auto asked = vfs::join_slash_path(*folder, text);
    if (!asked || *asked == destination) return asked;
    return vfs::join_slash_path(working_folder, text);
  }
  return base::fail(base::ErrorKind::other,
                    "FTP: STOU did not identify its unique file; upload stopped. Inspect the destination folder "
                    "before retrying");
}

base::Status upload_stou(FtpFs& location, const std::string& path, remote::SpooledUpload upload) {
  if (auto absent = ensure_absent(location, path); !absent) return absent;
  if (upload.is_cancelled()) return base::cancelled();
  auto control = location.open_control();
  if (!control) return base::fail(control.error());
  std::atomic<bool>& connected = location.state()->connected;
  auto target = protocol::server_path(control->login_directory, path);
  if (!target) return base::fail(target.error());
  auto started = protocol::start_transfer(*control, "STOU", *target);
  if (!started) return base::fail(note_connection_failure(connected, exact_name_refused(started.error())));
  auto receipt = parse_stou_receipt(started->second.lines, *target, control->login_directory);
  if (!receipt) return base::fail(receipt.error());
  auto data = protocol::protect_data(*control, std::move(started->first));
  if (!data) return base::fail(note_connection_failure(connected, data.error()));
  if (*receipt != *target || upload.is_cancelled()) {
    return base::fail(base::ErrorKind::other,
                      "FTP: server created a different unique name or upload was cancelled; inspect " + *receipt +
                          ". " + std::string(kExactNameLimit));
  }
  // The file under the exact name is this upload's: the journal knows it before the first byte.
  const std::string noted_target = root_prefix(location.state()->credentials.connection) + path;
  std::shared_ptr<transfer::UploadJournal> uploads = transfer::upload_journal();
  if (uploads) {
    if (auto claimed = uploads->claim(noted_target); !claimed) {
      return base::fail(claimed.error().kind, claimed.error().message + "; nothing was sent, and the empty file " +
                                                  *receipt + " the server made stays");
    }
  }
  auto sent = send_data(*control, std::move(*data), upload, uploads.get(), noted_target);
  location.state()->note_upload(path, sent.has_value());
  if (!sent) return base::fail(note_connection_failure(connected, annotated(sent.error(), *receipt)));
  return {};
}

}  // namespace ftp
