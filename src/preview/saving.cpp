#include "preview/saving.h"

#include <utility>

#include "os/temporary_names.h"
#include "preview/sources.h"
#include "preview/text.h"
#include "vfs/operation_control.h"

namespace preview {
namespace {

base::Status write_all(vfs::ByteWriter& writer, std::string_view bytes) {
  WriterOutput output(writer);
  if (auto written = output.write(bytes); !written) return written;
  return output.finish();
}

}  // namespace

bool can_save_at(vfs::Vfs& location, const std::string& resolved) {
  return location.capabilities(resolved).write && location.can_create_symlinks(resolved);
}

base::Result<SavedText> save_text_file(const std::shared_ptr<vfs::Vfs>& location, const std::string& path,
                                       std::string_view text, const std::string& revision,
                                       runtime::WorkerPool& pool, operations::StagingJournal* journal) {
  vfs::OperationControl control;  // nothing cancels a save
  auto source = read_text_prefix(location, path, control, pool);
  if (!source) return base::fail(std::move(source.error()));
  if (source->truncated || text_revision(*source, source->bytes) != revision) {
    return base::fail(std::string(kChangedSinceOpened));
  }
  if (source->file.meta.is_symlink || !can_save_at(*location, source->resolved)) {
    return base::fail(base::ErrorKind::unsupported, std::string(kCannotSaveHere));
  }
  auto decoded = decode_text(source->bytes);
  if (!decoded) return base::fail(base::ErrorKind::invalid_input, std::string(kEncodingCannotBeSaved));
  const std::string output = encode_text(text, decoded->second);
  if (output.size() > kTextLimit) return base::fail(base::ErrorKind::limit, std::string(kTextTooLong));
  auto parent = location->parent(source->resolved);
  if (!parent) return base::fail(std::move(parent.error()));
  if (!*parent) return base::fail(base::ErrorKind::invalid_input, std::string(kCannotSaveRoot));
  auto temporary = location->join(**parent, os::temporary_name(operations::kSavePrefix));
  if (!temporary) return base::fail(std::move(temporary.error()));
  std::unique_ptr<operations::StagingJournal::Note> note;
  if (journal) {
    auto noted = journal->note(**parent);
    if (!noted) return base::fail(std::move(noted.error()));
    note = std::move(*noted);
  }

  auto writer = location->open_write(*temporary);
  if (!writer) return base::fail(std::move(writer.error()));
  auto steps = [&]() -> base::Status {
    auto written = write_all(**writer, output);
    writer->reset();
    if (!written) return written;
    const auto& mode = source->file.meta.mode;
    if (mode && location->capabilities(source->resolved).permissions) {
      if (auto moded = location->set_permissions(*temporary, *mode & 07777); !moded) return moded;
    }
    if (!verify_text_source(*source, location, path, pool) ||
        !operations::verify_unchanged(source->file, location, source->resolved, pool)) {
      return base::fail(std::string(kChangedSinceOpened));
    }
    return location->save_replace(*temporary, source->resolved);
  };
  if (auto saved = steps(); !saved) {
    (void)location->delete_entry(*temporary, vfs::FolderDelete::only_if_empty);
    return base::fail(std::move(saved.error()));
  }
  return SavedText{text_revision(*source, output), source->resolved};
}

}  // namespace preview
