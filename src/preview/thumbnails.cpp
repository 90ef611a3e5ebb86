/*
 * Makes small images of PDFs, videos, book covers and pictures and keeps them in a cache folder. A
 * request is checked, statted and turned into a key whose digest names the cached file; a hit is
 * answered at once, without waiting in a queue. Otherwise the request takes a permit from the
 * queue for its kind of location, renders or decodes the source, and stores the result through a
 * temporary file. The key and the check for changes use the same stat, so both speak of one
 * version of the source. Storing also prunes the folder.
 */
#include "preview/thumbnails.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/unicode.h"
#include "location/location.h"
#include "operations_support/snapshot.h"
#include "operations_support/staging.h"
#include "os/files.h"
#include "os/system_error.h"
#include "os/temporary_names.h"
#include "os/user_dirs.h"
#include "pdf_render/pdf_render.h"
#include "preview/epub.h"
#include "preview/preview_internal.h"
#include "preview/sources.h"
#include "preview/temporary_folder.h"
#include "preview/video_frame.h"

namespace preview {
namespace {

namespace fs = std::filesystem;

// Added to seconds since 1970 before they are counted in steps of 100 nanoseconds.
constexpr std::int64_t kWindowsEpochOffset = 11'644'473'600;

/// Writes `bytes` into a file created new at `path`.
base::Status write_new_file(const std::string& path, const std::string& bytes) {
  // The "x" mode fails when the name exists instead of truncating that file; the caller's retry
  // with another name rests on this.
  std::FILE* file = std::fopen(path.c_str(), "wbx");
  if (!file) return base::fail(os::error_kind(errno), os::error_text(errno));
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // Taken before the close, which may overwrite errno.
  const int write_error = errno;
  // Closing flushes what is still buffered, so a write can fail only here; its result counts as
  // much as that of the write, and a partial file is removed.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    const int error = written ? errno : write_error;
    std::remove(path.c_str());
    return base::fail(os::error_kind(error), os::error_text(error));
  }
  return {};
}

std::string escaped_tag(const std::string& tag) {
  std::string out;
  for (unsigned char c : tag) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\0': out += "\\0"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char hex[16];
          std::snprintf(hex, sizeof hex, "\\u{%x}", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

}  // namespace

std::string default_thumbnails_folder() {
  const std::string home = os::home_folder().value_or("/");
  return os::cache_home(home) + "/plovik/thumbnails";
}

// Compares what follows the last dot, without regard to case; without a dot the whole location is
// compared. Everything unknown counts as a picture, so an unsuitable file is only refused later,
// by the size limit or the decoder.
ThumbnailKind thumbnail_kind(std::string_view location) {
  const std::size_t dot = location.rfind('.');
  const std::string extension = base::ascii_lower(dot == std::string_view::npos ? location : location.substr(dot + 1));
  if (extension == "pdf") return ThumbnailKind::pdf;
  if (extension == "mkv" || extension == "mp4" || extension == "m4v" || extension == "mov") return ThumbnailKind::video;
  if (extension == "epub") return ThumbnailKind::epub;
  return ThumbnailKind::picture;
}

// Size 10, 0 seconds and 250 nanoseconds give ":10:Some(SystemTime { intervals: 116444736000000002
// })": the division drops what is below 100 nanoseconds.
std::string archive_stamp(std::uint64_t size, std::int64_t seconds, std::uint32_t nanoseconds) {
  const std::int64_t intervals = (seconds + kWindowsEpochOffset) * 10'000'000 + nanoseconds / 100;
  return ":" + std::to_string(size) + ":Some(SystemTime { intervals: " + std::to_string(intervals) + " })";
}

// A picture "a.png" of 10 bytes, modified at 5, without tag or stamp, gives
// "v1:a.png:10:Some(5):None". Any change of size, time or tag gives another key, so an outdated
// thumbnail is no longer found and stays only until it is pruned. Changing this format orphans
// every cached file.
std::string thumbnail_key(std::string_view location, const vfs::FileMeta& meta, std::string_view stamp) {
  std::string key = "v1:";
  key += location;
  key += ":" + std::to_string(meta.size) + ":";
  key += meta.modified ? "Some(" + std::to_string(*meta.modified) + ")" : std::string("None");
  key += ":";
  key += meta.version_tag ? "Some(\"" + escaped_tag(*meta.version_tag) + "\")" : std::string("None");
  key += stamp;
  return key;
}

std::string cache_file_name(std::string_view key) { return preview_internal::sha256_hex({key}) + ".png"; }

base::Result<std::string> store_thumbnail(const std::string& folder, const std::string& target,
                                          const ThumbnailContent& content, const vfs::OperationControl& control) {
  if (control.is_cancelled()) return base::cancelled();
  std::error_code code;
  fs::create_directories(folder, code);
  if (code) return base::fail(code.message());
  std::string temporary;
  while (true) {
    // The temporary file lies in the cache folder itself, so the rename stays within one file
    // system and readers see either no thumbnail or a whole one.
    temporary = folder + "/" + os::temporary_name(operations_support::kPreviewPrefix);
    base::Status written = std::holds_alternative<std::string>(content)
                               ? write_new_file(temporary, std::get<std::string>(content))
                               : picture::write_png_file(std::get<picture::Picture>(content), temporary);
    if (written) break;
    // A name that exists (a stray of another program) is never reused: make another.
    if (written.error().kind == base::ErrorKind::already_exists) continue;
    return base::fail(std::move(written.error()));
  }
  fs::rename(temporary, target, code);
  if (code) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return base::fail("failed to persist temporary file: " + code.message());
  }
  // Pruning swallows its errors, so an unreadable folder is reported here. The thumbnail is
  // already in place by then.
  fs::directory_iterator listing(folder, code);
  if (code) return base::fail(code.message());
  prune_thumbnails(folder);
  return base::to_display_utf8(target);
}

// Removes the oldest files by modification time until the excess over the limit has been gone
// through: three entries too many means the three oldest are looked at. Entries whose time cannot
// be read are not counted, folders are left alone, and a failed removal is ignored, as a later
// store tries again.
void prune_thumbnails(const std::string& folder) {
  std::error_code code;
  std::vector<std::pair<fs::file_time_type, fs::directory_entry>> entries;
  for (fs::directory_iterator it(folder, code), end; !code && it != end; it.increment(code)) {
    std::error_code unreadable;
    const fs::file_time_type time = it->last_write_time(unreadable);
    if (!unreadable) entries.emplace_back(time, *it);
  }
  if (entries.size() <= kThumbnailCacheEntries) return;
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  const std::size_t excess = entries.size() - kThumbnailCacheEntries;
  for (std::size_t i = 0; i < excess; ++i) {
    std::error_code ignored;
    if (!entries[i].second.is_directory(ignored)) fs::remove(entries[i].second.path(), ignored);
  }
}

// Handles all sources but PDFs. A video gives a frame that is fitted to its own bound; a book
// gives its cover's bytes, which then go the same way as a picture's: decode, fit, turn upright.
// The job holds the queue permit, so the slot stays taken while decoding and storing.
base::Result<std::string> video_thumbnail(ThumbnailJob job) {
  if (job.control->is_cancelled()) return base::cancelled();
  picture::Picture fitted;
  if (auto* video = std::get_if<VideoSource>(&job.source)) {
    auto frame = video_thumb::video_frame(video->path, *job.control);
    if (!frame) return base::fail(std::move(frame.error()));
    const auto [width, height] = picture::box_fit(frame->width, frame->height, kVideoThumbnailBound);
    fitted = picture::resample_box(*frame, width, height);
  } else {
    std::string bytes;
    if (auto* book = std::get_if<EpubSource>(&job.source)) {
      auto cover = video_thumb::epub_cover(book->path);
      if (!cover) return base::fail(std::move(cover.error()));
      bytes = std::move(*cover);
    } else {
      bytes = std::move(std::get<PictureSource>(job.source).bytes);
    }
    auto decoded = picture::decode_picture(bytes);
    if (!decoded) return base::fail(std::move(decoded.error()));
    const auto [width, height] = picture::box_fit(decoded->width, decoded->height, kThumbnailBound);
    // Fitted first and turned upright afterwards: the box is square, so the order does not change the size.
    fitted = picture::apply_orientation(picture::resample_box(*decoded, width, height), picture::exif_orientation(bytes));
  }
  // Decoding may take long, so a cancel during it is caught before anything is stored.
  if (job.control->is_cancelled()) return base::cancelled();
  return store_thumbnail(job.folder, job.target, std::move(fitted), *job.control);
}

base::Result<std::string> make_thumbnail(Previews& previews, const std::shared_ptr<vfs::Vfs>& location,
                                         const std::shared_ptr<vfs::OperationControl>& control,
                                         runtime::WorkerPool& pool, pdf_render::RenderPool& renders,
                                         const std::string& path) {
  // Renders count their deadline from the request.
  const auto deadline = std::chrono::steady_clock::now() + pdf_render::kRenderDeadline;
  if (control->is_cancelled()) return base::cancelled();
  const ThumbnailKind kind = thumbnail_kind(path);
  const std::optional<std::string_view> local = location::local_path_of(path);
  const std::optional<std::string> archive = location::archive_of_location(path);
  const bool own_file = kind == ThumbnailKind::video || kind == ThumbnailKind::epub;
  // PDFs may come from any location, pictures from local folders and archives, videos and books
  // from local folders only, because those two are opened by path.
  if (kind != ThumbnailKind::pdf && !local && !(archive && !own_file)) {
    return base::fail(base::ErrorKind::unsupported, std::string(kLocalOnly));
  }
  std::string stamp;
  if (archive) {
    auto status = os::stat_at(os::kCurrentFolder, *archive, os::LinkMode::follow);
    if (!status) return base::fail(os::error_kind(status.error()), os::error_text(status.error()));
    // The stat of an item inside an archive need not change when the archive is replaced, so the
    // archive's own size and time go into the key.
    stamp = archive_stamp(status->size, status->modified.seconds, status->modified.nanoseconds);
  }
  runtime::FifoSemaphore& queue = local ? previews.local_queue() : previews.other_queue();
  auto meta = location->stat(path);
  if (!meta) return base::fail(std::move(meta.error()));
  // Local PDFs, videos and books are passed on by path and not read into memory here, so the size
  // limit spares them; a local picture is still bound by it.
  const bool unbounded = local && kind != ThumbnailKind::picture;
  if (meta->is_dir || (meta->size > kThumbnailSourceLimit && !unbounded)) {
    return base::fail(base::ErrorKind::limit, std::string(kExceedsThumbnailLimit));
  }
  const std::string target = previews.folder() + "/" + cache_file_name(thumbnail_key(path, *meta, stamp));
  std::error_code code;
  const bool cached = std::filesystem::exists(target, code);
  if (code) return base::fail(code.message());
  if (cached) return base::to_display_utf8(target);

  // No permit comes back when the request is stopped while it waits; the second test catches a
  // cancel that arrives together with the permit.
  std::optional<runtime::FifoSemaphore::Permit> permit = queue.acquire(control->stop_token());
  if (!permit || control->is_cancelled()) return base::cancelled();
  const operations_support::EntrySnapshot snapshot{*meta, std::nullopt};

  if (kind == ThumbnailKind::pdf) {
    // Must outlive the render, which reads the copy inside it; every return below removes the
    // folder.
    auto folder = TemporaryFolder::make();
    if (!folder) return base::fail(std::move(folder.error()));
    std::string source;
    if (local) {
      source = std::string(*local);
    } else {
      source = folder->path() + "/thumbnail.pdf";
      auto writer = location->open_write("local://" + source);
      if (!writer) return base::fail(std::move(writer.error()));
      WriterOutput output(**writer);
      // Success means the writer has been shut down, so the renderer gets a complete file.
      auto truncated = read_source(location, path, kThumbnailSourceLimit, *control, pool, output);
      if (!truncated) return base::fail(std::move(truncated.error()));
      if (*truncated) return base::fail(base::ErrorKind::limit, std::string(kExceedsThumbnailLimit));
    }
    auto png = pdf_render::render_pdf_page(renders, source, 1, kThumbnailBound, deadline);
    if (!png) return base::fail(std::move(png.error()));
    if (control->is_cancelled()) return base::cancelled();
    if (png->size() > kPdfThumbnailLimit) return base::fail(base::ErrorKind::limit, std::string(kPdfThumbnailTooLarge));
    // Compares with the stat the key was made from, before storing, so a render of a newer version
    // is not cached under the old key.
    if (auto same = operations_support::verify_unchanged(snapshot, location, path, pool); !same) {
      return base::fail(std::move(same.error()));
    }
    return store_thumbnail(previews.folder(), target, std::move(*png), *control);
  }
  // The local path is present here: the check above turned away videos and books from anywhere
  // else.
  if (own_file) {
    ThumbnailSource source = kind == ThumbnailKind::epub ? ThumbnailSource(EpubSource{std::string(*local)})
                                                         : ThumbnailSource(VideoSource{std::string(*local)});
    auto made = video_thumbnail(ThumbnailJob{std::move(source), previews.folder(), target, std::move(*permit), control});
    if (auto same = operations_support::verify_unchanged(snapshot, location, path, pool); !same) {
      return base::fail(std::move(same.error()));
    }
    return made;
  }
  std::string bytes;
  MemoryOutput output(bytes);
  // The bytes are verified right after the read and decoded from memory, so later changes to the
  // file cannot reach the thumbnail.
  auto truncated = read_snapshot(location, snapshot, path, kThumbnailSourceLimit, *control, pool, output);
  if (!truncated) return base::fail(std::move(truncated.error()));
  if (*truncated) return base::fail(base::ErrorKind::limit, std::string(kExceedsThumbnailLimit));
  return video_thumbnail(
      ThumbnailJob{PictureSource{std::move(bytes)}, previews.folder(), target, std::move(*permit), control});
}

}  // namespace preview
