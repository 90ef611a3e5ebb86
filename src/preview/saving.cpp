/*
 * Replaces a text file with an edited text, provided it still holds what the caller was shown.
 * save_text_file reads the file again, compares revisions, encodes the new text as the old one was
 * and writes it to a separate file that takes the original's place as the last step. Where the
 * location offers a replacement object, that object holds the original for a comparison of bytes;
 * otherwise a temporary file in the same folder serves. Both ways check the source again just
 * before the swap.
 */
#include "preview/saving.h"

#include <utility>

#include "os/temporary_names.h"
#include "preview/sources.h"
#include "preview/text.h"
#include "vfs/operation_control.h"

namespace preview {
namespace {

// Success needs `finish` as well as the write, so an error that shows only at the end is not lost.
base::Status write_all(vfs::ByteWriter& writer, std::string_view bytes) {
  WriterOutput output(writer);
  if (auto written = output.write(bytes); !written) return written;
  return output.finish();
}

/// Succeeds when `file` reads exactly `bytes` (at most the text limit): the file a replacement holds is the
/// one whose bytes the caller has, else "This file changed since it was opened…".
base::Status holds_bytes(vfs::ByteReader& file, std::string_view bytes) {
  std::string now;
  char buffer[65536];
  // Stops soon after passing the limit, so a file that has grown huge is not read whole; the
  // comparison then fails on length.
  while (now.size() <= kTextLimit) {
    auto got = file.read(buffer, sizeof buffer);
    if (!got) return base::fail(std::move(got.error()));
    if (*got == 0) break;
    now.append(buffer, *got);
  }
  if (now != bytes) return base::fail(std::string(kChangedSinceOpened));
  return {};
}

}  // namespace

bool can_save_at(vfs::Vfs& location, const std::string& resolved) {
  return location.capabilities(resolved).write && location.can_create_symlinks(resolved);
}

base::Result<SavedText> save_text_file(const std::shared_ptr<vfs::Vfs>& location, const std::string& path,
                                       std::string_view text, const std::string& revision,
                                       runtime::WorkerPool& pool, operations_support::StagingJournal* journal) {
  vfs::OperationControl control;  // nothing cancels a save
  auto source = read_text_prefix(location, path, control, pool);
  if (!source) return base::fail(std::move(source.error()));
  // A truncated read is only the start of the file, and saving over it would lose the rest, so it
  // is refused like a changed revision.
  if (source->truncated || text_revision(*source, source->bytes) != revision) {
    return base::fail(std::string(kChangedSinceOpened));
  }
  if (source->file.meta.is_symlink || !can_save_at(*location, source->resolved)) {
    return base::fail(base::ErrorKind::unsupported, std::string(kCannotSaveHere));
  }
  auto decoded = decode_text(source->bytes);
  if (!decoded) return base::fail(base::ErrorKind::invalid_input, std::string(kEncodingCannotBeSaved));
  const std::string output = encode_text(text, decoded->second);
  // Measured after encoding, because the limit applies to the bytes in the file.
  if (output.size() > kTextLimit) return base::fail(base::ErrorKind::limit, std::string(kTextTooLong));
  auto parent = location->parent(source->resolved);
  if (!parent) return base::fail(std::move(parent.error()));
  // A root has no parent, and the uses of `**parent` below rely on this check.
  if (!*parent) return base::fail(base::ErrorKind::invalid_input, std::string(kCannotSaveRoot));
  // Declared before the replacement and so destroyed after it: the note still stands while a
  // dropped replacement removes its file.
  std::unique_ptr<operations_support::StagingJournal::Note> note;
  if (journal) {
    auto noted = journal->note(**parent);
    if (!noted) return base::fail(std::move(noted.error()));
    note = std::move(*noted);
  }
  const auto unchanged = [&]() -> base::Status {
    if (!verify_text_source(*source, location, path, pool) ||
        !operations_support::verify_unchanged(source->file, location, source->resolved, pool)) {
      return base::fail(std::string(kChangedSinceOpened));
    }
    return {};
  };
  const auto& mode = source->file.meta.mode;
  const bool keeps_mode = mode && location->capabilities(source->resolved).permissions;

  auto replacement = location->replace_file(source->resolved);
  // Only "unsupported" leads on to the temporary file; any other error ends the save.
  if (!replacement && replacement.error().kind != base::ErrorKind::unsupported) {
    return base::fail(std::move(replacement.error()));
  }
  if (replacement) {
    vfs::FileReplacement& held = **replacement;
    auto steps = [&]() -> base::Status {
      // The file the replacement holds is the one whose bytes were shown, or it is not replaced.
      if (auto same = holds_bytes(held.original(), source->bytes); !same) return same;
      if (auto written = write_all(*held.content, output); !written) return written;
      held.content.reset();
      if (keeps_mode) {
        // The mask drops the file type and keeps the permission and special bits: 0100644 becomes
        // 0644.
        if (auto moded = held.set_mode(*mode & 07777); !moded) return moded;
      }
      // Checked after the writing, so a change made in the meantime is noticed.
      if (auto same = unchanged(); !same) return same;
      return held.replace();
    };
    // A failed step drops the replacement, which removes the new file.
    if (auto saved = steps(); !saved) return base::fail(std::move(saved.error()));
    // The revision is computed over the encoded output, just as the check above computed it over
    // the bytes read.
    return SavedText{text_revision(*source, output), source->resolved};
  }

  // A location that holds nothing open: a prepared file beside the file, which `save_replace` puts in its
  // place.
  auto temporary = location->join(**parent, os::temporary_name(operations_support::kSavePrefix));
  if (!temporary) return base::fail(std::move(temporary.error()));
  auto writer = location->open_write(*temporary);
  if (!writer) return base::fail(std::move(writer.error()));
  auto steps = [&]() -> base::Status {
    auto written = write_all(**writer, output);
    // Released before the result is looked at, so the writer is gone by the time a failure deletes
    // the file.
    writer->reset();
    if (!written) return written;
    if (keeps_mode) {
      if (auto moded = location->set_permissions(*temporary, *mode & 07777); !moded) return moded;
    }
    if (auto same = unchanged(); !same) return same;
    return location->save_replace(*temporary, source->resolved);
  };
  // The result of the deletion is ignored, so the caller gets the error that stopped the save.
  if (auto saved = steps(); !saved) {
    (void)location->delete_entry(*temporary, vfs::FolderDelete::only_if_empty);
    return base::fail(std::move(saved.error()));
  }
  return SavedText{text_revision(*source, output), source->resolved};
}

}  // namespace preview
