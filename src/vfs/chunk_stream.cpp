/*
 * Runs a blocking producer of bytes on a pool worker and hands its output to the caller as a byte
 * stream. The worker gathers strings of up to 64 KiB and sends them through the channel; `read`
 * takes them out one by one and copies from the current one. A failure travels in the same queue
 * behind the chunks already sent, so the caller gets those bytes first, then the error. A normal
 * end has no message of its own: the sending end is destroyed and the queue runs dry.
 */
#include "vfs/chunk_stream.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vfs {
namespace {

base::Error corrupt(std::string message) { return base::Error{base::ErrorKind::invalid_input, std::move(message)}; }

}  // namespace

base::Status ChunkSender::write(std::string bytes) {
  // The sum stops at UINT64_MAX instead of wrapping to a small number that would pass the check
  // below. With 100 declared, 90 sent and 20 more, the total is 110 and the chunk is refused.
  const std::uint64_t total =
      bytes.size() > UINT64_MAX - sent_ ? UINT64_MAX : sent_ + static_cast<std::uint64_t>(bytes.size());
  if (expected_ && total > *expected_) return base::fail(corrupt("corrupt archive (member exceeds its declared size)"));
  if (!sender_.send(ChunkMessage(std::move(bytes)))) return base::fail("reader closed");
  // Counted only after the send succeeded, because the pumps compare this with the declared size
  // at the end.
  sent_ = total;
  return {};
}

void pump_member(const std::function<base::Result<std::unique_ptr<vfs::ByteReader>>()>& open, ChunkSender sender) {
  auto copy = [&]() -> base::Status {
    auto reader = open();
    if (!reader) return base::fail(std::move(reader.error()));
    std::string buffer;
    buffer.reserve(kChunkSize);
    while (true) {
      const std::size_t filled = buffer.size();
      // A full buffer is replaced before the loop returns here, so the room asked for is never
      // zero and a read of 0 can only mean the end. At 60000 bytes filled, the step shrinks from
      // 8192 to 5536.
      buffer.resize(filled + std::min(kReadStep, kChunkSize - filled));
      auto got = (*reader)->read(buffer.data() + filled, buffer.size() - filled);
      if (!got) return base::fail(std::move(got.error()));
      buffer.resize(filled + *got);
      if (*got == 0 || buffer.size() == kChunkSize) {
        if (!buffer.empty()) {
          if (auto sent = sender.write(std::move(buffer)); !sent) return sent;
          buffer = std::string();
          buffer.reserve(kChunkSize);
        }
        if (*got == 0) return {};
      }
    }
  };
  base::Status outcome = copy();
  // Catches a member that ended short; one that is too long has already failed in `write`. An
  // earlier failure is kept as it is.
  if (outcome && sender.expected() && sender.sent() != *sender.expected()) {
    outcome = base::fail(corrupt("corrupt archive (member size mismatch)"));
  }
  if (!outcome) sender.fail(std::move(outcome.error()));
}

void pump_pushed_member(
    const std::function<base::Status(const std::function<base::Status(std::string_view)>&)>& produce,
    ChunkSender sender) {
  std::string buffer;
  buffer.reserve(kChunkSize);
  const std::function<base::Status(std::string_view)> collect = [&](std::string_view bytes) -> base::Status {
    while (!bytes.empty()) {
      // Pieces may have any size: with 60000 bytes gathered and 10000 arriving, 5536 complete the
      // chunk and 4464 begin the next.
      const std::size_t take = std::min(bytes.size(), kChunkSize - buffer.size());
      buffer.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      if (buffer.size() == kChunkSize) {
        if (auto sent = sender.write(std::move(buffer)); !sent) return sent;
        buffer = std::string();
        buffer.reserve(kChunkSize);
      }
    }
    return {};
  };
  base::Status outcome = produce(collect);
  // The last, partly filled chunk goes out only when `produce` succeeded, and before the size
  // check so that its bytes count.
  if (outcome && !buffer.empty()) outcome = sender.write(std::move(buffer));
  if (outcome && sender.expected() && sender.sent() != *sender.expected()) {
    outcome = base::fail(corrupt("corrupt archive (member size mismatch)"));
  }
  if (!outcome) sender.fail(std::move(outcome.error()));
}

base::Result<std::optional<ChunkMessage>> ChunkStream::next_message() {
  if (!flags_) return receiver_.receive();
  while (true) {
    // Looked at before each wait, so a cancel wins over chunks still queued.
    if (flags_->cancelled.load()) {
      receiver_.close();
      return base::cancelled();
    }
    runtime::Received<ChunkMessage> received = receiver_.receive_for(kCancelPoll);
    if (received.status != runtime::ReceiveStatus::timed_out) return std::move(received.item);
  }
}

base::Result<std::size_t> ChunkStream::read(char* buffer, std::size_t size) {
  if (size == 0) return 0;
  // A loop, since an empty chunk must not be answered as 0, which means the end. After an end or
  // an error `ended_` stays set, so the error is reported once and later reads answer 0.
  while (position_ == chunk_.size()) {
    if (ended_) return 0;
    auto next = next_message();
    if (!next) {
      ended_ = true;
      return base::fail(std::move(next.error()));
    }
    auto& message = *next;
    if (!message) {
      ended_ = true;
      return 0;
    }
    if (auto* error = std::get_if<base::Error>(&*message)) {
      ended_ = true;
      return base::fail(std::move(*error));
    }
    chunk_ = std::move(std::get<std::string>(*message));
    position_ = 0;
  }
  const std::size_t count = std::min(size, chunk_.size() - position_);
  std::memcpy(buffer, chunk_.data() + position_, count);
  position_ += count;
  return count;
}

std::unique_ptr<vfs::ByteReader> spawn_pushed_member_reader(
    runtime::WorkerPool& pool,
    std::function<base::Status(const std::function<base::Status(std::string_view)>&)> produce,
    std::optional<std::uint64_t> expected, std::shared_ptr<const vfs::TransferFlags> flags) {
  auto [sender, receiver] = runtime::Channel<ChunkMessage>(kChunkQueue);
  pool.post([produce = std::move(produce), sender = std::move(sender), expected]() mutable {
    pump_pushed_member(produce, ChunkSender(expected, std::move(sender)));
  });
  return std::make_unique<ChunkStream>(std::move(receiver), std::move(flags));
}

std::unique_ptr<vfs::ByteReader> spawn_member_reader(runtime::WorkerPool& pool,
                                                     std::function<base::Result<std::unique_ptr<vfs::ByteReader>>()> open,
                                                     std::optional<std::uint64_t> expected,
                                                     std::shared_ptr<const vfs::TransferFlags> flags) {
  auto [sender, receiver] = runtime::Channel<ChunkMessage>(kChunkQueue);
  // `open` runs on the worker too, so its failure reaches the caller through a read, not from this
  // call.
  pool.post([open = std::move(open), sender = std::move(sender), expected]() mutable {
    pump_member(open, ChunkSender(expected, std::move(sender)));
  });
  return std::make_unique<ChunkStream>(std::move(receiver), std::move(flags));
}

}  // namespace vfs
