#include "core/app/general_settings.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>

#include "core/common/pyfmt.h"
#include "core/config/channel_ranges.h"

namespace qv::general_settings {

// ---- plain stored values ---------------------------------------------------------------

double stored_real(const Json& stored, double fallback) {
  const auto x = pyjson::py_float(stored);
  return x && std::isfinite(*x) ? *x : fallback;
}

int stored_whole(const Json& stored, int fallback, int lo, int hi) {
  double x = std::trunc(stored_real(stored, fallback));
  x = std::clamp(x, static_cast<double>(lo), static_cast<double>(hi));
  return static_cast<int>(x);
}

// ---- Channel Sets ----------------------------------------------------------------------

ChannelSet returned_channel_set(const ChannelSet& given, const ChannelSet& shown_at_open,
                                const ChannelSet& shown_now) {
  ChannelSet out;
  out.channels = shown_now.channels != shown_at_open.channels ? shown_now.channels : given.channels;
  out.record_ms =
      shown_now.record_ms != shown_at_open.record_ms ? shown_now.record_ms : given.record_ms;
  out.dt_ms = shown_now.dt_ms != shown_at_open.dt_ms ? shown_now.dt_ms : given.dt_ms;
  return out;
}

// ---- choices -----------------------------------------------------------------------------

std::vector<SetChoice> hq_set_choices(const ChannelSets& sets) {
  std::vector<SetChoice> out{{"Active set", std::nullopt}};
  std::map<long long, const ChannelSet*> ordered;
  for (const auto& [number, set] : sets) ordered.emplace(number, &set);
  for (const auto& [number, set] : ordered) {
    if (set->channels == 0 || set->dt_ms == 0.0) continue;
    out.push_back({std::to_string(number) + " \u2014 " + std::to_string(set->channels) + " ch, " +
                       pyfmt::format_g(set->record_ms) + " ms, " + pyfmt::format_g(set->dt_ms) +
                       " ms",
                   number});
  }
  return out;
}

std::size_t choice_index(const std::vector<SetChoice>& choices, std::optional<long long> stored) {
  for (std::size_t i = 0; i < choices.size(); ++i) {
    if (choices[i].set == stored) return i;
  }
  return 0;
}

std::size_t polarity_index(std::string_view polarity) {
  for (std::size_t i = 0; i < POLARITY_CHOICES.size(); ++i) {
    if (POLARITY_CHOICES[i].polarity == polarity) return i;
  }
  return 0;
}

// ---- composed values -------------------------------------------------------------------

Json spec_check_value(const spec_check::SpecCheckConfig& shown) {
  const auto& c = shown.criteria;
  const auto& f = shown.firing_checks;
  Json criteria = Json::object();
  criteria["source_dead"] = c.source_dead;
  criteria["timing"] = c.timing;
  criteria["depth"] = c.depth;
  criteria["pressure"] = c.pressure;
  criteria["nav_mask"] = c.nav_mask;
  // A firing rule counts towards bad shots only while it is measured.
  criteria["tb_sync"] = c.tb_sync && f.tb_sync;
  criteria["fire_spread"] = c.fire_spread && f.fire_spread;
  Json firing = Json::object();
  firing["tb_sync"] = f.tb_sync;
  firing["fire_spread"] = f.fire_spread;

  Json out = Json::object();
  out["enabled"] = shown.enabled;
  out["criteria"] = std::move(criteria);
  out["firing_checks"] = std::move(firing);
  out["project_sample_ms"] = shown.project_sample_ms;
  out["fire_spread_ms"] = shown.fire_spread_ms;
  out["min_bad_guns"] = shown.min_bad_guns;
  out["consecutive_bad"] = shown.consecutive_bad;
  out["window1_len"] = shown.window1_len;
  out["window1_bad"] = shown.window1_bad;
  out["window2_len"] = shown.window2_len;
  out["window2_bad"] = shown.window2_bad;
  out["max_bad_percent"] = shown.max_bad_percent;
  out["min_good_run"] = shown.min_good_run;
  return out;
}

NeighbourWatchEdit neighbour_shown(const Json& merged) {
  NeighbourWatchEdit e;
  e.lookback_shots = pyjson::get_int(merged, "lookback_shots", NEIGHBOUR_FALLBACK.lookback_shots);
  e.listen_shots = pyjson::get_int(merged, "listen_shots", NEIGHBOUR_FALLBACK.listen_shots);
  e.share_pct = pyjson::get_int(merged, "share_pct", NEIGHBOUR_FALLBACK.share_pct);
  e.sound = merged.is_object() && merged.contains("sound") ? pyjson::truthy(merged["sound"])
                                                           : NEIGHBOUR_FALLBACK.sound;
  return e;
}

Json neighbour_watch_value(Json merged, const NeighbourWatchEdit& edit) {
  if (!merged.is_object()) merged = Json::object();
  merged["lookback_shots"] = edit.lookback_shots;
  merged["listen_shots"] = edit.listen_shots;
  merged["share_pct"] = edit.share_pct;
  merged["sound"] = edit.sound;
  return merged;
}

long long percent_of_fraction(double fraction) {
  return pyfmt::round_int(fraction * 100.0).value_or(0);
}

DriftEdit drift_shown(const Json& merged) {
  DriftEdit e;
  e.enabled = merged.is_object() && merged.contains("enabled") && pyjson::truthy(merged["enabled"]);
  const double fraction =
      pyjson::get_double(merged, "min_fraction", DRIFT_FALLBACK.percent / 100.0);
  e.percent = percent_of_fraction(fraction);
  e.baseline_shots = pyjson::get_int(merged, "baseline_shots", DRIFT_FALLBACK.baseline_shots);
  return e;
}

Json drift_qc_value(Json merged, const DriftEdit& edit) {
  if (!merged.is_object()) merged = Json::object();
  merged["enabled"] = edit.enabled;
  merged["min_fraction"] = static_cast<double>(edit.percent) / 100.0;
  merged["baseline_shots"] = edit.baseline_shots;
  return merged;
}

// ---- texts ---------------------------------------------------------------------------------

std::string last_backup_text(const Json& last) {
  std::string when;
  if (last.is_object()) {
    if (auto it = last.find("utc"); it != last.end() && pyjson::truthy(*it)) {
      const std::u32string utc = pyfmt::to_u32(pyjson::py_str(*it));
      std::u32string minute = utc.substr(0, 16);
      std::replace(minute.begin(), minute.end(), U'T', U' ');
      double bytes = 0.0;
      if (auto b = last.find("bytes"); b != last.end()) bytes = stored_real(*b, 0.0);
      when = pyfmt::to_utf8(minute) + " UTC, " + pyfmt::format_fixed(bytes / 1000000.0, 1) + " MB";
    }
  }
  return "Last backup: " + (when.empty() ? std::string("none yet") : when);
}

std::string sp_points_sql(std::size_t lines) {
  std::string placeholders;
  for (std::size_t i = 0; i < lines; ++i) placeholders += i ? ",?" : "?";
  return "SELECT shot_point FROM shot_data WHERE line_name IN (" + placeholders +
         ") AND gun_number = 0 ORDER BY rowid";
}

std::string detect_sp_message(const std::optional<spec_check::SpInterval>& detected) {
  if (!detected) return std::string(DETECT_NOT_ENOUGH);
  return "Detected increment " + pyfmt::format_g(detected->interval) + " (" +
         (detected->direction > 0 ? "increasing" : "decreasing") +
         " direction on the most recent data).";
}

// ---- the source tree check -----------------------------------------------------------

namespace {

std::string kind_word(const std::string& kind) {
  if (kind.empty()) return kind;
  std::string out = kind;
  out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

std::string plural(const std::string& kind) { return kind + "s"; }

std::string trimmed(const std::string& text) { return pyfmt::strip(text); }

// "Source 1 › Subarray 2" for the ancestors of an item.
std::string place(const std::vector<const TreeEntry*>& ancestors) {
  std::string out;
  for (const TreeEntry* a : ancestors) {
    if (!out.empty()) out += " \u203A ";
    out += kind_word(a->kind) + " " + trimmed(a->id_text);
  }
  return out;
}

std::string under(const std::vector<const TreeEntry*>& ancestors) {
  return ancestors.empty() ? std::string() : " under " + place(ancestors);
}

std::optional<TreeProblem> check_level(const std::vector<TreeEntry>& items,
                                       std::vector<const TreeEntry*>& ancestors,
                                       std::vector<std::size_t>& path) {
  std::map<long long, bool> seen;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const TreeEntry& item = items[i];
    path.push_back(i);
    const auto id = pyfmt::parse_int(item.id_text);
    if (!id) {
      return TreeProblem{
          path, "The " + item.kind + " ID \"" + trimmed(item.id_text) + "\"" + under(ancestors) +
                    " is not a whole number. Give it one, or remove the " + item.kind + "."};
    }
    if (!seen.emplace(*id, true).second) {
      return TreeProblem{path, "Two " + plural(item.kind) + under(ancestors) + " have the ID " +
                                   std::to_string(*id) + ". Give each its own ID."};
    }
    if (item.kind == "gun") {
      if (const auto bad = channel_ranges::first_unreadable_part(item.nfh_text)) {
        std::vector<const TreeEntry*> here = ancestors;
        here.push_back(&item);
        return TreeProblem{path, place(here) + ": \"" + *bad +
                                     "\" in NFH Channels is neither a channel number nor a "
                                     "range such as 1-4."};
      }
    }
    ancestors.push_back(&item);
    if (auto problem = check_level(item.children, ancestors, path)) return problem;
    ancestors.pop_back();
    path.pop_back();
  }
  return std::nullopt;
}

}  // namespace

std::optional<TreeProblem> check_source_tree(const std::vector<TreeEntry>& sources) {
  std::vector<const TreeEntry*> ancestors;
  std::vector<std::size_t> path;
  return check_level(sources, ancestors, path);
}

}  // namespace qv::general_settings
