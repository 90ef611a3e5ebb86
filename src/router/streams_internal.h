#pragma once
// Stream wrappers that turn a backend's paths into location texts as items pass, and the candidate sink of
// a content search run by a server.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "router/resolve.h"
#include "vfs/interface_records.h"

namespace router::internal {

/// Re-prefixes every entry of every batch, batch by batch, so the first batch is passed on before the
/// backend has finished. Holds the backend until the stream ends.
class PrefixedListingStream final : public vfs::ItemStream<vfs::ListingItem> {
 public:
  PrefixedListingStream(vfs::ListingStream inner, ResolvedLocation resolved)
      : inner_(std::move(inner)), resolved_(std::move(resolved)) {}

  std::optional<vfs::ListingItem> next() override {
    auto item = inner_->next();
    if (item && item->has_value()) {
      for (vfs::FileMeta& entry : (*item)->entries) entry.path = resolved_.location_of(entry.path);
    }
    return item;
  }

 private:
  vfs::ListingStream inner_;
  ResolvedLocation resolved_;
};

/// A backend's walk listings between location texts: each folder asked for is turned back into the backend's
/// path (the walk's root as given, or a text an earlier listing made with `location_of`), and every entry
/// it answers is re-prefixed. Holds the backend's listings, and so the backend, for the walk.
class PrefixedWalkListings final : public vfs::WalkListings {
 public:
  PrefixedWalkListings(std::shared_ptr<vfs::WalkListings> inner, ResolvedLocation resolved, std::string root)
      : inner_(std::move(inner)), resolved_(std::move(resolved)), root_(std::move(root)) {}

  base::Result<std::vector<vfs::FileMeta>> list_for_walk(const std::string& folder) override {
    auto path = backend_path(folder);
    if (!path) return base::fail(path.error());
    auto entries = inner_->list_for_walk(*path);
    if (!entries) return base::fail(entries.error());
    for (vfs::FileMeta& entry : *entries) entry.path = resolved_.location_of(entry.path);
    return entries;
  }

  base::Result<vfs::NameListing> list_names_for_walk(const std::string& folder, const NameTest& describe) override {
    auto path = backend_path(folder);
    if (!path) return base::fail(path.error());
    auto listing = inner_->list_names_for_walk(*path, describe);
    if (!listing) return base::fail(listing.error());
    for (vfs::FileMeta& entry : listing->entries) entry.path = resolved_.location_of(entry.path);
    return listing;
  }

  base::Result<vfs::UsageListing> list_with_usage(const std::string& folder) override {
    auto path = backend_path(folder);
    if (!path) return base::fail(path.error());
    auto listing = inner_->list_with_usage(*path);
    if (!listing) return base::fail(listing.error());
    for (vfs::UsageRow& row : listing->rows) row.meta.path = resolved_.location_of(row.meta.path);
    return listing;
  }

  /// The backend's names-only rows pass as they are: only the listing's prefix becomes a location text
  /// (the location of a backend path that begins with the prefix is the prefix's location followed by the
  /// rest). A listing with the rows' paths is re-prefixed row by row.
  base::Result<vfs::UsageListing> list_usage_names(const std::string& folder) override {
    auto path = backend_path(folder);
    if (!path) return base::fail(path.error());
    auto listing = inner_->list_usage_names(*path);
    if (!listing) return base::fail(listing.error());
    if (listing->row_prefix && !listing->row_prefix->empty()) {
      listing->row_prefix = resolved_.location_of(*listing->row_prefix);
    } else {
      for (vfs::UsageRow& row : listing->rows) {
        const std::string path = listing->row_prefix ? *listing->row_prefix + row.meta.name : row.meta.path;
        row.meta.path = resolved_.location_of(path);
      }
      listing->row_prefix.reset();
    }
    return listing;
  }

  base::Result<std::unique_ptr<vfs::ByteReader>> open_read_for_walk(const std::string& path) override {
    auto inner = backend_path(path);
    if (!inner) return base::fail(inner.error());
    return inner_->open_read_for_walk(*inner);
  }

 private:
  /// The inverse of `location_of` for the texts it made.
  base::Result<std::string> backend_path(const std::string& folder) const {
    if (folder == root_) return resolved_.inner_path;
    if (!folder.starts_with(resolved_.root_prefix)) {
      return base::fail(base::ErrorKind::invalid_input, "cannot read " + folder + ": it is not inside " + root_);
    }
    std::string path = folder.substr(resolved_.root_prefix.size());
    if (resolved_.slash_rooted && path.starts_with('/') && !resolved_.inner_path.starts_with('/')) path.erase(0, 1);
    return path;
  }

  std::shared_ptr<vfs::WalkListings> inner_;
  ResolvedLocation resolved_;
  std::string root_;
};

/// Re-prefixes each found entry and the folder that holds it.
class PrefixedSearchStream final : public vfs::ItemStream<vfs::HostSearchItem> {
 public:
  PrefixedSearchStream(vfs::HostSearchStream inner, ResolvedLocation resolved)
      : inner_(std::move(inner)), resolved_(std::move(resolved)) {}

  std::optional<vfs::HostSearchItem> next() override {
    auto item = inner_->next();
    if (item) {
      for (vfs::ScanCandidate& candidate : item->candidates) {
        candidate.file.path = resolved_.location_of(candidate.file.path);
        candidate.parent = resolved_.location_of(candidate.parent);
      }
    }
    return item;
  }

 private:
  vfs::HostSearchStream inner_;
  ResolvedLocation resolved_;
};

/// Re-prefixes the path of each content hit.
class PrefixedGrepStream final : public vfs::ItemStream<vfs::HostGrepHit> {
 public:
  PrefixedGrepStream(std::unique_ptr<vfs::ItemStream<vfs::HostGrepHit>> inner, ResolvedLocation resolved)
      : inner_(std::move(inner)), resolved_(std::move(resolved)) {}

  std::optional<vfs::HostGrepHit> next() override {
    auto hit = inner_->next();
    if (hit) hit->path = resolved_.location_of(hit->path);
    return hit;
  }

 private:
  std::unique_ptr<vfs::ItemStream<vfs::HostGrepHit>> inner_;
  ResolvedLocation resolved_;
};

/// The body of `forward_search_inputs` (router.h).
class CandidateSink final : public vfs::ItemSink<std::string> {
 public:
  CandidateSink(std::string root_prefix, std::shared_ptr<vfs::ItemSink<std::string>> backend_input)
      : root_prefix_(std::move(root_prefix)), input_(std::move(backend_input)) {}
  ~CandidateSink() override { input_->close(); }

  bool send(std::string text) override {
    const auto parsed = location::parse_location(text);
    if (!parsed) return true;
    const auto root = location_root(*parsed);
    if (!root || root->root_prefix != root_prefix_) return true;
    return input_->send(root->inner_path);
  }

  void close() override { input_->close(); }

 private:
  std::string root_prefix_;
  std::shared_ptr<vfs::ItemSink<std::string>> input_;
};

}  // namespace router::internal
