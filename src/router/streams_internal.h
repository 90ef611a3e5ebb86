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
    const auto parsed = parse_location(text);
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
