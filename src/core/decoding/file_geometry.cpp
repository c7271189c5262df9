#include "core/decoding/file_geometry.h"

#include <array>
#include <cmath>
#include <limits>

#include "core/common/pyfmt.h"
#include "core/decoding/segd_decoder.h"
#include "core/decoding/segd_text.h"

namespace qv::file_geometry {

namespace {

constexpr std::int64_t BLOCK = 32;
constexpr std::int64_t SATURATED = std::numeric_limits<std::int64_t>::max();
// Beyond this many samples a record length cannot describe a real file.
constexpr double MAX_SAMPLES = 1e15;

std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  return __builtin_add_overflow(a, b, &r) ? SATURATED : r;
}

std::int64_t sat_mul(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? SATURATED : r;
}

struct HeaderCounts {
  std::int64_t general;  // general header blocks
  std::int64_t channel_sets;
  std::int64_t extended;
  std::int64_t external;
};

// The block counts of the general header. A count byte of 255 means the count
// is in general header block 2; any other value is taken as a plain binary
// byte, whatever its size. None when a needed block is short.
std::optional<HeaderCounts> header_counts(segd_io::RandomAccessFile& f) {
  std::array<std::uint8_t, BLOCK> b1{};
  if (f.read_at(0, b1) < b1.size()) {
    return std::nullopt;
  }
  HeaderCounts c{1 + ((b1[11] >> 4) & 15), b1[28], b1[30], b1[31]};
  if (c.channel_sets == 255 || c.extended == 255 || c.external == 255) {
    std::array<std::uint8_t, BLOCK> b2{};
    if (f.read_at(BLOCK, b2) < b2.size()) {
      return std::nullopt;
    }
    auto be16 = [&](std::size_t i) { return (static_cast<std::int64_t>(b2[i]) << 8) | b2[i + 1]; };
    if (c.channel_sets == 255) c.channel_sets = be16(3);
    if (c.extended == 255) c.extended = be16(5);
    if (c.external == 255) c.external = be16(7);
  }
  return c;
}

std::int64_t first_trace_offset_from(segd_io::RandomAccessFile& f) {
  const auto c = header_counts(f);
  if (!c) {
    return 0;
  }
  return BLOCK * (c->general + c->channel_sets + c->extended + c->external);
}

std::int64_t trace_header_size_from(segd_io::RandomAccessFile& f, std::int64_t first_trace_offset) {
  std::array<std::uint8_t, TRACE_HEADER_BYTES> h{};
  if (first_trace_offset < 0 ||
      f.read_at(static_cast<std::uint64_t>(first_trace_offset), h) < h.size()) {
    return TRACE_HEADER_BYTES;
  }
  return TRACE_HEADER_BYTES + BLOCK * h[9];
}

// An ASCII decimal field of the external header; empty counts as 0.
std::optional<std::int64_t> ascii_int(std::span<const std::uint8_t> d, std::int64_t a,
                                      std::int64_t b) {
  const std::string text = segd_text::ascii_field(d, a, b, true);
  return text.empty() ? std::optional<std::int64_t>(0) : segd_text::parse_int_text(text);
}

// The aim point of the first gun record of the first usable G_FIRE descriptor.
std::optional<double> aim_time_walk(segd_io::RandomAccessFile& f) {
  const auto c = header_counts(f);
  if (!c) {
    return std::nullopt;
  }
  const std::int64_t start = BLOCK * (c->general + c->channel_sets + c->extended);
  const auto fixed = f.read_vector(static_cast<std::uint64_t>(start), segd_decoder::EH_FIXED_LEN);
  if (static_cast<std::int64_t>(fixed.size()) < segd_decoder::EH_FIXED_LEN) {
    return std::nullopt;
  }
  const auto count = ascii_int(fixed, 150, 152);
  // A negative count announces nothing; it must not turn into a read of the
  // rest of the file.
  if (!count || *count < 0) {
    return std::nullopt;
  }
  const auto table = f.read_vector(
      static_cast<std::uint64_t>(start),
      static_cast<std::uint64_t>(segd_decoder::EH_FIXED_LEN + segd_decoder::DESCR_LEN * *count));
  for (std::int64_t i = 0; i < *count; ++i) {
    const std::int64_t d = segd_decoder::EH_FIXED_LEN + segd_decoder::DESCR_LEN * i;
    if (d + segd_decoder::DESCR_LEN > static_cast<std::int64_t>(table.size())) {
      break;
    }
    if (segd_text::ascii_field(table, d, d + 6, true) != "G_FIRE") {
      continue;
    }
    const auto block_size = ascii_int(table, d + 7, d + 12);
    const auto first_offset = ascii_int(table, d + 15, d + 20);
    if (!block_size || !first_offset) {
      return std::nullopt;
    }
    if (*block_size <= 0) {
      continue;
    }
    const std::int64_t at = start + *first_offset;
    if (at < 0) {
      return std::nullopt;
    }
    // Only the aim field is needed: the first 27 bytes of the gun record.
    const auto record =
        f.read_vector(static_cast<std::uint64_t>(at), std::min<std::int64_t>(*block_size, 27));
    if (record.size() < 27) {
      continue;
    }
    const std::string aim = segd_text::ascii_field(record, 21, 27, true);
    const auto value = pyfmt::parse_float(aim);
    if (!value) {
      return std::nullopt;
    }
    return *value / 10.0;  // tenths of a millisecond
  }
  return std::nullopt;
}

std::optional<double> aim_time_from(segd_io::RandomAccessFile& f) {
  try {
    return aim_time_walk(f);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::int64_t active_set_start_from(std::int64_t first_trace, std::int64_t header_size,
                                   const channel_sets::ChannelSetSnapshot& snapshot) {
  return set_start_offset(first_trace, header_size, snapshot.active_number, snapshot.sets);
}

}  // namespace

std::optional<std::int64_t> samples_per_trace(const ChannelSet& set) {
  if (set.channels <= 0 || !std::isfinite(set.dt_ms) || set.dt_ms <= 0.0) {
    return std::nullopt;
  }
  const double q = set.record_ms / set.dt_ms;
  if (!std::isfinite(q) || q < 0.0) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(std::min(q, MAX_SAMPLES));
}

std::optional<std::int64_t> configured_set_samples(std::int64_t set_number) {
  const ChannelSets sets = channel_sets::get_all_sets();
  const ChannelSet* set = sets.find(set_number);
  return set ? samples_per_trace(*set) : std::nullopt;
}

std::int64_t active_set_channel_count() { return channel_sets::get_active_set().channels; }

std::int64_t set_start_offset(std::int64_t first_trace, std::int64_t header_size,
                              std::int64_t set_number, const ChannelSets& sets) {
  std::int64_t offset = first_trace;
  for (const auto& [number, set] : sets) {
    if (number < 1 || number >= set_number) {
      continue;
    }
    const auto samples = samples_per_trace(set);
    if (!samples) {
      continue;
    }
    const std::int64_t trace = sat_add(header_size, sat_mul(SAMPLE_BYTES, *samples));
    offset = sat_add(offset, sat_mul(set.channels, trace));
  }
  return offset;
}

std::int64_t set_start_offset(std::int64_t first_trace, std::int64_t header_size,
                              std::int64_t set_number) {
  return set_start_offset(first_trace, header_size, set_number, channel_sets::get_all_sets());
}

FileGeometry file_geometry(const std::string& filepath, const segd_io::FileOpener& opener) {
  return file_geometry(filepath, channel_sets::get_channel_set_snapshot(), opener);
}

FileGeometry file_geometry(const std::string& filepath,
                           const channel_sets::ChannelSetSnapshot& sets,
                           const segd_io::FileOpener& opener) {
  try {
    auto f = opener(filepath);
    const std::int64_t first = first_trace_offset_from(*f);
    const std::int64_t header_size = trace_header_size_from(*f, first);
    const auto aim = aim_time_from(*f);
    return FileGeometry{first, header_size, aim, active_set_start_from(first, header_size, sets)};
  } catch (const std::exception&) {
    return FileGeometry{0, TRACE_HEADER_BYTES, std::nullopt, 0};
  }
}

std::int64_t get_first_trace_offset(const std::string& filepath,
                                    const segd_io::FileOpener& opener) {
  try {
    auto f = opener(filepath);
    return first_trace_offset_from(*f);
  } catch (const std::exception&) {
    return 0;
  }
}

std::int64_t get_file_trace_header_size(const std::string& filepath,
                                        const segd_io::FileOpener& opener) {
  const std::int64_t first = get_first_trace_offset(filepath, opener);
  try {
    auto f = opener(filepath);
    return trace_header_size_from(*f, first);
  } catch (const std::exception&) {
    return TRACE_HEADER_BYTES;
  }
}

std::int64_t get_active_set_start_offset(const std::string& filepath, std::int64_t header_size,
                                         const segd_io::FileOpener& opener) {
  const std::int64_t first = get_first_trace_offset(filepath, opener);
  return active_set_start_from(first, header_size, channel_sets::get_channel_set_snapshot());
}

std::optional<double> _get_aim_time_from_file(const std::string& filepath,
                                              const segd_io::FileOpener& opener) {
  try {
    auto f = opener(filepath);
    return aim_time_from(*f);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace qv::file_geometry
