/*
 * Prepares a reduced copy of one image as a staging item for the image's folder. reduce_item hands
 * stage_reduced_copy as a callback to operations::reduce_beside, which supplies the folder. The
 * name, the reading, the reduction, the size and a cancel are dealt with in that order before the
 * staging item is created, so an exit up to there leaves nothing to discard. On success the
 * staging item moves to the caller with the proposed name and both sizes.
 */
#include "image_reduce/reduced_copy.h"

#include <cerrno>
#include <functional>
#include <utility>

#include "image_reduce/reduce.h"
#include "os/beneath.h"
#include "os/file_errors.h"
#include "os/full_io.h"
#include "os/item_changes.h"
#include "os/system_error.h"

namespace image_reduce {
namespace {

// Two letters are enough here, because split_image_name lets through only jpg, jpeg and png.
bool starts_with_jp(std::string_view extension) {
  return extension.size() >= 2 && (extension[0] == 'j' || extension[0] == 'J') &&
         (extension[1] == 'p' || extension[1] == 'P');
}

/// Anything but a regular file (a FIFO named like an image) is refused before a byte is read, as EINVAL.
base::Error system_failure(int code) {
  if (code == os::kNotRegularFile) code = EINVAL;
  return base::Error{os::error_kind(code), os::error_text(code)};
}

/// The whole regular file `name` of `folder`, a link at the name refused.
base::Result<std::string> read_image(int folder, const std::string& name) {
  auto file = os::open_file_nofollow_at(folder, name);
  if (!file) return base::fail(system_failure(file.error()));
  std::string bytes;
  char buffer[65536];
  while (true) {
    auto got = os::read_some(file->get(), buffer, sizeof buffer);
    if (!got) return base::fail(system_failure(got.error()));
    // Zero bytes read means end of file. An empty file gives an empty string, which reduce_image
    // refuses with kNotAnImage.
    if (*got == 0) return bytes;
    bytes.append(buffer, *got);
  }
}

}  // namespace

tl::expected<operations::StagedReduction, operations_support::StagedFailure> stage_reduced_copy(
    int folder, const std::string& folder_path, const std::string& name, const ImageReduceOptions& options,
    const std::function<bool()>& is_cancelled, operations_support::StagingJournal* journal) {
  using Failure = tl::unexpected<operations_support::StagedFailure>;
  const auto failed = [](base::Error error) { return Failure({std::move(error), std::nullopt}); };
  const auto split = split_image_name(name);
  if (!split) return failed({base::ErrorKind::invalid_input, std::string(kNotAnImage)});
  auto bytes = read_image(folder, name);
  if (!bytes) return failed(std::move(bytes.error()));
  auto reduced = reduce_image(*bytes, options);
  if (!reduced) return failed(std::move(reduced.error()));
  // An equal size counts as not smaller. This is returned as a result, not as a failure.
  if (reduced->bytes.size() >= bytes->size()) return operations::NotSmaller{bytes->size()};
  // The one poll in this function: a cancel during the reading or encoding takes effect here,
  // before anything is staged.
  if (is_cancelled()) return failed(base::cancelled().value());

  auto staging = operations_support::Staging::create(folder, folder_path, operations_support::kImagePrefix,
                                             operations_support::StagedKind::file, journal);
  if (!staging) return failed(std::move(staging.error()));
  if (const int error = os::write_all(staging->item(), reduced->bytes.data(), reduced->bytes.size()); error != 0) {
    // Unlike the earlier failures, which carry nullopt, this one also carries what discarding the
    // staging item returned.
    return Failure({base::Error{os::error_kind(error), "cannot write a temporary file: " + os::error_text(error)},
                    staging->discard()});
  }
  // JPEG output keeps a jpg or jpeg ending as written, so "a.JPEG" gives "a (reduced).JPEG". Under
  // a png name it gets "jpg", so "a.png" with to_jpeg gives "a (reduced).jpg".
  const std::string extension = !reduced->is_jpeg || starts_with_jp(split->second) ? split->second : "jpg";
  return operations::ReducedCopy{std::move(*staging), split->first + " (reduced)." + extension, bytes->size(),
                                 reduced->bytes.size()};
}

operations::SizedOutcome reduce_item(operations::RunningOperation& running,
                                     const std::shared_ptr<vfs::Vfs>& locations, const vfs::FileMeta& image,
                                     const ImageReduceOptions& options, operations_support::StagingJournal* journal) {
  operations::OperationControl& control = running.control();
  return operations::reduce_beside(running, *locations, image, {"Reducing image size", "Invalid image location"},
                                   [&](int folder, const std::string& folder_path) {
                                     // Both lambdas hold references to this call's arguments and
                                     // locals, so they must not run after reduce_item has
                                     // returned.
                                     return stage_reduced_copy(folder, folder_path, image.name, options,
                                                               [&control] { return control.is_cancelled(); },
                                                               journal);
                                   });
}

}  // namespace image_reduce
