// A live store for the live graphs panel's tests and benchmarks that hands
// out one fixed snapshot and records what the panel asked of it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "qt/graphs/live_graphs_panel.h"

namespace qv::testsupport {

struct FixedLiveStore : live_graphs::LiveStore {
  live_series::Snapshot snap;
  std::vector<std::size_t> asked;  // the n of every get_data
  int clears = 0;

  live_series::Snapshot get_data(std::size_t n) override {
    asked.push_back(n);
    return snap;
  }
  void clear_keeping_names(const std::map<long long, std::string>& names) override {
    snap = {};
    snap.source_names = names;
  }
  void clear() override {
    snap = {};
    ++clears;
  }
  // Like the collector, which names every source it meets.
  bool has_source_names() const override {
    return !snap.source_names.empty() || !snap.by_source.empty();
  }
  void set_mask_to_source_mapping(const std::map<long long, std::string>& names) override {
    snap.source_names = names;
  }
};

}  // namespace qv::testsupport
