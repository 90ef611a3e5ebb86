#pragma once
/// The blocking streams a location hands out: byte readers and writers for file contents, and item streams
/// for listings and server-side searches. Every stream owns what it reads from or writes to and releases it
/// when it is destroyed.

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>

#include "base/result.h"

namespace vfs {

/// A readable byte stream over one file.
class ByteReader {
 public:
  virtual ~ByteReader() = default;

  /// Reads up to `size` bytes into `buffer`. Answers the number of bytes read; 0 is the end of the data.
  /// Implementations retry interrupted system calls themselves.
  virtual base::Result<std::size_t> read(char* buffer, std::size_t size) = 0;
};

/// A writable byte stream over a file created new. Destroying a writer that was not shut down abandons the
/// write: a location whose files appear only once complete (`Vfs::writes_appear_on_shutdown`) removes what
/// it had received, so such a location never keeps a partial file.
class ByteWriter {
 public:
  virtual ~ByteWriter() = default;

  /// Writes up to `size` bytes; answers how many were accepted. Accepting 0 of a non-empty write is a fault
  /// the caller reports as a failed write.
  virtual base::Result<std::size_t> write(const char* data, std::size_t size) = 0;

  /// Hands buffered bytes on to the storage.
  virtual base::Status flush() = 0;

  /// Flushes and closes; the file is complete at its path once this succeeds.
  virtual base::Status shutdown() = 0;
};

/// The paused and cancelled state of the operation that a copy runs under, mirrored every 20 ms by the copy
/// into streams that do their work on threads of their own. A stream whose reads or writes can hang watches
/// `cancelled` and stops by itself.
struct TransferFlags {
  std::atomic<bool> paused{false};
  std::atomic<bool> cancelled{false};
};

/// The read side of a copy between locations: the byte stream and, optionally, the flags it watches.
struct TransferReader {
  std::unique_ptr<ByteReader> stream;
  std::shared_ptr<TransferFlags> flags;
  /// The identity of the file the stream reads, in the form of `FileMeta::version_tag`, where the location
  /// can tell it from the opened file itself: the copy proves with it that it read the file it looked at.
  std::optional<std::string> version_tag = std::nullopt;
};

/// The write side of a copy between locations.
struct TransferWriter {
  std::unique_ptr<ByteWriter> stream;
  std::shared_ptr<TransferFlags> flags;
};

/// A blocking stream of items. `next` waits for the next item and answers none once the stream has ended.
/// Destroying the stream tells its producer to stop: the producer's next hand-over fails.
template <class T>
class ItemStream {
 public:
  virtual ~ItemStream() = default;
  virtual std::optional<T> next() = 0;
};

/// The sending side of a stream of items, as handed to a caller that feeds a server-side search.
template <class T>
class ItemSink {
 public:
  virtual ~ItemSink() = default;
  /// Hands one item on; false once the other side has gone, and then every later call is false too.
  virtual bool send(T item) = 0;
  /// Ends the stream: the other side sees its end after the items already sent.
  virtual void close() = 0;
};

}  // namespace vfs
