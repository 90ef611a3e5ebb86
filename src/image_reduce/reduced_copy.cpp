#include "image_reduce/reduced_copy.h"

#include <cerrno>
#include <functional>
#include <utility>

#include "image_reduce/reduce.h"
#include "location/location.h"
#include "os/beneath.h"
#include "os/file_errors.h"
#include "os/full_io.h"
#include "os/item_changes.h"
#include "os/system_error.h"

namespace image_reduce {
namespace {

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
    if (*got == 0) return bytes;
    bytes.append(buffer, *got);
  }
}

}  // namespace

tl::expected<StagedCopy, operations::StagedFailure> stage_reduced_copy(int folder, const std::string& folder_path,
                                                                       const std::string& name,
                                                                       const ImageReduceOptions& options,
                                                                       const std::function<bool()>& is_cancelled,
                                                                       operations::StagingJournal* journal) {
  using Failure = tl::unexpected<operations::StagedFailure>;
  const auto failed = [](base::Error error) { return Failure({std::move(error), std::nullopt}); };
  const auto split = split_image_name(name);
  if (!split) return failed({base::ErrorKind::invalid_input, std::string(kNotAnImage)});
  auto bytes = read_image(folder, name);
  if (!bytes) return failed(std::move(bytes.error()));
  auto reduced = reduce_image(*bytes, options);
  if (!reduced) return failed(std::move(reduced.error()));
  if (reduced->bytes.size() >= bytes->size()) return CopyNotSmaller{bytes->size()};
  if (is_cancelled()) return failed(base::cancelled().value());

  auto staging = operations::Staging::create(folder, folder_path, operations::kImagePrefix,
                                             operations::StagedKind::file, journal);
  if (!staging) return failed(std::move(staging.error()));
  if (const int error = os::write_all(staging->item(), reduced->bytes.data(), reduced->bytes.size()); error != 0) {
    return Failure({base::Error{os::error_kind(error), "cannot write a temporary file: " + os::error_text(error)},
                    staging->discard()});
  }
  const std::string extension = !reduced->is_jpeg || starts_with_jp(split->second) ? split->second : "jpg";
  return CopyStaged{std::move(*staging), split->first + " (reduced)." + extension, bytes->size(),
                    reduced->bytes.size()};
}

base::Result<std::string> publish_reduced_copy(CopyStaged& copy) {
  return copy.staging.publish("", copy.wanted_name, operations::Staging::Naming::first_free);
}

operations::SizedOutcome reduce_item(operations::RunningOperation& running,
                                     const std::shared_ptr<vfs::Vfs>& locations, const vfs::FileMeta& image,
                                     const ImageReduceOptions& options, operations::StagingJournal* journal) {
  constexpr std::string_view kReducing = "Reducing image size";
  const auto failed = [](base::Error error) {
    return operations::SizedOutcome{operations::ItemFailed{std::move(error), std::nullopt}};
  };
  operations::OperationControl& control = running.control();
  auto local = location::require_local_path(image.path, kReducing);
  if (!local) return failed(std::move(local.error()));
  const std::optional<std::string> folder = locations->breadcrumb_parent(image.path);
  if (!folder) return failed({base::ErrorKind::invalid_input, "Invalid image location"});
  if (!locations->capabilities(*folder).write) {
    return failed({base::ErrorKind::permission, std::string(operations::kLocationReadOnly)});
  }
  auto folder_path = location::require_local_path(*folder, kReducing);
  if (!folder_path) return failed(std::move(folder_path.error()));
  // The folder is opened once: the image is read from it and the copy staged and placed in it.
  auto opened = os::open_folder_from_root(*folder_path);
  if (!opened && opened.error() == ELOOP) return failed(os::replaced_by_link(*folder_path));
  if (!opened) return failed(os::system_error(opened.error()));
  auto staged = stage_reduced_copy(opened->get(), *folder_path, image.name, options,
                                   [&control] { return control.is_cancelled(); }, journal);
  if (!staged) return {operations::failed_item(std::move(staged.error()))};
  if (const auto* same = std::get_if<CopyNotSmaller>(&*staged)) {
    return {operations::ItemUnchanged{}, same->before, std::nullopt};
  }
  auto& copy = std::get<CopyStaged>(*staged);
  std::optional<operations::WriteSlot> slot = running.take_turn();
  if (!slot) return {operations::ItemFailed{base::cancelled().value(), copy.staging.discard()}};
  auto name = publish_reduced_copy(copy);
  if (!name) return {operations::ItemFailed{std::move(name.error()), copy.staging.discard()}};
  operations::ItemDone done{{}, {}, std::move(slot)};
  if (auto target = locations->join(*folder, *name)) done.outputs.push_back(std::move(*target));
  return {std::move(done), copy.before, copy.after};
}

}  // namespace image_reduce
