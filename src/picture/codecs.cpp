/*
 * Turns JPEG, PNG, BMP or ICO bytes into RGBA pictures and writes such a picture as a PNG file.
 * Decoding picks one decoder by the leading bytes and hands it the whole input. Where libpng or
 * libjpeg is used, a fatal error is a jump: the error handler keeps the message and longjmps to
 * the setjmp of the function at work, whose error path frees the library's state and fails. The
 * picture's size is held against one cap before its pixels are allocated.
 */
#include "picture/picture.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <cerrno>
#include <string>

#include <jpeglib.h>
#include <png.h>

#include "picture/jpeg_errors.h"
#include "picture/picture_internal.h"

namespace picture {
namespace picture_internal {

bool fits_cap(std::uint64_t width, std::uint64_t height) {
  // Dividing avoids an overflowing product, and the zero tests come first to protect the division.
  // The cap is 134217728 pixels, so at a height of 10000 the width may be up to 13421.
  return width > 0 && height > 0 && width <= kDecodeCap / 4 / height;
}

namespace {

// Shared by both callbacks of a PNG decode: the unread input is `bytes` from `at` on, and `error`
// carries the message across the jump.
struct PngRead {
  std::string_view bytes;
  std::size_t at = 0;
  std::string error;
};

void png_read_bytes(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<PngRead*>(png_get_io_ptr(png));
  // `png_error` does not return, so the copy below runs only when all `length` bytes are there.
  // `at` never passes the end.
  if (source->bytes.size() - source->at < length) png_error(png, "PNG file is truncated");
  std::memcpy(out, source->bytes.data() + source->at, length);
  source->at += length;
}

// libpng requires that its error handler not return. The message is stored first, for the setjmp
// branch to report.
void png_fail(png_structp png, png_const_charp message) {
  static_cast<PngRead*>(png_get_error_ptr(png))->error = message;
  png_longjmp(png, 1);
}

}  // namespace

static void png_quiet(png_structp, png_const_charp) {}

base::Result<Picture> decode_png(std::string_view bytes) {
  PngRead source{bytes, 0, {}};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, png_fail, png_quiet);
  if (!png) return base::fail("PNG decoder could not start");
  png_infop info = png_create_info_struct(png);
  // On the heap, so that what libpng fills stays valid across its longjmp.
  auto picture = std::make_unique<Picture>();
  auto rows = std::make_unique<std::vector<png_bytep>>();
  // Nothing with a destructor is made between setjmp and the longjmp that returns to it.
  if (setjmp(png_jmpbuf(png))) {
    // Reached from any libpng error below; the state is freed here because the normal path was cut
    // off.
    png_destroy_read_struct(&png, &info, nullptr);
    return base::fail(base::ErrorKind::invalid_input, "PNG: " + source.error);
  }
  png_set_read_fn(png, &source, png_read_bytes);
  // Lifts libpng's own default limits on the sides, so that `fits_cap` decides alone.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (!fits_cap(width, height)) png_error(png, kTooLarge.data());  // a literal: nothing to free after the jump
  // These settings bring palette, grey, 16-bit and transparent-colour files to 8-bit RGBA, with
  // 255 as alpha where the file has none. The rows below count on exactly 4 bytes a pixel. They
  // must be set before `png_read_update_info`, which puts them into effect.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  picture->width = width;
  picture->height = height;
  picture->rgba.resize(std::size_t(width) * height * 4);
  rows->resize(height);
  // The row pointers are taken only after the buffer has its final size, since resizing could move
  // it.
  for (png_uint_32 y = 0; y < height; ++y) (*rows)[y] = picture->rgba.data() + std::size_t(y) * width * 4;
  png_read_image(png, rows->data());
  png_destroy_read_struct(&png, &info, nullptr);
  return std::move(*picture);
}

base::Result<Picture> decode_jpeg(std::string_view bytes) {
  jpeg_decompress_struct info{};
  JpegError error{};
  // Must be set before `jpeg_create_decompress`, which already reports its errors through it.
  info.err = jpeg_errors_into(error);
  auto decoded = std::make_unique<Picture>();
  Picture& picture = *decoded;
  // `info` starts zeroed, so destroying it is valid even when the jump comes from its creation.
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    return base::fail(base::ErrorKind::invalid_input, std::string("JPEG: ") + error.message);
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&info, TRUE);
  if (!fits_cap(info.image_width, info.image_height)) {
    // This return does not go through the jump, so the state is destroyed by hand.
    jpeg_destroy_decompress(&info);
    return base::fail(base::ErrorKind::limit, std::string(kTooLarge));
  }
  info.out_color_space = JCS_EXT_RGBA;
  // libjpeg does not convert CMYK or YCCK to RGB, so these come out as CMYK and are converted
  // below. Both output forms take 4 bytes a pixel, so the same buffer fits.
  if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) info.out_color_space = JCS_CMYK;
  jpeg_start_decompress(&info);
  picture.width = info.output_width;
  picture.height = info.output_height;
  picture.rgba.resize(std::size_t(picture.width) * picture.height * 4);
  while (info.output_scanline < info.output_height) {
    // `output_scanline` is the index of the next row; the library advances it with each row read,
    // which ends the loop.
    std::uint8_t* out = picture.rgba.data() + std::size_t(info.output_scanline) * picture.width * 4;
    jpeg_read_scanlines(&info, &out, 1);
    if (info.out_color_space == JCS_CMYK) {
      // Adobe writes inverted CMYK; the product of the inverted inks gives RGB.
      for (std::uint32_t x = 0; x < picture.width; ++x) {
        std::uint8_t* pixel = out + x * 4;
        // Black is read before alpha overwrites its byte. An ink of 200 with `k` 128 gives 200 *
        // 128 / 255 = 100.
        const unsigned k = pixel[3];
        pixel[0] = static_cast<std::uint8_t>(pixel[0] * k / 255);
        pixel[1] = static_cast<std::uint8_t>(pixel[1] * k / 255);
        pixel[2] = static_cast<std::uint8_t>(pixel[2] * k / 255);
        pixel[3] = 255;
      }
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return std::move(picture);
}

}  // namespace picture_internal

base::Result<Picture> decode_picture(std::string_view bytes) {
  using namespace picture_internal;
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xFF\xD8\xFF") return decode_jpeg(bytes);
  if (bytes.size() >= 8 && bytes.substr(0, 8) == "\x89PNG\r\n\x1A\n") return decode_png(bytes);
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "BM") return decode_bmp(bytes);
  // The explicit length is needed because the signature contains zero bytes, where a plain literal
  // would end.
  if (bytes.size() >= 4 && bytes.substr(0, 4) == std::string_view("\0\0\1\0", 4)) return decode_ico(bytes);
  return base::fail(base::ErrorKind::invalid_input, std::string(kUnknownFormat));
}

namespace {

struct PngWrite {
  std::FILE* file = nullptr;
  std::string error;
};

// Same contract as the reading side: store the message, then jump, never return.
void png_write_fail(png_structp png, png_const_charp message) {
  static_cast<PngWrite*>(png_get_error_ptr(png))->error = message;
  png_longjmp(png, 1);
}

}  // namespace

base::Status write_png_file(const Picture& picture, const std::string& path) {
  // "x": created new, never over an existing file.
  std::FILE* file = std::fopen(path.c_str(), "wbx");
  if (!file) {
    // Saved at once, since building the message could change `errno`.
    const int error = errno;
    return base::fail(error == EEXIST ? base::ErrorKind::already_exists : base::ErrorKind::other,
                      std::string("Cannot create ") + path + ": " + std::strerror(error));
  }
  PngWrite target{file, {}};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &target, png_write_fail, picture_internal::png_quiet);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // Made before the setjmp, so that the jump skips no destructor.
  std::vector<png_bytep> rows(picture.height);
  // Volatile because it is changed after the setjmp and read after a jump back, when an ordinary
  // local could have lost its value.
  volatile bool failed = !png || !info;
  if (!failed) {
    if (setjmp(png_jmpbuf(png))) {
      failed = true;
    } else {
      png_init_io(png, file);
      png_set_IHDR(png, info, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                   PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
      for (std::uint32_t y = 0; y < picture.height; ++y) {
        rows[y] = const_cast<png_bytep>(picture.rgba.data() + std::size_t(y) * picture.width * 4);
      }
      png_set_rows(png, info, rows.data());
      png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    }
  }
  png_destroy_write_struct(&png, &info);
  // Closing flushes what is still buffered, so a full disk may show only here; it counts as a
  // failed write.
  const bool closed = std::fclose(file) == 0;
  if (failed || !closed) {
    // The exclusive open means this file was created by this call, so removing it touches nobody
    // else's.
    std::remove(path.c_str());
    return base::fail("Cannot write " + path + (target.error.empty() ? "" : ": " + target.error));
  }
  return {};
}

}  // namespace picture
