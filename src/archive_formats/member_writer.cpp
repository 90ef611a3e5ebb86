/*
 * Writes members one after another below an open destination folder, working from folder
 * descriptors instead of full paths. write_member drives the copy: open_member checks the member,
 * prepares its folders and creates the file, put counts and writes each piece, and finish compares
 * the sizes and closes. The members share one ExtractContext with the byte count, the chain of
 * open folders and the copy buffer, so they have to be written one at a time. Neighbours in the
 * same folder reuse its descriptor.
 */
#include "archive_formats/member_writer.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <limits>
#include <optional>
#include <utility>

#include "base/unicode.h"
#include "os/beneath.h"
#include "os/file_errors.h"
#include "os/full_io.h"
#include "os/item_changes.h"
#include "os/system_error.h"

namespace archive_formats::extract {
namespace {

constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();
/// What a new file gets when the member carries no permission bits; the umask applies to it as to any.
constexpr std::uint32_t kNewFileMode = 0666;
// Requested for every folder, even when its member carries a mode, since open_folders is given
// only the names.
constexpr std::uint32_t kNewFolderMode = 0777;

// A wrapped sum would come out small and slip under the limit checks, so it stops at the maximum:
// kMax64 - 5 plus 10 gives kMax64.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > kMax64 - a ? kMax64 : a + b; }

base::Error system_failure(int code) { return base::Error{os::error_kind(code), os::file_error_text(code)}; }

tl::unexpected<base::Error> unsafe_name(std::string_view name) {
  return base::fail(base::ErrorKind::invalid_input, "Unsafe archive member name: " + std::string(name));
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

/// The folder `components[0, count)` names below the destination, made where missing (an existing folder
/// is fine) and opened one component at a time without following a link, from the deepest held folder the
/// path shares with the last member's on. Answers its descriptor, which the context holds.
base::Result<int> open_folders(ExtractContext& context, const std::vector<std::string>& components,
                               std::size_t count) {
  // With a/b/c held and a/b/d wanted, two folders are shared: c is let go and only d is made and
  // opened.
  std::size_t shared = 0;
  const std::vector<HeldFolder>& held = context.held;
  while (shared < count && shared < held.size() && held[shared].name == components[shared]) ++shared;
  // Has to come before anything is pushed, because each held folder must be the parent of the one
  // after it.
  if (auto released = release_folders(context, shared); !released) return base::fail(std::move(released.error()));
  for (std::size_t index = shared; index < count; ++index) {
    const int at = index == 0 ? context.destination : context.held[index - 1].fd.get();
    const std::string& name = components[index];
    // An existing item is accepted here because an earlier member may have made the folder; the
    // open below then decides whether it can be used.
    if (auto made = os::create_folder_at(at, name, kNewFolderMode); !made && made.error() != EEXIST) {
      return base::fail(system_failure(made.error()));
    }
    auto opened = os::open_folder_nofollow_at(at, name);
    if (!opened) return base::fail(system_failure(opened.error()));
    // Taken from the descriptor and not from the name, so it describes the folder actually opened.
    // release_folders compares the name against it later.
    auto status = os::stat_fd(opened->get());
    if (!status) return base::fail(system_failure(status.error()));
    context.held.push_back({name, std::move(*opened), *status});
  }
  return count == 0 ? context.destination : context.held[count - 1].fd.get();
}

}  // namespace

std::optional<std::string> utf8_failure_text(std::string_view bytes) {
  const auto invalid = [](std::size_t length, std::size_t index) {
    return "invalid utf-8 sequence of " + std::to_string(length) + " bytes from index " + std::to_string(index);
  };
  const auto incomplete = [](std::size_t index) {
    return "incomplete utf-8 byte sequence from index " + std::to_string(index);
  };
  const std::size_t size = bytes.size();
  std::size_t index = 0;
  while (index < size) {
    const auto first = static_cast<unsigned char>(bytes[index]);
    if (first < 0x80) {
      ++index;
      continue;
    }
    // `width` is the full length of the sequence; `low` and `high` bound its second byte, where
    // the first byte alone cannot rule out a bad code point.
    std::size_t width = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (first >= 0xC2 && first <= 0xDF) {
      width = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
      width = 3;
      // After E0 a lower second byte would be an overlong form, and after ED a higher one would
      // encode a surrogate.
      if (first == 0xE0) low = 0xA0;
      if (first == 0xED) high = 0x9F;
    } else if (first >= 0xF0 && first <= 0xF4) {
      width = 4;
      // The same for four bytes: below 90 after F0 is overlong, and above 8F after F4 lies past
      // U+10FFFF.
      if (first == 0xF0) low = 0x90;
      if (first == 0xF4) high = 0x8F;
    } else {
      // Reached by a stray continuation byte, by C0 and C1, which could only start overlong forms,
      // and by F5 to FF.
      return invalid(1, index);
    }
    // The second byte has the narrowed range; the rest are plain continuation bytes. The length reported is
    // that of the longest prefix of a valid sequence, at least one byte.
    for (std::size_t offset = 1; offset < width; ++offset) {
      // Input that stops inside a sequence that was valid so far: E2 82 alone gives "incomplete"
      // from index 0, while E2 82 28 gives an invalid sequence of 2 bytes.
      if (index + offset >= size) return incomplete(index);
      const auto byte = static_cast<unsigned char>(bytes[index + offset]);
      const bool fits = offset == 1 ? byte >= low && byte <= high : is_continuation(byte);
      if (!fits) return invalid(offset, index);
    }
    index += width;
  }
  return std::nullopt;
}

base::Status release_folders(ExtractContext& context, std::size_t keep) {
  std::vector<HeldFolder>& held = context.held;
  std::optional<base::Error> failure;
  // Goes from the deepest folder up, since checking a name needs the descriptor of the folder
  // above to be still open.
  while (held.size() > keep) {
    const std::size_t index = held.size() - 1;
    const int parent = index == 0 ? context.destination : held[index - 1].fd.get();
    auto now = os::stat_at(parent, held[index].name, os::LinkMode::no_follow);
    // A name that can no longer be looked up counts as replaced, too. Only the first failure, the
    // deepest, is kept, and the loop goes on to let go of the rest.
    if (!failure && (!now || !os::same_item(*now, held[index].opened))) {
      std::string path;
      for (std::size_t at = 0; at <= index; ++at) path.append(at == 0 ? "" : "/").append(held[at].name);
      failure = base::Error{os::error_kind(os::kNotSameItem), path + ": " + os::file_error_text(os::kNotSameItem)};
    }
    held.pop_back();
  }
  if (failure) {
    // What lies below a traded folder is not known any more: nothing of the path is trusted again.
    held.clear();
    return base::fail(std::move(*failure));
  }
  return {};
}

base::Result<std::vector<std::string>> check_member_name(std::string_view name) {
  // Checked before the split, which skips empty components and would otherwise turn "/etc" into
  // the relative "etc".
  if (!name.empty() && (name.front() == '/' || name.front() == '\\')) return unsafe_name(name);
  if (base::has_control(name)) return unsafe_name(name);
  std::vector<std::string> components;
  std::size_t start = 0;
  // The last component sets `start` to size + 1, which ends the loop. An empty name or a trailing
  // separator gives one more empty component, which is skipped.
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view component = name.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;
    if (component == ".." || component.size() > kMaxComponentBytes) return unsafe_name(name);
    components.emplace_back(component);
  }
  // Counts what is left after skipping, so "a/./b" has two components.
  if (components.size() > kMaxMemberComponents) return unsafe_name(name);
  return components;
}

MemberFile::MemberFile(ExtractContext& context, const ArchiveMember& member, os::UniqueFd file)
    : context_(context), declared_(member.size), file_(std::move(file)) {}

base::Status MemberFile::put(const char* bytes, std::size_t count) {
  vfs::OperationControl& control = *context_.control;
  // Both counters rise before the checks and the write, so a refused piece is counted as well and
  // `written` can end up above `limit`.
  context_.written = saturating_add(context_.written, count);
  copied_ = saturating_add(copied_, count);
  if (context_.written > context_.limit || (declared_ && copied_ > *declared_)) {
    return base::fail(base::ErrorKind::limit, "Archive member exceeds its declared size or the extraction limit");
  }
  if (const int failed = os::write_all(file_.get(), bytes, count); failed != 0) return base::fail(system_failure(failed));
  // A declared size was added to the total in open_member; without one the total grows along with
  // `done`, piece by piece.
  if (!declared_) control.total.fetch_add(count);
  control.done.fetch_add(count);
  return {};
}

base::Status MemberFile::finish() {
  // put has already refused anything beyond the declared size, so a difference here means that
  // bytes are missing.
  if (declared_ && copied_ != *declared_) return base::fail(base::ErrorKind::invalid_input, "Truncated archive member");
  // Closed explicitly so that an error reported only on close still fails the member; release()
  // gives up the descriptor first, so the destructor does not close it again.
  if (auto closed = os::close_fd(file_.release()); !closed) return base::fail(system_failure(closed.error()));
  context_.control->processed.fetch_add(1);
  return {};
}

base::Result<std::optional<MemberFile>> open_member(ExtractContext& context, const ArchiveMember& member) {
  vfs::OperationControl& control = *context.control;
  if (member.kind != MemberKind::file && member.kind != MemberKind::directory) {
    return base::fail(base::ErrorKind::unsupported, "Archive contains a link or special entry");
  }
  // Must precede check_member_name, which expects valid UTF-8.
  if (auto failure = utf8_failure_text(member.name)) return base::fail(base::ErrorKind::invalid_input, *failure);
  if (auto go_on = pause_point_blocking(control); !go_on) return base::fail(std::move(go_on.error()));
  auto components = check_member_name(member.name);
  if (!components) return base::fail(std::move(components.error()));

  // A folder member such as "./" stands for the destination itself, so there is nothing to make
  // and it is not counted as an item.
  if (components->empty()) {
    if (member.kind == MemberKind::directory) return std::nullopt;
    return base::fail(base::ErrorKind::invalid_input, "Empty archive member name");
  }
  control.set_current(member.name);
  control.items.fetch_add(1);

  if (member.kind == MemberKind::directory) {
    // The folder stays held afterwards, so files that follow inside it start from its open
    // descriptor.
    auto folder = open_folders(context, *components, components->size());
    if (!folder) return base::fail(std::move(folder.error()));
    control.processed.fetch_add(1);
    return std::nullopt;
  }

  if (member.size) {
    // The comparison keeps the subtraction from wrapping when `written` has passed the limit. With
    // a limit of 100 and 70 written, a member declaring 40 is refused before its file or folders
    // are made.
    const std::uint64_t left = context.written > context.limit ? 0 : context.limit - context.written;
    if (*member.size > left) {
      return base::fail(base::ErrorKind::limit, "Archive exceeds the extraction size limit");
    }
    control.total.fetch_add(*member.size);
  }
  // The components are not empty here, so the subtraction cannot wrap; a file directly in the
  // destination asks for 0 folders and gets the destination's own descriptor.
  auto parent = open_folders(context, *components, components->size() - 1);
  if (!parent) return base::fail(std::move(parent.error()));
  const std::uint32_t mode = member.mode ? (*member.mode & 0777) : kNewFileMode;
  // The create applies the process umask to `mode`; the descriptor writes whatever the bits say.
  auto created = os::create_new_file_at(*parent, components->back(), mode);
  if (!created && created.error() == EEXIST) {
    // The staged folder held nothing before the extraction, so the name was taken by an earlier member.
    return base::fail(base::ErrorKind::already_exists, "The archive holds more than one item named \u201C" +
                                                           member.name + "\u201D, so it cannot be unpacked whole (" +
                                                           os::file_error_text(EEXIST) + ")");
  }
  if (!created) return base::fail(system_failure(created.error()));
  return MemberFile(context, member, std::move(*created));
}

base::Status write_member(ExtractContext& context, const ArchiveMember& member, vfs::ByteReader& data) {
  auto opened = open_member(context, member);
  if (!opened) return base::fail(std::move(opened.error()));
  if (!*opened) return {};
  MemberFile& file = **opened;
  // Made once without being zeroed and reused by later members; only the bytes a read reports are
  // written out.
  if (!context.piece) context.piece = std::make_unique_for_overwrite<char[]>(kPieceSize);
  char* const buffer = context.piece.get();
  while (true) {
    if (auto go_on = pause_point_blocking(*context.control); !go_on) return go_on;
    auto got = data.read(buffer, kPieceSize);
    if (!got) return base::fail(std::move(got.error()));
    // Keeps a count larger than the buffer from making put read past its end.
    const std::size_t count = std::min(*got, kPieceSize);
    // An empty file gets here on the first read and passes finish if it declared 0 bytes or no
    // size.
    if (count == 0) return file.finish();
    if (auto put = file.put(buffer, count); !put) return put;
  }
}

}  // namespace archive_formats::extract
