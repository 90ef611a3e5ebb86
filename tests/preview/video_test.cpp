// Video key frames: which key frame the MP4 and Matroska readers choose, what they refuse, the decoding
// with openh264 (at once for Baseline, through the flush for High) and its colour conversion, and smoke runs
// of both readers over cut and mutated files.

#include <sys/stat.h>

#include <array>
#include <bit>
#include <filesystem>
#include <optional>
#include <random>
#include <tuple>
#include <variant>

#include <gtest/gtest.h>

#include "preview/matroska_reader_internal.h"
#include "preview/mp4_reader_internal.h"
#include "preview/video_frame.h"
#include "preview/video_internal.h"
#include "support/temp_dir.h"

namespace video_thumb {
namespace {

namespace fs = std::filesystem;
using video_internal::KeyFrame;
using video_internal::SearchLimits;

std::string fixture(const std::string& name) { return std::string(PLOVIK_VIDEO_FIXTURES) + "/" + name; }

SearchLimits limits_for(const vfs::OperationControl& control,
                        std::chrono::steady_clock::duration time = video_internal::kSearchTime) {
  return {std::chrono::steady_clock::now() + time, control};
}

std::string message_of(const base::Error& error) { return error.message; }

// ---------------------------------------------------------------------------------------------------------
// MP4

TEST(Mp4KeyFrameTest, TheFirstSyncSampleAtOrAfterTheTargetIsChosen) {
  // The oracle is the sync sample table: the clips have a constant frame rate and key frames every N frames.
  struct Case {
    const char* file;
    std::uint32_t sample;
  };
  const Case cases[] = {
      {"key2s_50s.mp4", 31},   // 5 fps, a key frame every 2 s: 5 s is passed at the one of 6 s
      {"key7s_10min.mp4", 64}, // 1 fps, every 7 s, 10 minutes: one minute is passed at 63 s
      {"key5s_120s.mp4", 16},  // exactly 120 s aims at 12 s, passed at 15 s
      {"single_key.mp4", 1},   // the only key frame lies before the target
      {"all_intra.mp4", 3},    // no stss: every sample is a candidate; 2 fps, 10 s, 1 s is sample 3
  };
  vfs::OperationControl control;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto frame = video_internal::mp4_key_frame(fixture(c.file), limits_for(control));
    ASSERT_TRUE(frame.has_value()) << message_of(frame.error());
    EXPECT_EQ(frame->sample, c.sample);
  }
  auto opened = mp4::Mp4File::open(fixture("all_intra.mp4"));
  ASSERT_TRUE(opened.has_value());
  EXPECT_FALSE(opened->tracks().front().sync_samples.has_value());
}

TEST(Mp4KeyFrameTest, MoovAfterMdatWithEveryBoxSizeForm) {
  // ffmpeg writes the header after the media data; rewrite its size as 64-bit and as "to the end".
  testing_support::TempDir dir;
  const std::string bytes = testing_support::read_file(fixture("key2s_50s.mp4"));
  const std::size_t moov = bytes.find("moov") - 4;
  ASSERT_GT(moov, bytes.find("mdat"));
  const std::string body = bytes.substr(moov + 8);
  std::string wide = bytes.substr(0, moov) + std::string("\0\0\0\1moov", 8);
  const std::uint64_t size = body.size() + 16;
  for (int shift = 56; shift >= 0; shift -= 8) wide += static_cast<char>(size >> shift);
  wide += body;
  const std::string to_end = bytes.substr(0, moov) + std::string("\0\0\0\0moov", 8) + body;
  vfs::OperationControl control;
  for (const auto& [name, content] : {std::pair{"wide.mp4", wide}, std::pair{"to_end.mp4", to_end}}) {
    SCOPED_TRACE(name);
    dir.write(name, content);
    auto frame = video_internal::mp4_key_frame(dir.str() + "/" + name, limits_for(control));
    ASSERT_TRUE(frame.has_value()) << message_of(frame.error());
    EXPECT_EQ(frame->sample, 31u);
  }
}

TEST(Mp4KeyFrameTest, RefusalsKeepTheirMessages) {
  testing_support::TempDir dir;
  std::string bytes = testing_support::read_file(fixture("key2s_50s.mp4"));
  // The media header's time scale set to 0: version and flags, two times of 4 bytes, then the scale.
  std::string zero_scale = bytes;
  const std::size_t mdhd = zero_scale.find("mdhd") + 4;
  ASSERT_EQ(zero_scale[mdhd], '\0');
  zero_scale.replace(mdhd + 12, 4, std::string(4, '\0'));
  dir.write("zero_scale.mp4", zero_scale);
  dir.write("text.mp4", "this is no video at all");
  dir.write("empty.m4v", "");
  ASSERT_EQ(::mkfifo((dir.str() + "/pipe.mp4").c_str(), 0600), 0);

  const std::pair<std::string, std::string_view> cases[] = {
      {fixture("hevc.mp4"), kOnlyH264},
      {fixture("vp9_then_h264.mkv"), kOnlyH264},
      {dir.str() + "/zero_scale.mp4", mp4::kDamagedHeader},
      {dir.str() + "/text.mp4", mp4::kDamagedHeader},
      {dir.str() + "/empty.m4v", mp4::kDamagedHeader},
      {dir.str() + "/pipe.mp4", "Not a regular file"},
      {dir.str() + "/missing.mp4", "No such file or directory (os error 2)"},
  };
  vfs::OperationControl control;
  for (const auto& [path, message] : cases) {
    SCOPED_TRACE(path);
    auto frame = video_frame(path, control);
    ASSERT_FALSE(frame.has_value());
    EXPECT_EQ(frame.error().message, message);
  }
  control.cancel();
  auto cancelled = video_frame(fixture("key2s_50s.mp4"), control);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().kind, base::ErrorKind::cancelled);
}

// ---------------------------------------------------------------------------------------------------------
// Decoding

TEST(VideoFrameTest, ClipsDecodeToTheirOwnSizeAndColours) {
  struct Case {
    const char* file;
    std::uint32_t width;
    std::uint32_t height;
  };
  // Constrained Baseline gives its picture at once; High (also through Matroska) only from the flush.
  const Case cases[] = {{"baseline_320x240.mp4", 320, 240},
                        {"high_320x240.mp4", 320, 240},
                        {"high_320x240.mkv", 320, 240},
                        {"color_1920x1080.mp4", 1920, 1080},
                        {"key7s_10min.mp4", 32, 32}};
  vfs::OperationControl control;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto picture = video_frame(fixture(c.file), control);
    ASSERT_TRUE(picture.has_value()) << message_of(picture.error());
    EXPECT_EQ(picture->width, c.width);
    EXPECT_EQ(picture->height, c.height);
    EXPECT_EQ(picture->rgba.size(), std::size_t(c.width) * c.height * 4);
    EXPECT_EQ(picture->rgba[3], 255);
  }
  // A plain colour #3366cc survives encoding and the conversion within a few steps.
  auto blue = video_frame(fixture("color_1920x1080.mp4"), control);
  ASSERT_TRUE(blue.has_value());
  const std::size_t middle = (std::size_t(540) * 1920 + 960) * 4;
  const int expected[3] = {0x33, 0x66, 0xcc};
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(blue->rgba[middle + c], expected[c], 6) << c;
}

/// The NAL units of an Annex B buffer, each with its start code.
std::vector<std::string> units_of(const std::string& buffer) {
  const std::string start("\0\0\0\1", 4);
  std::vector<std::string> units;
  for (std::size_t at = buffer.find(start); at != std::string::npos;) {
    const std::size_t next = buffer.find(start, at + 4);
    units.push_back(buffer.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next;
  }
  return units;
}

TEST(VideoFrameTest, TheDecoderNamesItsStateAndNoPictureIsRefused) {
  vfs::OperationControl control;
  auto frame = video_internal::mp4_key_frame(fixture("high_320x240.mp4"), limits_for(control));
  ASSERT_TRUE(frame.has_value());
  const std::vector<std::string> units = units_of(frame->access_unit);
  ASSERT_GE(units.size(), 3u);
  // Parameter sets alone hold no picture, even after flushing.
  auto none = video_internal::decode_access_unit(units[0] + units[1]);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message, kCannotDecode);
  // The key frame without its parameter sets: openh264's state is named.
  auto orphan = video_internal::decode_access_unit(units.back());
  ASSERT_FALSE(orphan.has_value());
  EXPECT_EQ(orphan.error().message, "openh264 could not decode this frame (state 0x10)");
}

TEST(VideoFrameTest, Bt601LimitedRangeConversion) {
  struct Case {
    std::uint8_t y, u, v;
    std::array<std::uint8_t, 3> rgb;
  };
  const Case cases[] = {
      {235, 128, 128, {255, 255, 255}},  // white
      {16, 128, 128, {0, 0, 0}},         // black
      {0, 128, 128, {0, 0, 0}},          // below black clamps
      {81, 90, 240, {254, 0, 0}},        // red: G and B clamped from below 0
      {126, 128, 128, {128, 128, 128}},  // 1.1643835 × 110 = 128.08, truncated
      {100, 150, 100, {53, 111, 142}},   // each channel in single precision, truncated toward zero
  };
  for (const Case& c : cases) {
    // A 2 × 2 picture with padded strides: one chroma sample covers all four pixels.
    const std::uint8_t luma[] = {c.y, c.y, 9, 9, c.y, c.y, 9, 9};
    const std::uint8_t u[] = {c.u, 7};
    const std::uint8_t v[] = {c.v, 7};
    video_internal::I420 frame;
    frame.width = 2;
    frame.height = 2;
    frame.planes[0] = luma;
    frame.planes[1] = u;
    frame.planes[2] = v;
    frame.luma_stride = 4;
    frame.chroma_stride = 2;
    auto picture = video_internal::rgb_of(frame);
    ASSERT_TRUE(picture.has_value());
    for (std::size_t pixel = 0; pixel < 4; ++pixel) {
      EXPECT_EQ((std::array<std::uint8_t, 3>{picture->rgba[pixel * 4], picture->rgba[pixel * 4 + 1],
                                             picture->rgba[pixel * 4 + 2]}),
                c.rgb)
          << int(c.y) << " " << int(c.u) << " " << int(c.v);
    }
  }
  video_internal::I420 narrow;
  const std::uint8_t plane[4] = {};
  narrow.width = 4;
  narrow.height = 1;
  narrow.planes[0] = narrow.planes[1] = narrow.planes[2] = plane;
  narrow.luma_stride = 2;  // shorter than a row
  narrow.chroma_stride = 2;
  EXPECT_EQ(video_internal::rgb_of(narrow).error().message, kCannotDecode);
}

TEST(AnnexBTest, LengthPrefixedUnitsGetStartCodes) {
  const std::string start("\0\0\0\1", 4);
  struct Case {
    std::string data;
    std::size_t length_size;
    std::string expected;
  };
  const Case cases[] = {
      {std::string("\0\0\0\2ab\0\0\0\1c", 11), 4, start + "ab" + start + "c"},
      {std::string("\2ab\0\1c", 6), 1, start + "ab" + start + start + "c"},  // a unit of length 0
      {std::string("\0\3abc\0\x09xy", 9), 2, start + "abc" + start + "xy"},   // the last cut at the end
      {std::string("\0\0\1a\0\0", 6), 3, start + "a"},                          // too short for a length
      {std::string("\0\0", 2), 4, ""},
  };
  for (const Case& c : cases) {
    std::string buffer = "head";
    to_annex_b(buffer, c.data, c.length_size);
    EXPECT_EQ(buffer, "head" + c.expected);
  }
}

// ---------------------------------------------------------------------------------------------------------
// Matroska, hand-made

std::string id_bytes(std::uint32_t id) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty() || (id >> shift) != 0) out += static_cast<char>(id >> shift);
  }
  return out;
}

std::string element(std::uint32_t id, const std::string& body) {
  std::string size = "\x01";
  for (int shift = 48; shift >= 0; shift -= 8) size += static_cast<char>(std::uint64_t(body.size()) >> shift);
  return id_bytes(id) + size + body;
}

std::string unknown_size_element(std::uint32_t id, const std::string& body) {
  return id_bytes(id) + "\x01\xff\xff\xff\xff\xff\xff\xff" + body;
}

std::string unsigned_element(std::uint32_t id, std::uint64_t value) {
  std::string body;
  for (int shift = 56; shift >= 0; shift -= 8) body += static_cast<char>(value >> shift);
  return element(id, body);
}

std::string float_element(std::uint32_t id, double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  std::string body;
  for (int shift = 56; shift >= 0; shift -= 8) body += static_cast<char>(bits >> shift);
  return element(id, body);
}

/// A frame of one NAL unit of `type` behind a 4-byte length.
std::string nal_frame(int type) { return std::string("\0\0\0\3", 4) + static_cast<char>(type) + "\xaa\xbb"; }

const std::string kAvcRecord = std::string("\x01\x64\x00\x1f\xff\xe1\x00\x03\x67\x64\x00\x01\x00\x02\x68\xee", 16);

struct MkvTrack {
  std::uint64_t number = 1;
  std::uint64_t type = 1;
  std::string codec = "V_MPEG4/ISO/AVC";
  std::optional<std::string> codec_private = kAvcRecord;
};

enum class BlockKind { key, delta, group };

struct MkvBlock {
  std::int16_t relative = 0;
  BlockKind kind = BlockKind::key;
  std::string data = nal_frame(5);
  std::uint64_t track = 1;
};

struct MkvCluster {
  std::uint64_t timestamp = 0;
  std::vector<MkvBlock> blocks;
};

struct Mkv {
  std::optional<double> duration;  // in ticks
  std::vector<MkvTrack> tracks = {MkvTrack{}};
  std::vector<MkvCluster> clusters;
  std::uint64_t scale = 1'000'000;
  bool unknown_sizes = false;
};

std::string build(const Mkv& mkv) {
  std::string out = element(0x1A45DFA3, element(0x4286, "\x01") + element(0x4282, "matroska"));
  std::string info = unsigned_element(0x2AD7B1, mkv.scale);
  if (mkv.duration) info += float_element(0x4489, *mkv.duration);
  std::string tracks;
  for (const MkvTrack& track : mkv.tracks) {
    std::string entry = unsigned_element(0xD7, track.number) + unsigned_element(0x83, track.type) +
                        element(0x86, track.codec);
    if (track.codec_private) entry += element(0x63A2, *track.codec_private);
    tracks += element(0xAE, entry);
  }
  std::string segment = element(0x1549A966, info) + element(0x1654AE6B, tracks);
  for (const MkvCluster& cluster : mkv.clusters) {
    std::string body = unsigned_element(0xE7, cluster.timestamp);
    for (const MkvBlock& block : cluster.blocks) {
      std::string head;
      head += static_cast<char>(0x80 | block.track);
      head += static_cast<char>(static_cast<std::uint16_t>(block.relative) >> 8);
      head += static_cast<char>(block.relative & 0xff);
      if (block.kind == BlockKind::group) {
        body += element(0xA0, element(0xA1, head + '\0' + block.data) + element(0xFB, "\x01"));
      } else {
        body += element(0xA3, head + static_cast<char>(block.kind == BlockKind::key ? 0x80 : 0) + block.data);
      }
    }
    segment += mkv.unknown_sizes ? unknown_size_element(0x1F43B675, body) : element(0x1F43B675, body);
  }
  segment += element(0x1C53BB6B, "cues are passed over");
  return out + (mkv.unknown_sizes ? unknown_size_element(0x18538067, segment) : element(0x18538067, segment));
}

MkvCluster keys_at(std::uint64_t timestamp, std::initializer_list<std::int16_t> relatives) {
  MkvCluster cluster{timestamp, {}};
  for (std::int16_t relative : relatives) cluster.blocks.push_back({relative, BlockKind::key, nal_frame(5), 1});
  return cluster;
}

TEST(MatroskaKeyFrameTest, ChoiceAndRefusalsOfHandMadeFiles) {
  using Expected = std::variant<std::int64_t, std::string_view>;  // the chosen timestamp, or a message
  Mkv plain{10'000.0, {MkvTrack{}}, {keys_at(0, {0, 900}), keys_at(2000, {0, 1000})}};

  Mkv unknown_with_idr = plain;  // 10 s aims at 1 s: a non-key SimpleBlock, then a group holding an IDR slice
  unknown_with_idr.clusters = {MkvCluster{0, {{0, BlockKind::key}, {1000, BlockKind::delta}, {1500, BlockKind::group}}}};
  Mkv unknown_without_idr = plain;  // a group of a non-IDR slice does not count
  unknown_without_idr.clusters = {
      MkvCluster{0, {{0, BlockKind::key}, {1500, BlockKind::group, nal_frame(1)}, {1800, BlockKind::key}}}};
  Mkv no_duration = plain;  // aims at tick 0: the first key frame
  no_duration.duration.reset();
  no_duration.clusters = {MkvCluster{500, {{0, BlockKind::delta}, {100, BlockKind::key}, {200, BlockKind::key}}}};
  Mkv all_before = plain;  // 100 s aims at 10 s; the last key frame before it is taken
  all_before.duration = 100'000.0;
  Mkv other_scale = plain;  // 10 µs ticks, 20 s: aims at 2 s = 200,000 ticks
  other_scale.scale = 10'000;
  other_scale.duration = 2'000'000.0;
  other_scale.clusters = {keys_at(0, {0}), keys_at(190'000, {0, 20'000, 30'000})};
  Mkv other_tracks = plain;  // frames of the audio track, key or not, are passed over
  other_tracks.tracks = {MkvTrack{2, 2, "A_OPUS", std::nullopt}, MkvTrack{}};
  other_tracks.clusters = {MkvCluster{0, {{0, BlockKind::key, "x", 2}, {1200, BlockKind::key, "y", 2}, {1300, BlockKind::key}}}};
  Mkv unknown_sizes = plain;  // a Segment and Clusters of unknown size end where the next one begins
  unknown_sizes.unknown_sizes = true;
  unknown_sizes.clusters = {keys_at(0, {0}), keys_at(700, {0, 600})};

  Mkv four_byte_record = plain;
  four_byte_record.tracks[0].codec_private = std::string("\x01\x64\x00\x1f", 4);
  Mkv two_sets_declared = plain;
  two_sets_declared.tracks[0].codec_private = std::string("\x01\x64\x00\x1f\xff\xe2\x00\x03\x67\x64\x00\x01\x00\x02\x68\xee", 16);
  Mkv no_record = plain;
  no_record.tracks[0].codec_private.reset();
  Mkv audio_only = plain;
  audio_only.tracks = {MkvTrack{1, 2, "A_OPUS", std::nullopt}};
  Mkv no_key_frames = plain;
  no_key_frames.clusters = {MkvCluster{0, {{0, BlockKind::delta}, {40, BlockKind::group, nal_frame(1)}}}};
  Mkv hevc = plain;
  hevc.tracks = {MkvTrack{1, 1, "V_MPEGH/ISO/HEVC", kAvcRecord}, MkvTrack{2, 1}};

  const std::tuple<const char*, Mkv, Expected> cases[] = {
      {"plain", plain, std::int64_t{2000}},
      {"unknown flag with IDR", unknown_with_idr, std::int64_t{1500}},
      {"unknown flag without IDR", unknown_without_idr, std::int64_t{1800}},
      {"no duration", no_duration, std::int64_t{600}},
      {"key frames only before the target", all_before, std::int64_t{3000}},
      {"another timestamp scale", other_scale, std::int64_t{210'000}},
      {"other tracks", other_tracks, std::int64_t{1300}},
      {"unknown sizes", unknown_sizes, std::int64_t{1300}},
      {"4-byte CodecPrivate", four_byte_record, kDamagedH264Header},
      {"two sequence parameter sets declared, one held", two_sets_declared, kDamagedH264Header},
      {"no CodecPrivate", no_record, kMissingH264Header},
      {"no video track", audio_only, kNoVideoTrack},
      {"no key frame", no_key_frames, kNoKeyframe},
      {"HEVC first", hevc, kOnlyH264},
  };
  testing_support::TempDir dir;
  vfs::OperationControl control;
  for (const auto& [name, mkv, expected] : cases) {
    SCOPED_TRACE(name);
    const std::string path = dir.write("case.mkv", build(mkv)).string();
    auto frame = video_internal::matroska_key_frame(path, limits_for(control));
    if (const auto* timestamp = std::get_if<std::int64_t>(&expected)) {
      ASSERT_TRUE(frame.has_value()) << message_of(frame.error());
      EXPECT_EQ(frame->time, *timestamp);
      // The parameter sets, then the frame's unit, each behind a start code.
      const std::string start("\0\0\0\1", 4);
      EXPECT_EQ(frame->access_unit, start + std::string("\x67\x64\x00", 3) + start + "\x68\xee" + start + "\x05\xaa\xbb");
    } else {
      ASSERT_FALSE(frame.has_value());
      EXPECT_EQ(frame.error().message, std::get<std::string_view>(expected));
    }
  }
}

TEST(MatroskaKeyFrameTest, TheDeadlineAndTheCancelledFlagAreLookedAtOnEveryFrame) {
  testing_support::TempDir dir;
  Mkv many{100'000.0, {MkvTrack{}}, {}};
  // Frames without a key frame, then one: a passed deadline stops the scan before it is met.
  MkvCluster cluster{0, {}};
  for (std::int16_t i = 0; i < 50; ++i) cluster.blocks.push_back({i, BlockKind::delta});
  cluster.blocks.push_back({60, BlockKind::key});
  many.clusters = {cluster};
  const std::string path = dir.write("many.mkv", build(many)).string();
  vfs::OperationControl control;
  auto open_ended = video_internal::matroska_key_frame(path, limits_for(control));
  ASSERT_TRUE(open_ended.has_value());
  EXPECT_EQ(open_ended->time, 60);
  auto late = video_internal::matroska_key_frame(path, limits_for(control, -std::chrono::seconds(1)));
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().message, kNoKeyframe);
  control.cancel();
  auto cancelled = video_internal::matroska_key_frame(path, limits_for(control));
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().kind, base::ErrorKind::cancelled);
}

TEST(MatroskaKeyFrameTest, TheContainerFollowsTheName) {
  // The same Matroska bytes: read as Matroska under .MKV, as MP4 under .mov, .m4v and no extension.
  testing_support::TempDir dir;
  const std::string bytes = testing_support::read_file(fixture("high_320x240.mkv"));
  vfs::OperationControl control;
  auto upper = video_frame(dir.write("movie.MKV", bytes).string(), control);
  ASSERT_TRUE(upper.has_value()) << message_of(upper.error());
  for (const char* name : {"clip.mov", "clip.m4v", "clip", "clip.mkv2"}) {
    auto frame = video_frame(dir.write(name, bytes).string(), control);
    ASSERT_FALSE(frame.has_value()) << name;
    EXPECT_EQ(frame.error().message, mp4::kDamagedHeader) << name;
  }
}

// ---------------------------------------------------------------------------------------------------------
// Smoke runs: cut and mutated files never crash the readers (the sanitizer build watches memory).

void run_readers(const std::string& path) {
  vfs::OperationControl control;
  const auto limits = limits_for(control);
  (void)video_internal::mp4_key_frame(path, limits);
  (void)video_internal::matroska_key_frame(path, limits);
  if (auto file = matroska::MatroskaFile::open(path)) {
    for (int i = 0; i < 10'000; ++i) {
      auto frame = file->next_frame(1);
      if (!frame || !*frame) break;
    }
  }
}

TEST(VideoReaderSmokeTest, CutAndMutatedFilesNeverCrash) {
  testing_support::TempDir dir;
  Mkv laced{5'000.0, {MkvTrack{}}, {keys_at(0, {0, 10}), keys_at(1000, {0})}};
  std::vector<std::string> sources = {build(laced)};
  laced.unknown_sizes = true;
  sources.push_back(build(laced));
  for (const char* name : {"key2s_50s.mp4", "all_intra.mp4", "high_320x240.mkv", "vp9_then_h264.mkv", "hevc.mp4"}) {
    sources.push_back(testing_support::read_file(fixture(name)));
  }
  std::mt19937 random(20'261'215);
  const std::string path = dir.str() + "/smoke";
  for (const std::string& source : sources) {
    ASSERT_FALSE(source.empty());
    const std::size_t step = std::max<std::size_t>(1, source.size() / 150);
    for (std::size_t length = 0; length < source.size(); length += step) {
      dir.write("smoke", source.substr(0, length));
      run_readers(path);
    }
    for (int round = 0; round < 300; ++round) {
      std::string mutated = source;
      const int changes = 1 + static_cast<int>(random() % 4);
      for (int i = 0; i < changes; ++i) {
        // Mostly the header region, where sizes and counts live.
        const std::size_t at = random() % 3 == 0 ? random() % mutated.size() : random() % std::min<std::size_t>(mutated.size(), 600);
        mutated[at] = static_cast<char>(random() % 4 == 0 ? 0xff : random());
      }
      dir.write("smoke", mutated);
      run_readers(path);
    }
  }
}

}  // namespace
}  // namespace video_thumb
