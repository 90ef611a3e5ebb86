#pragma once
/// One page of a local PDF file rendered to a PNG whose longer side is a given bound. Renders run on a pool
/// of their own, so slow documents never take the threads of the other blocking work; poppler cannot be
/// interrupted, so a render that outlives its caller's deadline runs on until the renderer returns, and its
/// result is dropped.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "runtime/pool.h"

namespace pdf_render {

/// How long a caller waits for a render, counted from its request.
inline constexpr std::chrono::seconds kRenderDeadline{15};

inline constexpr std::string_view kTimedOut = "PDF rendering timed out";
inline constexpr std::string_view kCannotRender = "Cannot render this PDF page: ";

/// The threads renders run on: between 2 and 4, half the processors. Queued renders wait their turn.
class RenderPool {
 public:
  RenderPool();
  explicit RenderPool(std::size_t threads) : pool_(threads) {}
  runtime::WorkerPool& pool() { return pool_; }

 private:
  runtime::BlockingPool pool_;
};

/// The PNG of page `page` (counted from 1) of the PDF file at the local `path`, rendered on a white ground
/// with its longer side `bound` pixels and the other side rounded to the nearest pixel, at least 1. Fails
/// with "PDF rendering timed out" once `deadline` passes, and otherwise with "Cannot render this PDF page: "
/// and "no such page", "page too large", "Not a regular file" (only regular files are opened, so a FIFO
/// never blocks a render thread), or the renderer's own message.
[[nodiscard]] base::Result<std::string> render_pdf_page(RenderPool& renders, const std::string& path,
                                                        std::uint32_t page, std::uint32_t bound,
                                                        std::chrono::steady_clock::time_point deadline);

/// The render itself, on the calling thread, without a deadline.
[[nodiscard]] base::Result<std::string> render_page_now(const std::string& path, std::uint32_t page,
                                                        std::uint32_t bound);

}  // namespace pdf_render
