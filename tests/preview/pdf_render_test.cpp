// PDF pages rendered from hand-made documents: sizes, missing pages, damaged files, and the deadline.

#include <sys/stat.h>

#include <future>

#include <gtest/gtest.h>

#include "pdf_render/pdf_render.h"
#include "pdf_fixture.h"
#include "support/temp_dir.h"

namespace pdf_render {
namespace {

// Reads the size from the IHDR chunk: 8 bytes of signature, 4 of length and 4 of type put the
// width at 16 and the height at 20, both big-endian. The caller must pass at least 24 bytes.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& png) {
  auto be32 = [&](std::size_t at) {
    return std::uint32_t(static_cast<unsigned char>(png[at])) << 24 |
           std::uint32_t(static_cast<unsigned char>(png[at + 1])) << 16 |
           std::uint32_t(static_cast<unsigned char>(png[at + 2])) << 8 | static_cast<unsigned char>(png[at + 3]);
  };
  EXPECT_EQ(png.substr(1, 3), "PNG");
  return {be32(16), be32(20)};
}

TEST(PdfRenderTest, PagesFitTheBoundOnTheirLongerSide) {
  testing_support::TempDir dir;
  const auto pdf = dir.write("doc.pdf", preview_testing::empty_pdf({{595, 842}, {842, 595}, {500, 500}}));
  struct Case {
    std::uint32_t page;
    std::pair<std::uint32_t, std::uint32_t> size;
  };
  // The longer side becomes 320 and the other follows: 595 × 320 / 842 = 226.1, so 226.
  for (const Case& c : std::vector<Case>{{1, {226, 320}}, {2, {320, 226}}, {3, {320, 320}}}) {
    auto png = render_page_now(pdf, c.page, 320);
    ASSERT_TRUE(png.has_value()) << png.error().message;
    EXPECT_EQ(png_size(*png), c.size) << c.page;
  }
  // Pages count from 1, so 0 and 4 lie just outside the three pages.
  for (std::uint32_t page : {0u, 4u}) {
    EXPECT_EQ(render_page_now(pdf, page, 320).error().message, "Cannot render this PDF page: no such page");
  }
}

TEST(PdfRenderTest, WhatIsNoPdfFailsWithTheRenderersMessage) {
  testing_support::TempDir dir;
  EXPECT_EQ(render_page_now(dir.write("text.pdf", "just text"), 1, 320).error().message,
            "Cannot render this PDF page: PDF document is damaged");
  EXPECT_EQ(render_page_now(dir.str() + "/missing.pdf", 1, 320).error().message,
            "Cannot render this PDF page: No such file or directory");
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here.
  const std::string fifo = dir.str() + "/pipe.pdf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(render_page_now(fifo, 1, 320).error().message, "Cannot render this PDF page: Not a regular file");
}

TEST(PdfRenderTest, ARenderStuckInThePoolTimesOut) {
  testing_support::TempDir dir;
  const auto pdf = dir.write("doc.pdf", preview_testing::empty_pdf({{595, 842}}));
  RenderPool renders(1);
  // Declared after the pool and so destroyed before it: an abandoned promise also wakes the
  // waiting job, which keeps an early exit from hanging.
  std::promise<void> release;
  renders.pool().post([held = release.get_future().share()] { held.wait(); });
  auto late = render_pdf_page(renders, pdf, 1, 320, std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
  EXPECT_EQ(late.error().message, kTimedOut);
  // The worker must be freed before the second request, which would otherwise wait out its five
  // minutes. That request shows the pool still works after a timeout.
  release.set_value();
  auto rendered = render_pdf_page(renders, pdf, 1, 320, std::chrono::steady_clock::now() + std::chrono::minutes(5));
  EXPECT_TRUE(rendered.has_value());
}

}  // namespace
}  // namespace pdf_render
