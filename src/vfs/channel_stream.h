#pragma once
/// A stream over the receiving end of a bounded channel: how listings and server-side searches hand their
/// items over while the producer is still working.

#include <memory>
#include <optional>
#include <utility>

#include "runtime/channel.h"
#include "vfs/streams.h"

namespace vfs {

/// Yields each item as the producer sent it (failures included, in order) and ends once every sending end
/// is closed and the channel is empty. Destroying the stream closes the channel, so the producer's next
/// send fails and the producer stops.
template <class T>
class ChannelStream final : public ItemStream<T> {
 public:
  explicit ChannelStream(runtime::Receiver<T> receiver) : receiver_(std::move(receiver)) {}
  std::optional<T> next() override { return receiver_.receive(); }

 private:
  runtime::Receiver<T> receiver_;
};

template <class T>
std::unique_ptr<ItemStream<T>> channel_stream(runtime::Receiver<T> receiver) {
  return std::make_unique<ChannelStream<T>>(std::move(receiver));
}

/// Channel capacities: a local folder listing keeps at most one batch waiting (its small batches of child
/// counts together at most as many entries as its largest); server search hits 64.
inline constexpr std::size_t kLocalListingCapacity = 1;
inline constexpr std::size_t kHostSearchCapacity = 64;

}  // namespace vfs
