#include "core/decoding/trace_readers.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <set>
#include <stdexcept>

#include "core/common/pyfmt.h"
#include "core/decoding/segd_decoder.h"

namespace qv::trace_readers {

namespace {

using file_geometry::SAMPLE_BYTES;

// Big-endian IEEE floats read in place into the trace's own memory, then
// swapped: one pass over the bytes.
bool read_samples(segd_io::RandomAccessFile& f, std::uint64_t file_size, std::int64_t offset,
                  std::int64_t count, std::vector<float>& out) {
  if (offset < 0 || count < 0) {
    return false;
  }
  const auto start = static_cast<std::uint64_t>(offset);
  const auto nbytes = static_cast<std::uint64_t>(count) * SAMPLE_BYTES;
  // A short read ends the walk; checking first keeps a bad count from
  // allocating more than the file holds.
  if (start > file_size || nbytes > file_size - start) {
    return false;
  }
  out.resize(static_cast<std::size_t>(count));
  auto* bytes = reinterpret_cast<std::uint8_t*>(out.data());
  if (f.read_at(start, std::span<std::uint8_t>(bytes, static_cast<std::size_t>(nbytes))) < nbytes) {
    return false;
  }
  if constexpr (std::endian::native == std::endian::little) {
    for (std::size_t i = 0; i < out.size(); ++i) {
      std::uint32_t w = 0;
      std::memcpy(&w, bytes + i * SAMPLE_BYTES, sizeof w);
      w = __builtin_bswap32(w);
      std::memcpy(bytes + i * SAMPLE_BYTES, &w, sizeof w);
    }
  }
  return true;
}

// The layout of one channel set as a reader uses it for a whole call.
struct SetLayout {
  std::int64_t channels = 0;
  double dt_ms = 0.0;
  std::int64_t total_samples = 0;
};

std::optional<SetLayout> layout_of(const ChannelSet& set) {
  const auto samples = file_geometry::samples_per_trace(set);
  if (!samples) {
    return std::nullopt;
  }
  return SetLayout{set.channels, set.dt_ms, *samples};
}

// The shift in samples that puts the aim point at 50 ms, 0 without an aim
// time. None when the aim time is not finite or would move the whole record
// out of the trace: such a shot is not read at all.
std::optional<std::int64_t> shift_samples(const std::optional<double>& aim, double dt_ms,
                                          std::int64_t total_samples) {
  // No aim time, or an aim value of 0 (a gun record without one), leaves the
  // traces where they are.
  if (!aim || *aim == 0.0) {
    return 0;
  }
  const double q = (AIM_TARGET_MS - *aim) / dt_ms;
  if (!std::isfinite(q) || std::fabs(q) > static_cast<double>(total_samples) + 1.0) {
    return std::nullopt;
  }
  const auto s = pyfmt::round_int(q);
  if (!s || std::abs(*s) >= total_samples) {
    return std::nullopt;
  }
  return *s;
}

// base + index * stride + extra, or -1 (nothing to read there) when the sum
// leaves the range of a file offset.
std::int64_t trace_offset(std::int64_t base, std::int64_t index, std::int64_t stride,
                          std::int64_t extra) {
  const __int128 v = static_cast<__int128>(base) + static_cast<__int128>(index) * stride + extra;
  return v < 0 || v > INT64_MAX ? -1 : static_cast<std::int64_t>(v);
}

std::vector<float> shifted(std::vector<float> trace, std::int64_t s) {
  const auto n = static_cast<std::int64_t>(trace.size());
  if (s == 0 || n == 0) {
    return trace;
  }
  std::vector<float> out(trace.size(), 0.0f);
  if (std::abs(s) >= n) {
    return out;
  }
  if (s > 0) {
    std::memcpy(out.data() + s, trace.data(), static_cast<std::size_t>(n - s) * sizeof(float));
  } else {
    std::memcpy(out.data(), trace.data() - s, static_cast<std::size_t>(n + s) * sizeof(float));
  }
  return out;
}

}  // namespace

std::optional<double> extract_aim_time_from_headers(const Json& headers) {
  if (!headers.is_object() || headers.empty() || !headers.contains("data_blocks")) {
    return std::nullopt;
  }
  const Json& blocks = headers["data_blocks"];
  if (!blocks.is_object() || !blocks.contains("g_fire")) {
    return std::nullopt;
  }
  const Json& rows = blocks["g_fire"];
  if (!rows.is_array() || rows.empty()) {
    return std::nullopt;
  }
  const Json& first = rows[0];
  double value = 0.0;
  if (first.is_object() && first.contains("GunAimPoint")) {
    const Json& aim = first["GunAimPoint"];
    if (aim.is_string()) {
      value = pyfmt::parse_float(aim.get<std::string>()).value_or(0.0);
    } else if (aim.is_number()) {
      value = aim.get<double>();
    }
  }
  if (value == 0.0) {
    return 0.0;
  }
  return value / AIM_DIVISOR;
}

std::optional<double> get_aim_time_for_file(const std::string& filepath,
                                            const segd_io::FileOpener& opener) {
  try {
    const Json headers = segd_decoder::SEGDCompleteDecoder(filepath, opener).decode_all();
    if (headers.contains("error")) {
      return std::nullopt;
    }
    return extract_aim_time_from_headers(headers);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::vector<float> apply_aim_time_shift(const std::vector<float>& trace, double aim_time_ms,
                                        double dt_ms) {
  if (trace.empty() || aim_time_ms == 0.0) {
    return trace;
  }
  if (!std::isfinite(aim_time_ms)) {
    throw std::invalid_argument("aim time is not a finite number");
  }
  if (!std::isfinite(dt_ms) || dt_ms <= 0.0) {
    throw std::invalid_argument("sample interval must be a positive number");
  }
  const double q = (AIM_TARGET_MS - aim_time_ms) / dt_ms;
  if (!std::isfinite(q)) {
    throw std::invalid_argument("aim time shift is not a finite number");
  }
  if (std::fabs(q) >= static_cast<double>(trace.size()) + 0.5) {
    return std::vector<float>(trace.size(), 0.0f);
  }
  return shifted(trace, pyfmt::round_int(q).value_or(0));
}

TraceMap read_active_set_traces_fast(const std::string& filepath, double window_start_ms,
                                     double window_end_ms, const std::optional<FileGeometry>& geom,
                                     const segd_io::FileOpener& opener) {
  return read_active_set_traces_fast(filepath, channel_sets::get_channel_set_snapshot(),
                                     window_start_ms, window_end_ms, geom, opener);
}

TraceMap read_active_set_traces_fast(const std::string& filepath,
                                     const channel_sets::ChannelSetSnapshot& sets,
                                     double window_start_ms, double window_end_ms,
                                     const std::optional<FileGeometry>& geom,
                                     const segd_io::FileOpener& opener) {
  TraceMap traces;
  const auto layout = layout_of(sets.active);
  if (!layout || !std::isfinite(window_start_ms) || !std::isfinite(window_end_ms) ||
      window_start_ms < 0.0) {
    return traces;
  }
  const double dt = layout->dt_ms;
  const double start_q = window_start_ms / dt;
  const double end_q = window_end_ms / dt;
  if (!std::isfinite(start_q) || !std::isfinite(end_q) ||
      start_q >= static_cast<double>(layout->total_samples)) {
    return traces;
  }
  const auto start_sample = static_cast<std::int64_t>(start_q);
  const std::int64_t end_sample = end_q >= static_cast<double>(layout->total_samples)
                                      ? layout->total_samples
                                      : static_cast<std::int64_t>(end_q);
  const std::int64_t ns = end_sample - start_sample;
  if (ns < MIN_WINDOW_SAMPLES) {
    return traces;
  }

  const FileGeometry g = geom ? *geom : file_geometry::file_geometry(filepath, sets, opener);
  const auto s = shift_samples(g.aim_time_ms, dt, layout->total_samples);
  if (!s) {
    return traces;
  }
  const std::int64_t trace_size = g.header_size + SAMPLE_BYTES * layout->total_samples;
  try {
    auto f = opener(filepath);
    const std::uint64_t size = f->size();
    for (std::int64_t channel = 1; channel <= layout->channels; ++channel) {
      // The set is walked once in file order: header, skip to the window, read it.
      const std::int64_t offset = trace_offset(g.active_set_start, channel - 1, trace_size,
                                               g.header_size + SAMPLE_BYTES * start_sample);
      std::vector<float> trace;
      if (!read_samples(*f, size, offset, ns, trace)) {
        break;
      }
      traces.emplace(channel, *s != 0 ? shifted(std::move(trace), *s) : std::move(trace));
    }
  } catch (const std::exception&) {
    // The caller gets the channels read before the failure.
  }
  return traces;
}

TraceMap read_traces_for_set(const std::string& filepath, std::int64_t set_number,
                             const std::optional<std::vector<std::int64_t>>& channels,
                             const std::optional<std::int64_t>& max_samples,
                             const std::optional<FileGeometry>& geom,
                             const segd_io::FileOpener& opener) {
  return read_traces_for_set(filepath, channel_sets::get_all_sets(), set_number, channels,
                             max_samples, geom, opener);
}

TraceMap read_traces_for_set(const std::string& filepath, const ChannelSets& sets,
                             std::int64_t set_number,
                             const std::optional<std::vector<std::int64_t>>& channels,
                             const std::optional<std::int64_t>& max_samples,
                             const std::optional<FileGeometry>& geom,
                             const segd_io::FileOpener& opener) {
  TraceMap traces;
  const ChannelSet* set = sets.find(set_number);
  if (!set) {
    return traces;
  }
  const auto layout = layout_of(*set);
  if (!layout) {
    return traces;
  }
  const std::int64_t want =
      max_samples ? std::max<std::int64_t>(0, std::min(*max_samples, layout->total_samples))
                  : layout->total_samples;
  if (want == 0) {
    return traces;
  }
  std::set<std::int64_t> wanted;
  if (channels) {
    for (const auto c : *channels) {
      if (c >= 1 && c <= layout->channels) {
        wanted.insert(c);
      }
    }
  }

  const FileGeometry g = geom ? *geom : file_geometry::file_geometry(filepath, opener);
  const auto s = shift_samples(g.aim_time_ms, layout->dt_ms, layout->total_samples);
  if (!s) {
    return traces;
  }
  const std::int64_t hs = g.header_size;
  const std::int64_t trace_size = hs + SAMPLE_BYTES * layout->total_samples;
  const std::int64_t start =
      file_geometry::set_start_offset(g.first_trace_offset, hs, set_number, sets);
  try {
    auto f = opener(filepath);
    const std::uint64_t size = f->size();
    auto read_one = [&](std::int64_t channel) {
      std::vector<float> trace;
      if (!read_samples(*f, size, trace_offset(start, channel - 1, trace_size, hs), want, trace)) {
        return false;
      }
      traces.emplace(channel, *s != 0 ? shifted(std::move(trace), *s) : std::move(trace));
      return true;
    };
    if (channels) {
      for (const auto channel : wanted) {
        if (!read_one(channel)) {
          break;
        }
      }
    } else {
      for (std::int64_t channel = 1; channel <= layout->channels; ++channel) {
        if (!read_one(channel)) {
          break;
        }
      }
    }
  } catch (const std::exception&) {
    // The caller gets the channels read before the failure.
  }
  return traces;
}

TraceMap read_full_traces_for_file(const std::string& filepath,
                                   const std::optional<std::vector<std::int64_t>>& channels,
                                   const std::optional<FileGeometry>& geom,
                                   const segd_io::FileOpener& opener) {
  return read_full_traces_for_file(filepath, channel_sets::get_channel_set_snapshot(), channels,
                                   geom, opener);
}

TraceMap read_full_traces_for_file(const std::string& filepath,
                                   const channel_sets::ChannelSetSnapshot& sets,
                                   const std::optional<std::vector<std::int64_t>>& channels,
                                   const std::optional<FileGeometry>& geom,
                                   const segd_io::FileOpener& opener) {
  if (!sets.active_configured) return {};
  return read_traces_for_set(filepath, sets.sets, sets.active_number, channels, std::nullopt, geom,
                             opener);
}

std::optional<std::vector<float>> read_full_trace_for_channel(const std::string& filepath,
                                                              std::int64_t channel,
                                                              const segd_io::FileOpener& opener) {
  const auto sets = channel_sets::get_channel_set_snapshot();
  const auto layout = layout_of(sets.active);
  if (!layout || channel < 1 || channel > layout->channels) {
    return std::nullopt;
  }
  // One open for the layout, one for the samples.
  const FileGeometry g = file_geometry::file_geometry(filepath, sets, opener);
  const auto s = shift_samples(g.aim_time_ms, layout->dt_ms, layout->total_samples);
  if (!s) {
    return std::nullopt;
  }
  const std::int64_t hs = g.header_size;
  const std::int64_t trace_size = hs + SAMPLE_BYTES * layout->total_samples;
  const std::int64_t offset = g.active_set_start;
  try {
    auto f = opener(filepath);
    std::vector<float> trace;
    if (!read_samples(*f, f->size(), trace_offset(offset, channel - 1, trace_size, hs),
                      layout->total_samples, trace)) {
      return std::nullopt;
    }
    return *s != 0 ? shifted(std::move(trace), *s) : std::move(trace);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace qv::trace_readers
