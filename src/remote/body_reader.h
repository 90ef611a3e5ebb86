#pragma once
/// A response body read as a byte stream, the form every server location gives a download in.

#include <cstddef>
#include <functional>
#include <string>
#include <utility>

#include "base/result.h"
#include "remote/http_transport.h"
#include "vfs/streams.h"

namespace remote {

/// Reads `body` piece by piece into the caller's buffers. A failure while reading goes through `failure`
/// (the location's own wording and kind) when one is given, else it is passed on as the transport gave it.
/// Dropping the reader aborts the transfer.
class HttpBodyReader final : public vfs::ByteReader {
 public:
  using FailureMap = std::function<base::Error(const base::Error&)>;

  explicit HttpBodyReader(HttpBody body, FailureMap failure = {})
      : body_(std::move(body)), failure_(std::move(failure)) {}
  ~HttpBodyReader() override { body_.close(); }

  base::Result<std::size_t> read(char* buffer, std::size_t size) override;

 private:
  HttpBody body_;
  FailureMap failure_;
  std::string pending_;
  std::size_t offset_ = 0;
};

}  // namespace remote
