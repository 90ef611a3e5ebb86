// JPEG through libjpeg's own API (libjpeg-turbo), PNG through libpng, both ways, in the layout the file
// stores. Errors of either library come back by longjmp; nothing with a destructor is made between a
// setjmp and the calls that may jump back to it, and what must outlive the jump lives on the heap.

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include "picture/jpeg_errors.h"
#include "picture/picture.h"
#include "picture/raster.h"

namespace picture {
namespace {

// Shared by both decoders, so an oversized PNG and an oversized JPEG report the same text.
constexpr const char* kOverCap = "the picture would take more than 512 MiB";

// Dividing the cap instead of multiplying the sides keeps huge header values from overflowing, and
// the test on height comes first so the division never sees zero. With height 20000 the quotient
// is 26843, so rows of 26843 bytes pass and rows of 26844 do not. A picture with an empty side is
// refused too.
bool raster_fits(std::uint64_t row_bytes, std::uint64_t height) {
  return row_bytes > 0 && height > 0 && row_bytes <= kRasterCap / height;
}

// PNG -----------------------------------------------------------------------------------------------

struct PngIo {
  // Input for the decoder; the encoder leaves it empty and uses `out` instead.
  std::string_view bytes;
  std::size_t at = 0;
  std::string* out = nullptr;
  // Filled by `png_fail` just before its jump and read in the setjmp branch, so the struct has to
  // be set up before setjmp and outlive the libpng calls.
  std::string error;
};

void png_read_from(png_structp png, png_bytep out, png_size_t length) {
  auto* io = static_cast<PngIo*>(png_get_io_ptr(png));
  // `at` never passes the end of `bytes`, so the subtraction cannot wrap. png_error does not
  // return: it reaches `png_fail`, which jumps, and the copy below is not run for a short read.
  if (io->bytes.size() - io->at < length) png_error(png, "the file is truncated");
  std::memcpy(out, io->bytes.data() + io->at, length);
  io->at += length;
}

void png_write_to(png_structp png, png_bytep data, png_size_t length) {
  static_cast<PngIo*>(png_get_io_ptr(png))->out->append(reinterpret_cast<const char*>(data), length);
}

void png_flush_nothing(png_structp) {}

// libpng requires its error function not to return. The text is copied first because the message
// pointer may refer to a buffer inside the call that the jump abandons.
void png_fail(png_structp png, png_const_charp message) {
  static_cast<PngIo*>(png_get_error_ptr(png))->error = message;
  png_longjmp(png, 1);
}

// Warnings are dropped. The encoder relies on this as well, since it turns benign errors into
// warnings.
void png_ignore(png_structp, png_const_charp) {}

// PNG stores lengths with the high byte first: 00 00 01 02 gives 258. The caller must make sure
// four bytes are left at `at`; the cast to unsigned char keeps bytes above 127 from being
// sign-extended.
std::uint32_t big32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

/// The profile of the iCCP chunk before the first IDAT, inflated by us: libpng's reader drops profiles
/// whose header it judges unusual, and the profile is carried over as it is, never interpreted.
std::optional<std::string> png_icc_profile(std::string_view bytes) {
  constexpr std::size_t kLargestProfile = 64 << 20;
  // Starts behind the 8-byte signature. A chunk takes 12 bytes besides its data: length, type and
  // checksum. The loop therefore runs only while that many remain, which also covers the reads of
  // length and type.
  std::size_t at = 8;
  while (at <= bytes.size() && bytes.size() - at >= 12) {
    const std::uint32_t length = big32(bytes, at);
    const std::string_view type = bytes.substr(at + 4, 4);
    // The length is compared with what is left after the 12 fixed bytes, so the data taken below
    // lies wholly inside the file and the step to the next chunk cannot run past its end.
    if (type == "IDAT" || type == "IEND" || length > bytes.size() - at - 12) return std::nullopt;
    if (type == "iCCP") {
      const std::string_view data = bytes.substr(at + 8, length);
      // The chunk's data is a name, a zero byte, a compression method byte and the zlib stream.
      // Only method 0 (deflate) is accepted, and `end + 2` must not pass the data's end, as substr
      // would throw there.
      const auto end = data.find('\0');
      if (end == std::string_view::npos || end + 2 > data.size() || data[end + 1] != 0) return std::nullopt;
      const std::string_view packed = data.substr(end + 2);
      z_stream stream{};
      if (inflateInit(&stream) != Z_OK) return std::nullopt;
      std::string profile;
      char chunk[16384];
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
      stream.avail_in = static_cast<uInt>(packed.size());
      int status = Z_OK;
      // The loop ends on the end of the stream, on an error, or once the output has grown past the
      // limit. A truncated stream ends it too: inflate can make no progress and reports
      // Z_BUF_ERROR.
      while (status == Z_OK && profile.size() <= kLargestProfile) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        status = inflate(&stream, Z_NO_FLUSH);
        // What inflate left unused in `avail_out` is subtracted, so a partly filled last chunk
        // adds only its real bytes.
        profile.append(chunk, sizeof chunk - stream.avail_out);
      }
      inflateEnd(&stream);
      // Only a stream that reached its end counts. One stopped by the size limit still has Z_OK
      // here and is dropped, and the picture is then decoded without a profile.
      if (status != Z_STREAM_END) return std::nullopt;
      return profile;
    }
    at += 12 + std::size_t(length);
  }
  return std::nullopt;
}

}  // namespace

base::Result<DecodedRaster> decode_png_raster(std::string_view bytes) {
  PngIo io{bytes, 0, nullptr, {}};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &io, png_fail, png_ignore);
  if (!png) return base::fail("the PNG decoder could not start");
  png_infop info = png_create_info_struct(png);
  // The result and the row table sit on the heap and are made before setjmp: a jump back leaves
  // these pointers unchanged, and the normal return from the error branch then frees what they
  // hold.
  auto decoded = std::make_unique<DecodedRaster>();
  auto rows = std::make_unique<std::vector<png_bytep>>();
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return base::fail(base::ErrorKind::invalid_input, io.error);
  }
  png_set_read_fn(png, &io, png_read_from);
  // Lifts libpng's own limit on the sides to the largest the format allows, leaving `raster_fits`
  // to judge the size by bytes.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_read_info(png, info);
  // The transforms are only requests until png_read_update_info, which has to come after all of
  // them. From then on width, channels, depth and row bytes describe the converted pixels, so the
  // cap is tested on the real output: a palette picture 1000 pixels wide counts 3000 bytes a row,
  // not 1000.
  png_set_palette_to_rgb(png);
  png_set_expand_gray_1_2_4_to_8(png);
  png_set_tRNS_to_alpha(png);
  png_set_swap(png);  // 16-bit samples in the machine's (little-endian) order
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const png_size_t row_bytes = png_get_rowbytes(png, info);
  // Leaving through png_error lets the setjmp branch above free libpng's structs, so there is one
  // path for cleaning up.
  if (!raster_fits(row_bytes, height)) png_error(png, kOverCap);
  Raster& pixels = decoded->pixels;
  pixels.width = width;
  pixels.height = height;
  pixels.channels = png_get_channels(png, info);
  pixels.bytes_per_sample = png_get_bit_depth(png, info) == 16 ? 2 : 1;
  // Rows are placed by libpng's row size but later found by `row_bytes()`, so the two must agree
  // or every row after the first would be misread.
  if (row_bytes != pixels.row_bytes()) png_error(png, "unexpected row layout");
  pixels.samples.resize(row_bytes * height);
  rows->resize(height);
  // libpng gets pointers to all rows at once, because an interlaced picture is filled in several
  // passes over the whole height. `samples` must not be resized after this.
  for (png_uint_32 y = 0; y < height; ++y) (*rows)[y] = pixels.samples.data() + std::size_t(y) * row_bytes;
  png_read_image(png, rows->data());
  png_destroy_read_struct(&png, &info, nullptr);
  // Profile and orientation are taken from the file's bytes, not from libpng, so they can wait
  // until its structs are gone.
  decoded->icc_profile = png_icc_profile(bytes);
  decoded->orientation = exif_orientation(bytes);
  return std::move(*decoded);
}

base::Result<DecodedRaster> decode_jpeg_raster(std::string_view bytes) {
  auto decoded = std::make_unique<DecodedRaster>();
  // make_unique zeroes the struct, so jpeg_destroy_decompress finds no memory manager and does
  // nothing if the jump comes before one exists.
  auto state = std::make_unique<jpeg_decompress_struct>();
  auto error = std::make_unique<picture_internal::JpegError>();
  auto ink_row = std::make_unique<std::vector<std::uint8_t>>();
  jpeg_decompress_struct& info = *state;
  info.err = picture_internal::jpeg_errors_into(*error);
  if (setjmp(error->jump)) {
    jpeg_destroy_decompress(&info);
    return base::fail(base::ErrorKind::invalid_input, std::string(error->message));
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // Must precede jpeg_read_header, which otherwise skips the APP2 segments that carry the profile.
  // The length 0xFFFF keeps each segment whole.
  jpeg_save_markers(&info, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&info, TRUE);
  JOCTET* icc = nullptr;
  unsigned int icc_length = 0;
  // libjpeg joins the segments into one malloc'ed block that the caller owns, hence the copy and
  // the free.
  if (jpeg_read_icc_profile(&info, &icc, &icc_length) && icc) {
    decoded->icc_profile.emplace(reinterpret_cast<const char*>(icc), icc_length);
    std::free(icc);
  }
  // libjpeg turns YCCK into CMYK but neither of them into RGB, so both are asked for as four inks
  // and mixed in the loop below.
  const bool inks = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  const bool gray = info.jpeg_color_space == JCS_GRAYSCALE;
  info.out_color_space = inks ? JCS_CMYK : gray ? JCS_GRAYSCALE : JCS_RGB;
  const int components = inks ? 4 : gray ? 1 : 3;
  // Stands after the header and before jpeg_start_decompress, which allocates the working buffers.
  // This exit makes no jump, so it destroys the struct itself.
  if (!raster_fits(std::uint64_t(info.image_width) * components, info.image_height)) {
    jpeg_destroy_decompress(&info);
    return base::fail(base::ErrorKind::limit, std::string(kOverCap));
  }
  jpeg_start_decompress(&info);
  Raster& pixels = decoded->pixels;
  pixels.width = info.output_width;
  pixels.height = info.output_height;
  pixels.channels = inks ? 3 : static_cast<std::uint8_t>(components);
  pixels.samples.resize(pixels.row_bytes() * pixels.height);
  ink_row->resize(inks ? std::size_t(pixels.width) * 4 : 0);
  // jpeg_read_scanlines advances `output_scanline`, so the target row is worked out before each
  // call and the loop needs no counter of its own.
  while (info.output_scanline < info.output_height) {
    std::uint8_t* out = pixels.samples.data() + std::size_t(info.output_scanline) * pixels.row_bytes();
    if (!inks) {
      jpeg_read_scanlines(&info, &out, 1);
      continue;
    }
    std::uint8_t* in = ink_row->data();
    jpeg_read_scanlines(&info, &in, 1);
    // Inverted inks: each stored value is 255 minus the ink, so a colour is its value times the black's.
    for (std::uint32_t x = 0; x < pixels.width; ++x) {
      const unsigned k = in[x * 4 + 3];
      // Adding 127 rounds to the nearest value. With a stored colour of 200 and a black of 128 the
      // result is (25600 + 127) / 255 = 100; a black of 255 leaves the colour as it is, and 0
      // gives black.
      for (int c = 0; c < 3; ++c) out[x * 3 + c] = static_cast<std::uint8_t>((in[x * 4 + c] * k + 127) / 255);
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  decoded->orientation = exif_orientation(bytes);
  return std::move(*decoded);
}

base::Result<std::string> encode_jpeg(const Raster& pixels, int quality,
                                      const std::optional<std::string>& icc_profile) {
  if ((pixels.channels != 1 && pixels.channels != 3) || pixels.bytes_per_sample != 1) {
    return base::fail("JPEG takes 8-bit gray or RGB pixels only");
  }
  auto state = std::make_unique<jpeg_compress_struct>();
  auto error = std::make_unique<picture_internal::JpegError>();
  // jpeg_mem_dest keeps both addresses and libjpeg writes through them later. Locals changed after
  // setjmp may lose their value on a jump, so the two live on the heap.
  auto buffer = std::make_unique<unsigned char*>(nullptr);
  auto size = std::make_unique<unsigned long>(0);
  jpeg_compress_struct& info = *state;
  info.err = picture_internal::jpeg_errors_into(*error);
  if (setjmp(error->jump)) {
    jpeg_destroy_compress(&info);
    std::free(*buffer);
    return base::fail(std::string(error->message));
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, buffer.get(), size.get());
  info.image_width = pixels.width;
  info.image_height = pixels.height;
  info.input_components = pixels.channels;
  info.in_color_space = pixels.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // Reads `in_color_space`, so that has to be set already, and resets the other parameters, so
  // quality, sampling and density must follow it.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  // The defaults halve the colour components of an RGB picture in both directions; equal factors
  // keep them at full resolution.
  for (int c = 0; c < info.num_components; ++c) {
    info.comp_info[c].h_samp_factor = 1;
    info.comp_info[c].v_samp_factor = 1;
  }
  info.optimize_coding = FALSE;
  info.density_unit = 0;
  info.X_density = 1;
  info.Y_density = 1;
  jpeg_start_compress(&info, TRUE);
  // libjpeg accepts the profile's markers only between jpeg_start_compress and the first scanline.
  if (icc_profile) {
    jpeg_write_icc_profile(&info, reinterpret_cast<const JOCTET*>(icc_profile->data()),
                           static_cast<unsigned int>(icc_profile->size()));
  }
  while (info.next_scanline < info.image_height) {
    auto* row = const_cast<JSAMPROW>(pixels.samples.data() + std::size_t(info.next_scanline) * pixels.row_bytes());
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  // Pointer and size are final only after jpeg_finish_compress, and the bytes are copied because
  // the buffer came from malloc.
  std::string out(reinterpret_cast<const char*>(*buffer), *size);
  jpeg_destroy_compress(&info);
  std::free(*buffer);
  return out;
}

base::Result<std::string> encode_png(const Raster& pixels, PngCompression compression,
                                     const std::optional<std::string>& icc_profile) {
  // Indexed by the channel count; entry 0 only fills the place, as the check below refuses a count
  // of 0.
  static constexpr int kColourTypes[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                         PNG_COLOR_TYPE_RGBA};
  if (pixels.channels < 1 || pixels.channels > 4 || pixels.bytes_per_sample != 1) {
    return base::fail("PNG takes 8-bit pixels only");
  }
  auto out = std::make_unique<std::string>();
  PngIo io{{}, 0, out.get(), {}};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &io, png_fail, png_ignore);
  if (!png) return base::fail("the PNG encoder could not start");
  png_infop info = png_create_info_struct(png);
  auto rows = std::make_unique<std::vector<png_bytep>>(pixels.height);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return base::fail(io.error);
  }
  // Tested only now because png_error needs the jump target set above.
  if (!info) png_error(png, "the PNG encoder could not start");
  png_set_write_fn(png, &io, png_write_to, png_flush_nothing);
  // With benign errors lowered to warnings, a profile that libpng refuses is left out and the
  // picture is still written.
  png_set_benign_errors(png, 1);
  png_set_option(png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
  png_set_compression_level(png, compression == PngCompression::best ? 9 : 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_IHDR(png, info, pixels.width, pixels.height, 8, kColourTypes[pixels.channels], PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (icc_profile) {
    png_set_iCCP(png, info, "i", PNG_COMPRESSION_TYPE_BASE, reinterpret_cast<png_const_bytep>(icc_profile->data()),
                 static_cast<png_uint_32>(icc_profile->size()));
  }
  for (std::uint32_t y = 0; y < pixels.height; ++y) {
    (*rows)[y] = const_cast<png_bytep>(pixels.samples.data() + std::size_t(y) * pixels.row_bytes());
  }
  // Only the pointers are handed over; png_write_png then writes header, pixels and end in one
  // call, so `rows` and `pixels` must stay in place until it returns.
  png_set_rows(png, info, rows->data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::move(*out);
}

}  // namespace picture
