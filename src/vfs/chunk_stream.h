#pragma once
/// Member bytes handed from a blocking reader to the caller through a bounded queue of four chunks: the
/// caller holds a `ChunkStream` at once while the reader decodes on the pool, and dropping the stream stops
/// the reader at its next chunk. Archive members and device files are read this way.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "runtime/channel.h"
#include "runtime/pool.h"
#include "vfs/streams.h"

namespace vfs {

inline constexpr std::size_t kChunkQueue = 4;
inline constexpr std::size_t kChunkSize = 64 * 1024;
inline constexpr std::size_t kReadStep = 8 * 1024;

/// One queue message: the next chunk of the member, or the failure that ends it.
using ChunkMessage = std::variant<std::string, base::Error>;

/// The writing end a reader puts the member's bytes into, checking them against the declared size.
class ChunkSender {
 public:
  ChunkSender(std::optional<std::uint64_t> expected, runtime::Sender<ChunkMessage> sender)
      : expected_(expected), sender_(std::move(sender)) {}

  /// Sends `bytes` as one chunk. Fails with "corrupt archive (member exceeds its declared size)" when they
  /// would pass the declared size (nothing is sent), and with "reader closed" when the stream was dropped.
  base::Status write(std::string bytes);

  std::uint64_t sent() const { return sent_; }
  std::optional<std::uint64_t> expected() const { return expected_; }
  /// Sends the failure that ends the member; dropped when nobody listens.
  void fail(base::Error error) { sender_.send(ChunkMessage(std::move(error))); }

 private:
  std::optional<std::uint64_t> expected_;
  runtime::Sender<ChunkMessage> sender_;
  std::uint64_t sent_ = 0;
};

/// Copies everything `open` gives into `sender` in chunks of up to 64 KiB, read in 8 KiB steps; then checks
/// the size ("corrupt archive (member size mismatch)"). Any failure is sent as the last message.
void pump_member(const std::function<base::Result<std::unique_ptr<ByteReader>>()>& open, ChunkSender sender);

/// As `pump_member` for a reader that pushes: `produce` hands the member's bytes to the callback it is given,
/// which collects them into 64 KiB chunks; a failure of the callback ("reader closed", a size check) should
/// end `produce` with that failure.
void pump_pushed_member(
    const std::function<base::Status(const std::function<base::Status(std::string_view)>&)>& produce,
    ChunkSender sender);

/// How often a read waiting for the next chunk looks at its copy's cancel flag.
inline constexpr std::chrono::milliseconds kCancelPoll{20};

/// The reading end: a byte stream over the queue. With `flags`, a read waiting for a chunk ends with
/// "cancelled" (kind `cancelled`) within `kCancelPoll` of the copy's cancel, and the queue is closed so that
/// the reader stops at its next chunk; without, it waits for the reader alone.
class ChunkStream final : public ByteReader {
 public:
  explicit ChunkStream(runtime::Receiver<ChunkMessage> receiver,
                       std::shared_ptr<const TransferFlags> flags = nullptr)
      : receiver_(std::move(receiver)), flags_(std::move(flags)) {}
  base::Result<std::size_t> read(char* buffer, std::size_t size) override;

 private:
  /// The next queue message, none at the end of the queue, or the cancel.
  base::Result<std::optional<ChunkMessage>> next_message();

  runtime::Receiver<ChunkMessage> receiver_;
  std::shared_ptr<const TransferFlags> flags_;
  std::string chunk_;
  std::size_t position_ = 0;
  bool ended_ = false;
};

/// Starts `pump_pushed_member` on `pool` and answers the stream over its queue at once.
std::unique_ptr<ByteReader> spawn_pushed_member_reader(
    runtime::WorkerPool& pool,
    std::function<base::Status(const std::function<base::Status(std::string_view)>&)> produce,
    std::optional<std::uint64_t> expected, std::shared_ptr<const TransferFlags> flags = nullptr);

/// Starts `pump_member` on `pool` and answers the stream over its queue at once.
std::unique_ptr<ByteReader> spawn_member_reader(runtime::WorkerPool& pool,
                                                     std::function<base::Result<std::unique_ptr<ByteReader>>()> open,
                                                     std::optional<std::uint64_t> expected,
                                                     std::shared_ptr<const TransferFlags> flags = nullptr);

}  // namespace vfs
