/*
 * Streams one file into an output in pieces of up to 64 KiB, then checks that the file is still
 * the one described by its snapshot. The entry that takes only a path makes that snapshot from a
 * fresh stat and hands over to the other, which owns the loop and its order: pause point, read,
 * write, and after the loop finish and check. An output therefore already holds all its bytes when
 * the check can still fail.
 */
#include "preview/sources.h"

#include <algorithm>
#include <vector>

#include "vfs/pause_point.h"
#include "vfs/write_all.h"

namespace preview {
namespace {

constexpr std::size_t kReadBuffer = 65'536;

}  // namespace

base::Status MemoryOutput::write(std::string_view bytes) {
  bytes_.append(bytes);
  return {};
}

base::Status WriterOutput::write(std::string_view bytes) { return vfs::write_all(writer_, bytes.data(), bytes.size()); }

base::Result<bool> read_source(const std::shared_ptr<vfs::Vfs>& location, const std::string& path,
                               std::uint64_t limit, vfs::OperationControl& control, runtime::WorkerPool& pool,
                               ReadOutput& output) {
  auto meta = location->stat(path);
  if (!meta) return base::fail(std::move(meta.error()));
  return read_snapshot(location, operations_support::EntrySnapshot{std::move(*meta), std::nullopt}, path, limit, control,
                       pool, output);
}

base::Result<bool> read_snapshot(const std::shared_ptr<vfs::Vfs>& location, const operations_support::EntrySnapshot& snapshot,
                                 const std::string& path, std::uint64_t limit, vfs::OperationControl& control,
                                 runtime::WorkerPool& pool, ReadOutput& output) {
  if (snapshot.meta.is_dir) return base::fail(base::ErrorKind::invalid_input, std::string(kChooseAFile));
  auto reader = location->open_read(path);
  if (!reader) return base::fail(std::move(reader.error()));
  // The cap is limit + 1: the one byte past the limit is how a longer file shows without a second request.
  const std::uint64_t cap = limit == UINT64_MAX ? limit : limit + 1;
  std::vector<char> buffer(kReadBuffer);
  std::uint64_t count = 0;
  // A limit of UINT64_MAX is its own cap, since adding 1 would wrap to 0 and read nothing. With a
  // limit of 100 the cap is 101: a 150-byte file gives 101 bytes, and a 100-byte file ends at the
  // empty read.
  while (count < cap) {
    if (auto running = vfs::pause_point(control); !running) return base::fail(std::move(running.error()));
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kReadBuffer, cap - count));
    auto read = (*reader)->read(buffer.data(), wanted);
    if (!read) return base::fail(std::move(read.error()));
    if (*read == 0) break;
    // Room falls to 0 at the limit, so the extra byte is counted but never written.
    const std::uint64_t room = count < limit ? limit - count : 0;
    const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(*read, room));
    if (kept > 0) {
      if (auto written = output.write(std::string_view(buffer.data(), kept)); !written) {
        return base::fail(std::move(written.error()));
      }
    }
    count += *read;
  }
  // The stream is let go before the output is finished and the file is checked again.
  reader->reset();
  if (auto finished = output.finish(); !finished) return base::fail(std::move(finished.error()));
  if (auto same = operations_support::verify_unchanged(snapshot, location, path, pool); !same) {
    return base::fail(std::move(same.error()));
  }
  return count > limit;
}

}  // namespace preview
