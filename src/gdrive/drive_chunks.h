#pragma once
/// The bytes of a new Drive file on their way from its writer to its upload: the writer sends them as
/// chunks of at most 64 KiB down a channel that holds four, and the upload reads them in order as they
/// arrive. The two also share the state of the write: whether the writer finished or was dropped, and
/// the check that the name is still free just before Drive completes the file.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "gdrive/upload.h"
#include "runtime/channel.h"

namespace gdrive {

/// Bytes the writer may be ahead of the upload: four chunks of at most 64 KiB.
inline constexpr std::size_t kChunkBytes = 64 * 1024;
inline constexpr std::size_t kChunksAhead = 4;

/// What the writer and its upload task share.
struct WriteState {
  std::atomic<bool> finished{false};
  std::atomic<bool> dropped{false};
  /// Whether the path is still free just before the file is completed; its refusal is kept as it is.
  std::function<base::Status()> claim;
  std::optional<base::Error> refused;
};

/// The upload's view of the chunks the writer sends: their bytes in order, the end once the writer closes
/// its side, and the writer's state. Closes the channel when it goes, so a writer still sending stops.
class ChunkSource final : public api::UploadSource {
 public:
  ChunkSource(runtime::Receiver<std::string> chunks, std::shared_ptr<WriteState> state);
  ~ChunkSource() override;

  base::Result<std::size_t> read(char* buffer, std::size_t size) override;
  bool finished() const override;
  bool dropped() const override;
  /// Asks the state's claim, when there is one, and keeps its refusal in `WriteState::refused`.
  base::Status may_complete() override;

 private:
  runtime::Receiver<std::string> chunks_;
  std::shared_ptr<WriteState> state_;
  std::string pending_;
  std::size_t offset_ = 0;
  bool ended_ = false;
};

}  // namespace gdrive
