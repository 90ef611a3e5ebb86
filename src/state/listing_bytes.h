#pragma once
/// The binary form of a listing message, as the page pulls it: a small JSON head with everything but the
/// entries, then the entries as columns (sizes and times as doubles, modes, child counts, kinds as flags,
/// and two string tables for names and paths), so the page copies columns and cuts strings instead of
/// parsing one object per entry. The layout is written down beside the page's reader (bridge/types.ts).

#include <string>

#include "state/records.h"

namespace state {

/// Every length and number is little-endian:
///   u32 version (1), u32 head length H, H bytes of head JSON (`listing_update_json` of the message with
///   its entries taken out, so "entries" is empty),
///   zero bytes up to a multiple of 4, u32 entry count N, u32 base length B (UTF-8 bytes), u32 names length
///   (UTF-8 bytes), u32 paths length (UTF-8 bytes), zero bytes up to a multiple of 8, then
///   f64 size[N], f64 modified[N] (NaN when unknown), u32 mode[N], u32 child_count[N], u32 name_units[N]
///   (UTF-16 code units of each name), u32 path_units[N] (0: the path is the base followed by the name;
///   else the UTF-16 code units of the entry's own path), u8 flags[N] (1 folder, 2 link, 4 hidden, 8 mode
///   known, 16 child count known, 32 a file an upload left part-way), the base, the names, the paths given
///   in full, one after another.
/// Names and paths that are not valid UTF-8 are written with U+FFFD in place of each bad sequence.
inline constexpr std::uint32_t kListingBytesVersion = 1;

std::string listing_update_bytes(const ListingUpdate& update);

}  // namespace state
