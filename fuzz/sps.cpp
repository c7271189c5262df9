// SPS preplot files come from outside: parse_sps must read any bytes without
// failing, and what it returns must keep its own counts. The points then go
// through the index, the facts and the lookup as an import would take them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "core/survey/survey_stats.h"

using namespace qv::survey_stats;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const SpsReadResult r = parse_sps(text);

  long long read = 0;
  for (const auto& [code, count] : r.layouts) read += count;
  std::set<std::pair<std::string, double>> pairs;
  for (const auto& p : r.points) {
    if (!pairs.emplace(p.line, p.point).second) std::abort();  // no repeated (line, point)
  }
  if (r.records != r.skipped + r.duplicates + static_cast<long long>(r.points.size())) std::abort();
  if (read != r.records - r.skipped) std::abort();
  if (r.headers.size() > SPS_MAX_HEADERS) std::abort();
  if (r.points.empty() != r.error.has_value()) std::abort();

  const PreplotIndex index = preplot_index(r.points);
  const PreplotFacts facts = preplot_facts(index);
  if (facts.points != static_cast<long long>(r.points.size())) std::abort();

  PreplotLookup lookup(&index);
  for (const auto& p : r.points) {
    const std::string name = p.line + "P1001";
    lookup.note(name, p.point);
    if (lookup.state(name).state == "ok" && lookup.planned(name, p.point) != true) std::abort();
  }
  return 0;
}
