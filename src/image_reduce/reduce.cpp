/*
 * Turns an image file's bytes into the bytes of its reduced copy. reduce_image runs the whole
 * path: decode_reducible_image tells the format by signature and yields upright pixels,
 * shrink_to_fit applies the bound, and encode_reduced_image settles bit depth, alpha and profile
 * before encoding. The size estimate calls the decoding, fitting and encoding functions on their
 * own, so a change to one of them shifts the estimates as well as the copies.
 */
#include "image_reduce/reduce.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace image_reduce {
namespace {

// A recognised but refused format is `other`; no match at all is an empty optional, and the two
// give different messages.
enum class Format { png, jpeg, other };

/// One row of the signature table: the bytes to compare, '?' at positions that are not compared.
struct Signature {
  // Needs the same length as `mask`, since sniff walks both with one index. The sv literals keep
  // embedded NUL bytes in that length.
  std::string_view bytes;
  std::string_view mask;  ///< 'x' compared, '?' any byte
  Format format;
};

using namespace std::string_view_literals;

// Tested in this order; the first that matches decides.
constexpr std::array kSignatures{
    Signature{"\x89PNG\r\n\x1A\n"sv, "xxxxxxxx"sv, Format::png},
    Signature{"\xFF\xD8\xFF"sv, "xxx"sv, Format::jpeg},
    Signature{"GIF89a"sv, "xxxxxx"sv, Format::other},
    Signature{"GIF87a"sv, "xxxxxx"sv, Format::other},
    Signature{"RIFF\0\0\0\0WEBP"sv, "xxxx????xxxx"sv, Format::other},
    Signature{"MM\0*"sv, "xxxx"sv, Format::other},
    Signature{"II*\0"sv, "xxxx"sv, Format::other},
    Signature{"DDS "sv, "xxxx"sv, Format::other},
    Signature{"BM"sv, "xx"sv, Format::other},
    Signature{"\0\0\1\0"sv, "xxxx"sv, Format::other},
    Signature{"#?RADIANCE"sv, "xxxxxxxxxx"sv, Format::other},
    Signature{"\0\0\0\0ftypavif"sv, "xx??xxxxxxxx"sv, Format::other},
    Signature{"v/1\x01"sv, "xxxx"sv, Format::other},
    Signature{"qoif"sv, "xxxx"sv, Format::other},
    Signature{"P1"sv, "xx"sv, Format::other},
    Signature{"P2"sv, "xx"sv, Format::other},
    Signature{"P3"sv, "xx"sv, Format::other},
    Signature{"P4"sv, "xx"sv, Format::other},
    Signature{"P5"sv, "xx"sv, Format::other},
    Signature{"P6"sv, "xx"sv, Format::other},
    Signature{"P7"sv, "xx"sv, Format::other},
    Signature{"farbfeld"sv, "xxxxxxxx"sv, Format::other},
};

std::optional<Format> sniff(std::string_view bytes) {
  for (const Signature& signature : kSignatures) {
    // Keeps the comparison below within the input; an empty input skips every row and gives none.
    if (bytes.size() < signature.bytes.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < signature.bytes.size() && same; ++i) {
      same = signature.mask[i] == '?' || bytes[i] == signature.bytes[i];
    }
    if (same) return signature.format;
  }
  return std::nullopt;
}

// Four bytes must exist from `at` on. The unsigned char cast stops bytes from 0x80 up from
// sign-extending over the higher bits; 00 00 01 02 gives 258.
std::uint32_t big32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

/// Whether an acTL chunk comes before the first IDAT (or IEND). A walk that runs off the end is left to
/// the decoder, which reports the damage.
bool is_animated_png(std::string_view bytes) {
  std::size_t at = 8;
  // The first test keeps the unsigned subtraction from wrapping when a chunk's stated length has
  // carried `at` past the end.
  while (at <= bytes.size() && bytes.size() - at >= 8) {
    const std::string_view type = bytes.substr(at + 4, 4);
    if (type == "IDAT" || type == "IEND") return false;
    if (type == "acTL") return true;
    // Length, type and CRC take 4 bytes each around the data: an IHDR of 13 bytes at 8 leads to 8
    // + 12 + 13 = 33. The sum is made in 64 bits because it may not fit a 32-bit size_t.
    const std::uint64_t next = std::uint64_t(at) + 12 + big32(bytes, at);
    if (next > std::numeric_limits<std::size_t>::max()) return false;
    at = static_cast<std::size_t>(next);
  }
  return false;
}

std::string cannot_read(const std::string& text) { return "cannot read the image: " + text; }
std::string cannot_write(const std::string& text) { return "cannot write the image: " + text; }

/// The alpha of every pixel is full.
bool is_opaque(const picture::Raster& pixels) {
  // Alpha is the last sample of each pixel. The raster must have alpha and be 8-bit; without alpha
  // this would test a colour channel.
  const std::size_t alpha = pixels.channels - 1;
  for (std::size_t at = alpha; at < pixels.samples.size(); at += pixels.channels) {
    if (pixels.samples[at] != 255) return false;
  }
  return true;
}

/// The colour channels of an 8-bit raster with alpha: composited over white, or with the alpha dropped.
picture::Raster without_alpha(const picture::Raster& pixels, bool over_white) {
  picture::Raster out;
  out.width = pixels.width;
  out.height = pixels.height;
  out.channels = static_cast<std::uint8_t>(pixels.channels - 1);
  out.samples.resize(std::size_t(pixels.width) * pixels.height * out.channels);
  const std::size_t count = std::size_t(pixels.width) * pixels.height;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* in = pixels.samples.data() + i * pixels.channels;
    const unsigned a = in[out.channels];
    for (std::size_t c = 0; c < out.channels; ++c) {
      // Adding 127 rounds the division to the nearest value: a sample of 100 with alpha 128 gives
      // (12800 + 32385 + 127) / 255 = 177. The weights add up to 255, so the result cannot exceed
      // 255 and the cast loses nothing.
      out.samples[i * out.channels + c] =
          over_white ? static_cast<std::uint8_t>((in[c] * a + 255 * (255 - a) + 127) / 255) : in[c];
    }
  }
  return out;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> split_image_name(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view extension = name.substr(dot + 1);
  std::string lower(extension);
  // Folds ASCII letters only, whatever the locale, and only in this copy: "Photo.JPG" yields
  // "Photo" and "JPG".
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
  if (lower != "jpg" && lower != "jpeg" && lower != "png") return std::nullopt;
  return std::pair{std::string(name.substr(0, dot)), std::string(extension)};
}

base::Result<DecodedImage> decode_reducible_image(std::string_view bytes) {
  const std::optional<Format> format = sniff(bytes);
  if (!format) return base::fail(base::ErrorKind::invalid_input, std::string(kNotAnImage));
  if (*format == Format::other) return base::fail(base::ErrorKind::unsupported, std::string(kOtherFormat));
  const bool is_png = *format == Format::png;
  if (is_png && is_animated_png(bytes)) return base::fail(base::ErrorKind::unsupported, std::string(kAnimatedPng));
  auto decoded = is_png ? picture::decode_png_raster(bytes) : picture::decode_jpeg_raster(bytes);
  if (!decoded) return base::fail(decoded.error().kind, cannot_read(decoded.error().message));
  return DecodedImage{picture::orient_raster(decoded->pixels, decoded->orientation), std::move(decoded->icc_profile),
                      is_png};
}

std::pair<std::uint32_t, std::uint32_t> fitted_size(std::uint32_t width, std::uint32_t height,
                                                    std::optional<std::uint32_t> max_side) {
  if (!max_side || std::max(width, height) <= *max_side) return {width, height};
  const double ratio = std::min(double(*max_side) / width, double(*max_side) / height);
  auto side = [ratio](std::uint32_t length) {
    // The floor of 1 keeps a thin picture from losing a side: 5000 × 20 with a bound of 100 has
    // the ratio 0.02, and 20 × 0.02 = 0.4 would round to 0.
    return static_cast<std::uint32_t>(std::max(1.0, std::round(length * ratio)));  // halves away from zero
  };
  return {side(width), side(height)};
}

picture::Raster shrink_to_fit(picture::Raster pixels, std::optional<std::uint32_t> max_side) {
  const auto [width, height] = fitted_size(pixels.width, pixels.height, max_side);
  if (width == pixels.width && height == pixels.height) return pixels;
  return picture::resample_lanczos3(pixels, width, height);
}

base::Result<std::string> encode_reduced_image(const picture::Raster& pixels, bool as_jpeg, std::uint8_t quality,
                                               const std::optional<std::string>& icc_profile,
                                               PngCompression png_compression) {
  // Must come before the alpha steps, which take 255 as full alpha.
  picture::Raster out = picture::to_8_bit(pixels);
  if (out.has_alpha() && (as_jpeg || is_opaque(out))) out = without_alpha(out, /*over_white=*/as_jpeg);
  const bool gray = out.channels <= 2;
  std::optional<std::string> profile;
  // Bytes 16 to 19 of an ICC header name the colour space. The size test has to come first, since
  // substr throws when it starts past the end. A profile that does not match is left out and the
  // encoding goes on.
  if (icc_profile && icc_profile->size() >= 20 && icc_profile->substr(16, 4) == (gray ? "GRAY" : "RGB ")) {
    profile = icc_profile;
  }
  // A default ImageReduceOptions holds quality 0, which becomes 1 here. PNG output does not use
  // the quality.
  auto encoded = as_jpeg ? picture::encode_jpeg(out, std::clamp<int>(quality, 1, 100), profile)
                         : picture::encode_png(out, png_compression, profile);
  if (!encoded) return base::fail(encoded.error().kind, cannot_write(encoded.error().message));
  return encoded;
}

base::Result<ReducedImage> reduce_image(std::string_view bytes, const ImageReduceOptions& options) {
  auto decoded = decode_reducible_image(bytes);
  if (!decoded) return base::fail(std::move(decoded.error()));
  // Only the pixels are moved out; the format flag and the profile are still read from `decoded`
  // below.
  picture::Raster pixels = shrink_to_fit(std::move(decoded->pixels), options.max_side);
  const bool as_jpeg = !decoded->is_png || options.to_jpeg;
  auto encoded = encode_reduced_image(pixels, as_jpeg, options.quality, decoded->icc_profile, PngCompression::best);
  if (!encoded) return base::fail(std::move(encoded.error()));
  return ReducedImage{std::move(*encoded), as_jpeg};
}

}  // namespace image_reduce
