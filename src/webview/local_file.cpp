/*
 * Answers requests for local files: a URL is decoded to a path, the path is opened as a regular
 * file, the Range header is resolved against the size of that open file, and the bytes are read
 * from the same descriptor. Each step reports failure to its caller, and answer_local_file turns
 * these failures into HTTP statuses. The range parser needs the real size, so the file is opened
 * before the header is looked at. Nothing is shared between calls; the descriptor is owned by the
 * OpenFile and closes with it.
 */
#include "webview/local_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "os/full_io.h"
#include "os/system_error.h"
#include "os/system_path.h"

namespace webview {
namespace {

// Takes digits only: a sign, a space inside or trailing text gives none, as does a value past 64
// bits such as 18446744073709551616.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string_view trim_spaces(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// Meant for a part or an unsatisfiable range; a whole range keeps first and last at 0 and would
// wrongly read as "bytes 0-0".
std::string ByteRange::content_range(std::uint64_t size) const {
  if (kind == Kind::unsatisfiable) return "bytes */" + std::to_string(size);
  return "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size);
}

// For a file of 1000 bytes, "bytes=200-" gives 200 to 999, "bytes=-500" gives 500 to 999 and
// "bytes=1000-" is unsatisfiable.
ByteRange parse_byte_range(std::optional<std::string_view> header, std::uint64_t size) {
  ByteRange whole;
  if (!header) return whole;
  std::string_view text = trim_spaces(*header);
  constexpr std::string_view kUnit = "bytes=";
  if (text.size() < kUnit.size()) return whole;
  for (std::size_t i = 0; i < kUnit.size(); ++i) {
    // Only the header's letter is lowered, as kUnit is already lower case; "Bytes=" therefore
    // matches too.
    if (lower(text[i]) != kUnit[i]) return whole;
  }
  text = trim_spaces(text.substr(kUnit.size()));
  if (text.find(',') != std::string_view::npos) return whole;
  std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) return whole;
  std::string_view first_text = trim_spaces(text.substr(0, dash));
  std::string_view last_text = trim_spaces(text.substr(dash + 1));

  ByteRange unsatisfiable{ByteRange::Kind::unsatisfiable, 0, 0};
  if (first_text.empty()) {
    auto suffix = parse_number(last_text);
    if (!suffix) return whole;
    // Testing the size here also keeps size - 1 below from wrapping round for an empty file.
    if (*suffix == 0 || size == 0) return unsatisfiable;
    // A suffix longer than the file means all of it: "-5000" of 1000 bytes gives 0 to 999, still
    // as a part with status 206.
    std::uint64_t length = std::min(*suffix, size);
    return {ByteRange::Kind::part, size - length, size - 1};
  }
  auto first = parse_number(first_text);
  if (!first) return whole;
  std::optional<std::uint64_t> last;
  if (!last_text.empty()) {
    last = parse_number(last_text);
    // Checked before the size, so a reversed range such as "2000-1000" counts as malformed and
    // gives the whole file, even when its first position lies past the end.
    if (!last || *last < *first) return whole;
  }
  // An empty file always ends here, since no first position is below 0, so size - 1 in the next
  // line cannot wrap.
  if (*first >= size) return unsatisfiable;
  // "900-5000" of 1000 bytes becomes 900 to 999, a length of 100.
  return {ByteRange::Kind::part, *first, last ? std::min(*last, size - 1) : size - 1};
}

std::string_view media_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"png", "image/png"},         {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},         {"webp", "image/webp"},       {"bmp", "image/bmp"},
      {"svg", "image/svg+xml"},     {"ico", "image/x-icon"},      {"avif", "image/avif"},
      {"tif", "image/tiff"},        {"tiff", "image/tiff"},       {"pdf", "application/pdf"},
      {"mp4", "video/mp4"},         {"m4v", "video/mp4"},         {"webm", "video/webm"},
      {"mkv", "video/x-matroska"},  {"mov", "video/quicktime"},   {"ogv", "video/ogg"},
      {"avi", "video/x-msvideo"},   {"mpg", "video/mpeg"},        {"mpeg", "video/mpeg"},
      {"3gp", "video/3gpp"},        {"wmv", "video/x-ms-wmv"},    {"flv", "video/x-flv"},
      {"mp3", "audio/mpeg"},        {"flac", "audio/flac"},       {"ogg", "audio/ogg"},
      {"oga", "audio/ogg"},         {"opus", "audio/ogg"},        {"wav", "audio/wav"},
      {"m4a", "audio/mp4"},         {"aac", "audio/aac"},         {"wma", "audio/x-ms-wma"},
      {"aiff", "audio/aiff"},       {"mid", "audio/midi"},        {"midi", "audio/midi"},
  };
  // The folder part is cut off first, so a dot in a folder name is not taken for the start of an
  // extension.
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  // A name whose only dot comes first, such as ".png", is a hidden file without an extension.
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  std::string extension;
  // Only the text after the last dot counts: "clip.old.MP4" is looked up as "mp4".
  for (char c : name.substr(dot + 1)) extension += lower(c);
  for (const auto& [known, type] : kTypes) {
    if (known == extension) return type;
  }
  return "application/octet-stream";
}

base::Result<OpenFile> open_regular_file(const std::string& path, LinkKind links) {
  // O_NONBLOCK: opening a FIFO must never wait for a writer; a regular file ignores the flag.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  // O_NOFOLLOW concerns the last component only; links among the parent folders are still
  // followed.
  if (links == LinkKind::no_follow) flags |= O_NOFOLLOW;
  os::UniqueFd fd(::open(path.c_str(), flags));
  if (!fd.is_open()) {
    const int error = errno;
    // A link met where links are not followed is answered as a missing file, unlike the table's ELOOP: the
    // schemes never tell a refused link apart from a missing file.
    if (error == ELOOP) return base::fail(base::ErrorKind::not_found, path);
    return base::fail(os::system_error(error, path));
  }
  struct stat info {};
  // The type and size are asked of the descriptor, not the path, so they describe the file that
  // was opened even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &info) != 0) return base::fail(os::system_error(errno, path));
  if (!S_ISREG(info.st_mode)) return base::fail(base::ErrorKind::not_found, path + ": not a regular file");
  OpenFile file;
  file.fd = std::move(fd);
  file.size = static_cast<std::uint64_t>(info.st_size);
  file.device = info.st_dev;
  file.inode = info.st_ino;
  return file;
}

// The whole buffer is allocated before reading, so the caller must bound the length first, as
// answer_local_file does with kMaxLocalFileBody.
base::Result<std::string> read_exact(int fd, std::uint64_t offset, std::uint64_t length) {
  std::string bytes(length, '\0');
  const auto got = os::read_full_at(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
  if (!got) return base::fail(os::system_error(got.error()));
  if (*got < length) return base::fail(base::ErrorKind::other, "the file ended before the requested bytes");
  return bytes;
}

std::optional<std::string> path_from_local_file_url(std::string_view url) {
  constexpr std::string_view prefix = kLocalFilePrefix;
  if (!url.starts_with(prefix)) return std::nullopt;
  // The prefix ends with the slash that begins the path, so the cut starts one character earlier
  // to keep it.
  std::string_view encoded = url.substr(prefix.size() - 1);
  // Cut before decoding, so an escaped "%3F" or "%23" stays part of the file name. A plus sign is
  // also kept as it is.
  if (std::size_t end = encoded.find_first_of("?#"); end != std::string_view::npos) encoded = encoded.substr(0, end);
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string path;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '%') {
      path += encoded[i];
      continue;
    }
    // Both digits must be present: in "/a%4" the index i + 2 equals the size and the URL is
    // refused, while "/a%20b" passes and gives "/a b".
    if (i + 2 >= encoded.size()) return std::nullopt;
    int high = hex(encoded[i + 1]);
    int low = hex(encoded[i + 2]);
    // A decoded NUL would end the path early once it is handed to open as a C string, naming
    // another file.
    if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
    path += static_cast<char>(high * 16 + low);
    // Steps over the two digits; the loop's own increment steps over the percent sign.
    i += 2;
  }
  return path;
}

LocalFileAnswer answer_local_file(const std::string& path, std::optional<std::string_view> range_header,
                                  bool head_only) {
  LocalFileAnswer answer;
  answer.content_type = "text/plain; charset=utf-8";
  // Keeps the plain-text type set above and any headers already added, which is why the 416 case
  // adds Content-Range before calling it.
  auto refuse = [&](int status, std::string text) {
    answer.status = status;
    answer.body = std::move(text);
    return answer;
  };
  if (auto checked = os::check_shown_names(path); !checked) return refuse(400, checked.error().message);
  auto file = open_regular_file(path, LinkKind::follow);
  if (!file) {
    if (file.error().kind == base::ErrorKind::not_found) return refuse(404, "Not found");
    if (file.error().kind == base::ErrorKind::permission) return refuse(403, "Forbidden");
    return refuse(500, file.error().message);
  }
  ByteRange range = parse_byte_range(range_header, file->size);
  if (range.kind == ByteRange::Kind::unsatisfiable) {
    answer.headers.emplace_back("Content-Range", range.content_range(file->size));
    return refuse(416, "Range not satisfiable");
  }
  std::uint64_t first = range.kind == ByteRange::Kind::part ? range.first : 0;
  // length() is not used for a whole file: with first and last both 0 it would give 1.
  std::uint64_t length = range.kind == ByteRange::Kind::part ? range.length() : file->size;
  // The limit applies to the bytes asked for, not the file's size, so a small range of a huge file
  // is still served. It must come before read_exact, which allocates the full length.
  if (length > kMaxLocalFileBody) return refuse(413, "The file is too large to be read whole; ask for a range");
  std::string body;
  // HEAD passes the same checks and gets the same status and headers as GET, but no file content
  // is read.
  if (!head_only) {
    auto bytes = read_exact(file->fd.get(), first, length);
    if (!bytes) return refuse(500, path + ": " + bytes.error().message);
    body = std::move(*bytes);
  }
  answer.status = range.kind == ByteRange::Kind::part ? 206 : 200;
  // The file's own type replaces plain text only now, when no refusal can follow.
  answer.content_type = std::string(media_type_for(path));
  answer.body = std::move(body);
  answer.headers.emplace_back("Accept-Ranges", "bytes");
  if (range.kind == ByteRange::Kind::part) {
    answer.headers.emplace_back("Content-Range", range.content_range(file->size));
  }
  return answer;
}

}  // namespace webview
