#include "core/processing/reference_generator.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <set>
#include <system_error>

#include "core/common/pyfmt.h"
#include "core/config/channel_ranges.h"
#include "core/config/source_maps.h"
#include "core/decoding/segd_decoder.h"
#include "core/processing/reference_signature.h"
#include "core/processing/signal_metrics.h"

namespace qv {

namespace fs = std::filesystem;
using channel_ranges::format_channel_range;

std::vector<std::string> list_segd_files(const std::string& folder) {
  std::set<std::string> paths;  // sorted by text, each once
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return {};
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.empty() || name.front() == '.' || name.size() < 5) continue;
    if (pyfmt::lower(name.substr(name.size() - 5)) != ".segd") continue;
    std::error_code type_ec;
    if (it->is_directory(type_ec)) continue;
    paths.insert((fs::path(folder) / name).string());
  }
  return {paths.begin(), paths.end()};
}

namespace {

// "0003, 000C" style listing of the mask table's keys in text order.
std::vector<std::pair<std::string, long long>> sorted_masks(const Json& mask_to_source) {
  std::vector<std::pair<std::string, long long>> out;
  for (const auto& [mask, id] : mask_to_source.items())
    out.emplace_back(mask, id.is_number_integer() ? id.get<long long>() : 0);
  std::sort(out.begin(), out.end());
  return out;
}

std::string join(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace

ReferenceGenerator::ReferenceGenerator(Events events, Io io)
    : ac_window_start(reference_signature::DEFAULT_AC_WINDOW_MS.first),
      ac_window_end(reference_signature::DEFAULT_AC_WINDOW_MS.second),
      source_config(source_config::default_source_config()),
      events_(std::move(events)),
      io_(std::move(io)) {
  if (!io_.list_files) io_.list_files = list_segd_files;
  if (!io_.decode) io_.decode = segd_decoder::decode_file;
  if (!io_.read_traces)
    io_.read_traces = [](const std::string& path, double start_ms, double end_ms) {
      return trace_readers::read_active_set_traces_fast(path, start_ms, end_ms);
    };
  if (!io_.active_set) io_.active_set = channel_sets::get_active_set;
  if (!io_.echo)
    io_.echo = [](const std::string& line) {
      std::fputs((line + "\n").c_str(), stdout);
      std::fflush(stdout);
    };
}

void ReferenceGenerator::log(const std::string& line) {
  if (events_.log) events_.log(line);
  io_.echo(line);
}

void ReferenceGenerator::configure(const std::string& folder, const std::string& outfile,
                                   double start_ms, double end_ms, const Json& config) {
  stop_requested_.store(false);
  input_folder = folder;
  output_npz = outfile;
  ac_window_start = start_ms;
  ac_window_end = end_ms;
  decoder.reset();
  channel_to_source.clear();
  try {
    source_config = source_config::normalize_source_config(config);
    decoder.emplace(source_config::to_json(source_config));
    channel_to_source = source_maps::build_channel_to_source_map(source_config);
  } catch (const std::exception&) {
    // A configuration that cannot be read has no masks: the run says so.
    source_config = SourceConfig{};
    decoder.reset();
  }
  const std::size_t n_sources = source_config.sources.size();
  const Json no_masks = Json::object();
  const Json& masks = decoder ? decoder->mask_to_source() : no_masks;
  if (masks.empty()) {
    if (events_.log)
      events_.log("⚠ Source Configuration has " + std::to_string(n_sources) +
                  " source(s) but computed 0 active nav masks - every source needs at least "
                  "one ACTIVE sub-array (General Settings -> Source Configuration).");
    return;
  }
  std::vector<std::string> listed;
  for (const auto& [mask, id] : sorted_masks(masks)) listed.push_back("0x" + mask);
  if (events_.log)
    events_.log("Nav masks from Source Configuration (" + std::to_string(n_sources) +
                " source(s)): " + join(listed, ", "));
}

void ReferenceGenerator::run() {
  try {
    run_unguarded();
  } catch (const std::exception& e) {
    if (events_.error) events_.error(std::string("Reference generation failed: ") + e.what());
  }
}

void ReferenceGenerator::run_unguarded() {
  const auto cancelled = [this] {
    if (!stop_requested()) return false;
    log("Reference generation cancelled.");
    return true;
  };
  const auto fail = [this](const std::string& reason) {
    if (events_.error) events_.error(reason);
  };

  if (cancelled()) return;
  if (!decoder || decoder->mask_to_source().empty()) {
    fail(
        "No active nav masks computed from Source Configuration. Check General Settings -> "
        "Source Configuration: every source needs at least one ACTIVE sub-array, or use 'Test "
        "Nav Masks' there to verify.");
    return;
  }
  const std::vector<std::string> files = io_.list_files(input_folder);
  const int total = static_cast<int>(files.size());
  if (total == 0) {
    fail("No SEG-D files found in the selected folder.");
    return;
  }
  const std::vector<long long> all_channels =
      source_maps::get_union_of_source_channels(source_config);
  if (all_channels.empty()) {
    fail("No channel ranges defined in source configuration.");
    return;
  }
  std::vector<std::string> known;
  for (const auto& [mask, id] : sorted_masks(decoder->mask_to_source()))
    known.push_back("0x" + mask + " -> Source " + std::to_string(id));
  log("Found " + std::to_string(total) + " SEG-D files. Processing...");
  log("Will include channels: " + format_channel_range(all_channels));
  log("Checking each file's nav mask against: " + join(known, ", "));

  reference_signature::ReferenceAccumulator sums(all_channels);
  int processed_count = 0;
  for (int i = 1; i <= total; ++i) {
    if (cancelled()) return;
    const std::string& path = files[static_cast<std::size_t>(i - 1)];
    const std::string filename = fs::path(path).filename().string();
    const std::string where =
        "[" + std::to_string(i) + "/" + std::to_string(total) + "] " + filename + ": nav mask ";

    Json headers;
    try {
      headers = io_.decode(path);
    } catch (const std::exception& e) {
      headers = Json{{"error", e.what()}};
    }
    const SourceResolution result = decoder->resolve_source_from_headers(headers);
    const std::string nav_mask = result.nav_mask.value_or("");
    const std::string error = result.error.value_or("");
    if (!error.empty() || !result.source_id) {
      log(where + (nav_mask.empty() ? "none" : "0x" + nav_mask) + " - NOT matched (" +
          (error.empty() ? "no source resolved" : error) + ")");
      continue;
    }
    const long long source_id = *result.source_id;
    log(where + "0x" + nav_mask + " -> Source " + std::to_string(source_id) + " ✓");

    trace_readers::TraceMap traces;
    try {
      traces = io_.read_traces(path, ac_window_start, ac_window_end);
    } catch (const std::exception&) {
      traces.clear();  // the reader keeps what it read; a throwing one gives nothing
    }
    if (traces.empty()) {
      if (i == 1 || processed_count == 0) {
        const ChannelSet set = io_.active_set();
        log("    ⚠ No trace data read for this file. Active Channel Set is configured as " +
            std::to_string(set.channels) + " channels / " + pyfmt::repr_float(set.record_ms) +
            "ms record / " + pyfmt::repr_float(set.dt_ms) +
            "ms sample interval - check General Settings -> Channel Set matches what this file "
            "actually contains (see 'View Headers' for the file's real channel-set layout).");
      }
      continue;
    }
    std::vector<long long> read_channels;
    for (const auto& [ch, trace] : traces) read_channels.push_back(ch);
    if (!sums.length()) {
      auto first = std::find_if(all_channels.begin(), all_channels.end(),
                                [&](long long ch) { return traces.count(ch) != 0; });
      if (first == all_channels.end()) {
        log("    ⚠ Trace data was read (" + std::to_string(read_channels.size()) +
            " channel(s): " + format_channel_range(read_channels) +
            "), but none of it overlaps the channels defined in Source Configuration (" +
            format_channel_range(all_channels) +
            "). Check that Source Configuration's NFH channel numbers match the active Channel "
            "Set.");
        continue;
      }
      sums.set_length(traces.at(*first).size());
    }

    std::vector<long long> source_channels;
    std::vector<long long> missing;
    bool file_contributed = false;
    for (long long ch : all_channels) {
      auto owner = channel_to_source.find(ch);
      if (owner == channel_to_source.end() || owner->second != source_id) continue;
      source_channels.push_back(ch);
      auto trace = traces.find(ch);
      if (trace == traces.end()) {
        missing.push_back(ch);
        continue;
      }
      if (sums.add(ch, trace->second)) file_contributed = true;
    }
    if (file_contributed) {
      ++processed_count;
    } else if (processed_count == 0) {
      const std::string src_ranges = format_channel_range(source_channels);
      log("    ⚠ Source " + std::to_string(source_id) + "'s channels (" +
          (src_ranges.empty() ? "none defined" : src_ranges) + ") were not found among the " +
          std::to_string(read_channels.size()) + " channel(s) actually read (" +
          format_channel_range(read_channels) + "). Missing: " + format_channel_range(missing) +
          ".");
    }
    if (events_.progress) events_.progress(i, total);
  }

  log("Finished scanning: " + std::to_string(processed_count) + "/" + std::to_string(total) +
      " files matched a known nav mask and contributed to the reference.");
  if (processed_count == 0) {
    fail("No valid files with active gun mask found.");
    return;
  }

  reference_signature::ReferenceSignature signature;
  for (long long ch : all_channels) {
    auto mean = sums.mean(ch);
    if (!mean) {
      log("Warning: Channel " + std::to_string(ch) + " had no data");
      continue;
    }
    if (auto ac = signal_metrics::compute_autocorrelation_fast(*mean)) {
      signature.autocorrelations.emplace(ch, std::move(*ac));
    } else {
      log("Warning: Could not compute autocorr for channel " + std::to_string(ch));
    }
    signature.traces.emplace(ch, std::move(*mean));
  }

  std::string written;
  try {
    written = reference_signature::write_reference(output_npz, signature);
  } catch (const std::exception& e) {
    fail(std::string("Failed to save NPZ: ") + e.what());
    return;
  }
  log("Reference saved to " + written);
  if (events_.finished) events_.finished(written);
}

}  // namespace qv
