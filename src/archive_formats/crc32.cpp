#include "archive_formats/crc32.h"

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace archive_formats {
namespace {

std::uint32_t zlib_crc32(std::uint32_t crc, const unsigned char* bytes, std::size_t size) {
  return static_cast<std::uint32_t>(::crc32_z(crc, bytes, size));
}

#if defined(__x86_64__)

// The message is folded 512 bits at a time into four 128-bit lanes, each lane multiplied (carry-less) by
// x^(512±32) mod P and added to the lane 64 bytes on; the lanes are then folded into one with x^(128±32)
// mod P. What is left is a 128-bit value congruent to the message read so far, whose CRC, with the tail,
// zlib then computes from a zero register: no reduction of our own. Constants for P = 0x104C11DB7,
// bit-reflected as the ZIP CRC is.
constexpr long long kFold512Low = 0x0154442bd4;
constexpr long long kFold512High = 0x01c6e41596;
constexpr long long kFold128Low = 0x01751997d0;
constexpr long long kFold128High = 0x00ccaa009e;

__attribute__((target("pclmul,sse4.1"))) __m128i fold(__m128i lane, __m128i constants) {
  return _mm_xor_si128(_mm_clmulepi64_si128(lane, constants, 0x00), _mm_clmulepi64_si128(lane, constants, 0x11));
}

__attribute__((target("pclmul,sse4.1"))) __m128i load(const unsigned char* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

__attribute__((target("pclmul,sse4.1"))) std::uint32_t folded_crc32(std::uint32_t crc, const unsigned char* bytes,
                                                                     std::size_t size) {
  const __m128i by512 = _mm_set_epi64x(kFold512High, kFold512Low);
  const __m128i by128 = _mm_set_epi64x(kFold128High, kFold128Low);
  // The register zlib starts from (the complement of `crc`) enters as the first 32 bits of the message.
  __m128i lane0 = _mm_xor_si128(load(bytes), _mm_cvtsi32_si128(static_cast<int>(~crc)));
  __m128i lane1 = load(bytes + 16);
  __m128i lane2 = load(bytes + 32);
  __m128i lane3 = load(bytes + 48);
  bytes += 64;
  size -= 64;
  for (; size >= 64; bytes += 64, size -= 64) {
    lane0 = _mm_xor_si128(fold(lane0, by512), load(bytes));
    lane1 = _mm_xor_si128(fold(lane1, by512), load(bytes + 16));
    lane2 = _mm_xor_si128(fold(lane2, by512), load(bytes + 32));
    lane3 = _mm_xor_si128(fold(lane3, by512), load(bytes + 48));
  }
  lane0 = _mm_xor_si128(fold(lane0, by128), lane1);
  lane0 = _mm_xor_si128(fold(lane0, by128), lane2);
  lane0 = _mm_xor_si128(fold(lane0, by128), lane3);
  for (; size >= 16; bytes += 16, size -= 16) lane0 = _mm_xor_si128(fold(lane0, by128), load(bytes));
  unsigned char rest[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), lane0);
  // zlib's register starts at the complement of what it is handed: ~0 starts it at zero.
  return zlib_crc32(zlib_crc32(0xFFFFFFFFu, rest, sizeof rest), bytes, size);
}

bool has_carryless_multiply() {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return has;
}

#endif

}  // namespace

std::uint32_t crc32_update(std::uint32_t crc, const char* bytes, std::size_t size) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes);
#if defined(__x86_64__)
  if (size >= 64 && has_carryless_multiply()) return folded_crc32(crc, data, size);
#endif
  return zlib_crc32(crc, data, size);
}

}  // namespace archive_formats
