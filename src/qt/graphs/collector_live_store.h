// The live graphs panel's store over the header-data collector: every
// drawing pass takes the collector's snapshot (copied under its lock) and
// hands it on in the panel's own form, so the panel never holds the lock
// while it draws. GUI thread only, like the collector's one writer.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "core/app/header_data_collector.h"
#include "core/app/live_series.h"
#include "qt/graphs/live_graphs_panel.h"

namespace qv::live_graphs {

// The collector's snapshot in the panel's form; the empty form gives an
// empty snapshot.
live_series::Snapshot to_live_snapshot(const CollectorSnapshot& snap);

class CollectorLiveStore final : public LiveStore {
 public:
  explicit CollectorLiveStore(std::shared_ptr<HeaderDataCollector> collector)
      : collector_(std::move(collector)) {}

  live_series::Snapshot get_data(std::size_t n) override;
  void clear_keeping_names(const std::map<long long, std::string>& names) override;
  void clear() override { collector_->clear(); }
  bool has_source_names() const override { return !collector_->source_names_copy().empty(); }
  void set_mask_to_source_mapping(const std::map<long long, std::string>& names) override;

  HeaderDataCollector& collector() { return *collector_; }
  // Draws from another collector from the next pass on.
  void set_collector(std::shared_ptr<HeaderDataCollector> collector) {
    collector_ = std::move(collector);
  }

 private:
  std::shared_ptr<HeaderDataCollector> collector_;
};

}  // namespace qv::live_graphs
