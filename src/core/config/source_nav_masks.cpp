#include "core/config/source_nav_masks.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "core/config/channel_ranges.h"
#include "core/config/source_maps.h"

namespace qv::source_nav_masks {

namespace {

// Sub-array N is bit N-1 of the mask.
std::uint64_t full_mask(const std::vector<long long>& active_ids) {
  std::uint64_t mask = 0;
  for (const long long id : active_ids) {
    if (id < 1) {
      throw std::invalid_argument(
          fmt::format("Sub-array id {} has no bit in a nav mask (ids start at 1)", id));
    }
    if (id > MAX_SUBARRAY_ID) {
      throw std::invalid_argument(fmt::format(
          "Sub-array id {} has no bit in a nav mask (ids end at {})", id, MAX_SUBARRAY_ID));
    }
    mask |= std::uint64_t{1} << (id - 1);
  }
  return mask;
}

std::vector<long long> active_subarrays(const SourceEntry& source) {
  std::vector<long long> ids;
  for (const auto& [id, sub] : source.subarrays) {
    if (sub.active) ids.push_back(id);
  }
  return ids;
}

std::string mask_text(std::uint64_t mask) { return fmt::format("{:04X}", mask); }

}  // namespace

Json compute_nav_masks(const SourceConfig& config) {
  Json table = Json::object();
  for (const auto& [source_id, source] : config.sources) {
    const auto ids = active_subarrays(source);
    if (ids.empty()) continue;
    // An equal mask already in the table keeps its place and takes this id.
    table[mask_text(full_mask(ids))] = source_id;
  }
  return table;
}

Json compute_nav_masks(const Json& source_config) {
  return compute_nav_masks(source_config::normalize_source_config(source_config));
}

std::vector<std::string> build_nav_mask_report(const SourceConfig& config) {
  const Json table = compute_nav_masks(config);
  const auto channels = source_maps::get_source_channel_lists(config);

  // Every source's (mask text, fired sub-arrays of bits 0-15) entries.
  std::vector<std::pair<long long, std::vector<std::pair<std::string, std::vector<int>>>>> entries;
  for (const auto& [source_id, source] : config.sources) entries.push_back({source_id, {}});
  for (const auto& [text, id] : table.items()) {
    const std::uint64_t mask = std::stoull(text, nullptr, 16);
    std::vector<int> fired;
    for (int bit = 0; bit < 16; ++bit) {
      if (mask >> bit & 1U) fired.push_back(bit + 1);
    }
    for (auto& [sid, list] : entries) {
      if (sid == id.get<long long>()) list.emplace_back(text, fired);
    }
  }

  std::vector<std::string> lines = {"NAV MASK TEST RESULTS", std::string(60, '='), ""};
  std::vector<long long> order;
  for (const auto& [source_id, source] : config.sources) order.push_back(source_id);
  std::sort(order.begin(), order.end());
  order.erase(std::unique(order.begin(), order.end()), order.end());

  for (const long long source_id : order) {
    const SourceEntry& source = *config.sources.find(source_id);
    lines.push_back(fmt::format("Source {}:", source_id));
    auto ids = active_subarrays(source);
    if (ids.empty()) {
      lines.push_back(
          "  \u26A0 INACTIVE - no active sub-arrays. Shots from this source will NOT be "
          "recognized.");
      lines.emplace_back();
      continue;
    }
    std::sort(ids.begin(), ids.end());
    lines.push_back(fmt::format("  Active sub-arrays : {}", fmt::join(ids, ", ")));
    const std::vector<long long>* chans = channels.find(source_id);
    if (chans && !chans->empty()) {
      lines.push_back(fmt::format("  Active channels   : {}  ({})", chans->size(),
                                  channel_ranges::format_channel_range(*chans)));
    } else {
      lines.push_back(
          "  Active channels   : 0  \u26A0 no NFH channels assigned - check gun config");
    }
    lines.push_back("  Recognized nav mask (all active sub-arrays must fire together):");
    for (const auto& [sid, list] : entries) {
      if (sid != source_id) continue;
      auto sorted = list;
      std::sort(sorted.begin(), sorted.end());
      for (const auto& [text, fired] : sorted) {
        lines.push_back(fmt::format("    0x{}   (sub-arrays {})", text, fmt::join(fired, "+")));
      }
      break;
    }
    lines.emplace_back();
  }
  lines.push_back(std::string(60, '-'));
  lines.push_back(fmt::format("Total recognized masks: {} across {} source(s)", table.size(),
                              config.sources.size()));
  return lines;
}

std::vector<std::string> build_nav_mask_report(const Json& source_config) {
  return build_nav_mask_report(source_config::normalize_source_config(source_config));
}

}  // namespace qv::source_nav_masks
