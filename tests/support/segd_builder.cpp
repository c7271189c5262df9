#include "segd_builder.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace qv::testsupport {

namespace {

constexpr std::int64_t BLOCK = 32;
constexpr std::int64_t EXT_FIXED = 154;
constexpr std::int64_t DESCRIPTOR = 20;

// Right-aligned, zero-padded decimal of exactly `width` characters.
std::string num(long long v, int width) {
  std::string s =
      v < 0 ? "-" + fmt::format("{:0{}d}", -v, width - 1) : fmt::format("{:0{}d}", v, width);
  if (static_cast<int>(s.size()) > width) {
    throw std::invalid_argument(fmt::format("{} does not fit in {} characters", v, width));
  }
  return s;
}

// Left-aligned text blank-padded (or cut) to `width` characters.
std::string text(std::string_view s, std::size_t width) {
  std::string out(s.substr(0, std::min(width, s.size())));
  out.resize(width, ' ');
  return out;
}

std::uint8_t bcd(int two_digits) {
  return static_cast<std::uint8_t>(((two_digits / 10) % 10) << 4 | (two_digits % 10));
}

void put_be16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
}

// A count byte of general header block 1: the value itself up to 9 (where BCD
// and binary agree), else 0xFF with the value in block 2.
void put_count(std::vector<std::uint8_t>& gh, std::size_t byte1, std::size_t block2_field,
               int value) {
  if (value <= 9) {
    gh[byte1] = static_cast<std::uint8_t>(value);
  } else {
    gh[byte1] = 0xFF;
    put_be16(gh, BLOCK + block2_field, static_cast<std::uint32_t>(value));
  }
}

std::vector<std::uint8_t> general_header(const GeneralHeaderSpec& g, int channel_sets,
                                         int external_blocks, int extended_blocks) {
  std::vector<std::uint8_t> gh(static_cast<std::size_t>(BLOCK * (1 + g.additional_gh_blocks)), 0);
  gh[0] = bcd(g.file_number / 100);
  gh[1] = bcd(g.file_number % 100);
  gh[2] = bcd(g.format_code / 100);
  gh[3] = bcd(g.format_code % 100);
  std::uint64_t k = g.general_constants;
  for (int i = 9; i >= 4; --i) {
    gh[static_cast<std::size_t>(i)] = bcd(static_cast<int>(k % 100));
    k /= 100;
  }
  gh[10] = bcd(g.year);
  gh[11] =
      static_cast<std::uint8_t>((g.additional_gh_blocks & 15) << 4 | (g.julian_day / 100) % 10);
  gh[12] = bcd(g.julian_day % 100);
  gh[13] = bcd(g.hour);
  gh[14] = bcd(g.minute);
  gh[15] = bcd(g.second);
  gh[16] = static_cast<std::uint8_t>(g.manufacturer);
  gh[22] = static_cast<std::uint8_t>(g.base_scan_interval);
  gh[23] = static_cast<std::uint8_t>((g.polarity & 15) << 4);
  if (g.record_length_tenths) {
    const int r = *g.record_length_tenths;
    gh[25] = static_cast<std::uint8_t>((g.record_type & 15) << 4 | (r / 100) % 10);
    gh[26] = bcd(r % 100);
  } else {
    gh[25] = static_cast<std::uint8_t>((g.record_type & 15) << 4 | 0x0F);
    gh[26] = 0xFF;
  }
  gh[27] = 1;  // one scan type
  gh[29] = 0;  // no skew blocks
  put_count(gh, 28, 3, channel_sets);
  put_count(gh, 30, 5, extended_blocks);
  put_count(gh, 31, 7, external_blocks);
  if (g.additional_gh_blocks >= 1) {
    put_be16(gh, BLOCK + 10, static_cast<std::uint32_t>(g.segd_revision));
    gh[BLOCK + 18] = 2;  // general header block number
  }
  return gh;
}

std::vector<std::uint8_t> channel_set_descriptor(const ChannelSetSpec& cs, double record_ms) {
  std::vector<std::uint8_t> d(BLOCK, 0);
  d[0] = 1;  // scan type
  d[1] = bcd(cs.set_number);
  put_be16(d, 2, 0);  // start time, 2 ms units
  put_be16(d, 4, static_cast<std::uint32_t>(std::max(0.0, record_ms) / 2));  // end time
  d[8] = bcd(cs.channels / 100);
  d[9] = bcd(cs.channels % 100);
  d[10] = static_cast<std::uint8_t>((cs.channel_type & 15) << 4);
  return d;
}

std::vector<std::uint8_t> trace_header(int file_number, int set_number, int channel, int extensions,
                                       std::int64_t samples) {
  std::vector<std::uint8_t> h(static_cast<std::size_t>(20 + 32 * extensions), 0);
  if (extensions >= 1) {
    // Trace header extension 1, bytes 7-9: samples per trace (SEG-D rev 2).
    h[27] = static_cast<std::uint8_t>(samples >> 16);
    h[28] = static_cast<std::uint8_t>(samples >> 8);
    h[29] = static_cast<std::uint8_t>(samples);
  }
  h[0] = bcd(file_number / 100);
  h[1] = bcd(file_number % 100);
  h[2] = 1;
  h[3] = bcd(set_number);
  h[4] = bcd(channel / 100);
  h[5] = bcd(channel % 100);
  h[9] = static_cast<std::uint8_t>(extensions);
  put_be16(h, 15, static_cast<std::uint32_t>(set_number));  // extended channel set number
  return h;
}

std::string external_fixed(const ExternalHeaderSpec& e, std::int64_t total_bytes,
                           std::size_t descriptors) {
  std::string s;
  s += text(e.format_identifier, 6);
  s += text(e.version_code, 1);
  s += num(std::min<std::int64_t>(total_bytes, 99999), 5);  // five digits at most
  s += text(e.offset_to_descriptors, 5);
  s += text(e.line_name, 16);
  s += text(e.shot_point_number, 10);
  s += text(e.active_string_mask, 4);
  s += text(e.trigger_mode, 1);
  s += text(e.fire_time_mode, 1);
  s += text(e.nominal_fire_time, 4);
  s += text(e.array_fire_mode, 1);
  s += text(e.number_of_sub_sources, 2);
  s += text(e.sequence_number, 2);
  s += text(e.shot_aim_point_time, 24);
  s += text(e.current_source_number, 2);
  s += text(e.number_of_installed_sub_arrays, 2);
  s += text(e.total_guns, 3);
  s += text(e.guns_fired, 3);
  s += text(e.guns_with_fire_errors, 3);
  s += text(e.guns_with_auto_fire_reports, 3);
  s += text(e.guns_miss_fired, 3);
  s += text(e.total_error_spread, 3);
  s += text(e.volume_fired, 5);
  s += text(e.ideal_volume, 5);
  s += text(e.absolute_error, 5);
  s += text(e.standard_deviation_from_aim_point, 5);
  s += text(e.manifold_pressure, 4);
  s += text(e.manifold_pressure_reading_status, 1);
  s += text(e.atmospheric_pressure, 6);
  s += text(e.atmospheric_reading_status, 1);
  s += text(e.gun_error_limit, 2);
  s += text(e.shallow_depth_tolerance, 2);
  s += text(e.deep_depth_tolerance, 2);
  s += text(e.low_pressure_limit, 4);
  s += text(e.high_pressure_limit, 4);
  s += e.descriptor_count_field ? text(*e.descriptor_count_field, 2)
                                : num(static_cast<long long>(descriptors), 2);
  s += text(e.size_in_bytes, 2);
  if (s.size() != static_cast<std::size_t>(EXT_FIXED)) {
    throw std::logic_error("external header fixed part is not 154 characters");
  }
  return s;
}

std::int64_t block_size_of(const DataBlockSpec& b) {
  if (b.block_size > 0) {
    return b.block_size;
  }
  std::int64_t longest = 0;
  for (const auto& blk : b.blocks) {
    longest = std::max<std::int64_t>(longest, static_cast<std::int64_t>(blk.size()));
  }
  return longest;
}

}  // namespace

// ---- block rows ----------------------------------------------------------------------

std::string gun_fire_block(const GunFireSpec& g) {
  std::string s;
  s += num(g.gun_number, 3);
  s += num(g.string_number, 2);
  s += num(g.cluster_number, 2);
  s += num(g.gun_on_cluster, 1);
  s += g.spare ? "S" : " ";
  s += text(g.detection_mode, 2);
  s += num(g.volume_cuin, 4);
  s += num(g.sequence_number, 2);
  s += num(g.sub_source_number, 2);
  s += g.auto_fire_detected ? "Y" : "N";
  s += g.triggered ? "Y" : "N";
  s += text(std::string(6 - std::min<std::size_t>(6, g.aim_point.size()), ' ') + g.aim_point, 6);
  s += num(g.sensor_delay, 3);
  s += num(g.beam_steer_delay, 4);
  s += num(g.gun_delay, 3);
  s += num(g.measured_fire_time, 6);
  s += num(g.gun_error, 3);
  s += num(g.gun_depth, 3);
  s += num(g.nominal_depth, 3);
  s += g.depth_status;
  s += g.depth_error ? "E" : " ";
  s += num(g.gun_pressure, 4);
  s += num(g.nominal_pressure, 4);
  s += g.pressure_status;
  s += g.pressure_error ? "E" : " ";
  return s;
}

std::vector<GunFireSpec> default_guns(int count) {
  std::vector<GunFireSpec> guns;
  for (int i = 1; i <= count; ++i) {
    GunFireSpec g;
    g.gun_number = i;
    g.string_number = (i - 1) / 8 % 99 + 1;
    g.cluster_number = (i - 1) % 8 / 2 + 1;
    g.gun_on_cluster = (i - 1) % 2 + 1;
    g.volume_cuin = 100 + 10 * (i % 5);
    g.measured_fire_time = 500 + i % 4;
    g.gun_error = i % 4;
    g.gun_depth = 58 + i % 5;
    g.gun_pressure = 1990 + i;
    guns.push_back(g);
  }
  return guns;
}

std::string string_block(int string_number, int pressure_psi, char status) {
  return num(string_number, 2) + num(pressure_psi, 4) + std::string(1, status) + " ";
}

std::string phone_block(const PhoneSpec& p) {
  std::string s;
  s += num(p.phone_number, 3);
  s += num(p.sensitivity, 5);
  s += num(p.temperature, 4);
  s += num(p.compensated_cap, 4);
  s += text(p.effective_vbar, 4);
  s += text(p.serial_data, 10);
  s += p.flag;
  s += num(p.nominal_capacitance, 4);
  s += num(p.nominal_vbar, 4);
  s += text(p.calibration_temperature, 4);
  s += p.status;
  return s;
}

std::string pressure_block(const PressureSpec& p) {
  std::string s;
  s += num(p.transducer_number, 3);
  s += num(p.string_number, 2);
  s += num(p.cluster_number, 2);
  s += num(p.gun_index, 3);
  s += text(p.inline_offset, 4);
  s += num(p.pressure_psi, 4);
  s += p.status;
  return s;
}

std::string multipoint_block(int sequence, char mode, int max_jitter_tenths, int number_of_guns,
                             int entry_size, const std::vector<MultiPointEntry>& entries) {
  std::string s = num(sequence, 2) + std::string(1, mode) + num(max_jitter_tenths, 4) +
                  num(number_of_guns, 3) + num(entry_size, 2);
  for (const auto& e : entries) {
    std::string entry =
        num(e.gun_number, 3) + num(e.programmed_tenths, 7) + num(e.actual_tenths, 7);
    entry.resize(static_cast<std::size_t>(std::max(0, entry_size)), ' ');
    s += entry;
  }
  return s;
}

std::string subsource_block(const SubSourceSpec& s) {
  return num(s.sub_source_number, 2) + num(s.mode, 1) + num(s.distribution, 1) +
         num(s.lower_tenths, 6) + num(s.upper_tenths, 6) + num(s.nominal_depth_tenths, 3) +
         num(s.actual_offset_tenths, 6);
}

// ---- channel sets and samples ----------------------------------------------------------

std::int64_t ChannelSetSpec::samples() const {
  if (channels <= 0 || dt_ms <= 0.0) {
    return 0;
  }
  return static_cast<std::int64_t>(record_ms / dt_ms);
}

float default_sample_value(int set_number, int channel, std::int64_t sample) {
  return static_cast<float>(set_number * 1000000 + channel * 1000 +
                            static_cast<int>(sample % 1000));
}

std::vector<ChannelSetSpec> SegdSpec::default_channel_sets() {
  return {{1, 78, 99.2, 0.1, 9},
          {2, 90, 512.0, 0.1, 9},
          {3, 1, 512.0, 0.1, 9},
          {4, 90, 10240.0, 0.5, 9}};
}

SegdSpec SegdSpec::shot(int guns) {
  SegdSpec spec;
  DataBlockSpec g_fire;
  g_fire.name = "G_FIRE";
  for (const auto& gun : default_guns(guns)) {
    g_fire.blocks.push_back(gun_fire_block(gun));
  }
  spec.external.blocks.push_back(std::move(g_fire));
  spec.external.total_guns = num(guns, 3);
  spec.external.guns_fired = num(guns, 3);
  return spec;
}

std::int64_t SegdLayout::sample_offset(int set, int channel) const {
  return set_starts.at(set) + (channel - 1) * trace_bytes.at(set) + trace_header_size;
}

// ---- the file -----------------------------------------------------------------------

SegdFile build_segd(const SegdSpec& spec) {
  SegdFile file;
  SegdLayout& layout = file.layout;

  std::vector<ChannelSetSpec> sets = spec.channel_sets;
  std::stable_sort(sets.begin(), sets.end(), [](const ChannelSetSpec& a, const ChannelSetSpec& b) {
    return a.set_number < b.set_number;
  });

  // External header: fixed part, descriptors, then the runs of blocks.
  std::string external;
  if (spec.with_external) {
    const auto& e = spec.external;
    std::string descriptors;
    std::string runs;
    std::int64_t next = EXT_FIXED + DESCRIPTOR * static_cast<std::int64_t>(e.blocks.size());
    std::vector<std::int64_t> offsets;
    for (const auto& b : e.blocks) {
      const std::int64_t size = block_size_of(b);
      descriptors += text(b.name, 6);
      descriptors += text(b.format_rev, 1);
      descriptors += b.block_size_field ? text(*b.block_size_field, 5) : num(size, 5);
      descriptors += b.num_blocks_field ? text(*b.num_blocks_field, 3)
                                        : num(static_cast<long long>(b.blocks.size()), 3);
      descriptors += b.first_offset_field ? text(*b.first_offset_field, 5) : num(next, 5);
      offsets.push_back(next);
      for (const auto& blk : b.blocks) {
        runs += text(blk, static_cast<std::size_t>(size));
      }
      next += size * static_cast<std::int64_t>(b.blocks.size());
    }
    const std::int64_t total = next;
    external = external_fixed(e, total, e.blocks.size()) + descriptors + runs;
    for (std::size_t i = 0; i < e.blocks.size(); ++i) {
      layout.block_starts[e.blocks[i].name] = offsets[i];  // made absolute below
    }
  }
  const int external_blocks =
      spec.external_header_blocks
          ? *spec.external_header_blocks
          : static_cast<int>((static_cast<std::int64_t>(external.size()) + BLOCK - 1) / BLOCK);
  external.resize(static_cast<std::size_t>(BLOCK * external_blocks), ' ');

  const int descriptor_count = static_cast<int>(sets.size());
  auto& out = file.bytes;
  out = general_header(spec.general, descriptor_count, external_blocks,
                       spec.general.extended_header_blocks);
  for (const auto& cs : sets) {
    const auto d = channel_set_descriptor(cs, cs.record_ms);
    out.insert(out.end(), d.begin(), d.end());
  }
  out.resize(out.size() + static_cast<std::size_t>(BLOCK * spec.general.extended_header_blocks), 0);
  layout.external_start = static_cast<std::int64_t>(out.size());
  layout.external_length = BLOCK * external_blocks;
  out.insert(out.end(), external.begin(), external.end());
  for (auto& [name, offset] : layout.block_starts) {
    offset += layout.external_start;
  }
  layout.first_trace = static_cast<std::int64_t>(out.size());
  layout.trace_header_size = 20 + 32 * spec.trace_header_extensions;

  std::int64_t position = layout.first_trace;
  for (const auto& cs : sets) {
    const std::int64_t samples = cs.samples();
    layout.set_starts[cs.set_number] = position;
    layout.trace_bytes[cs.set_number] = layout.trace_header_size + 4 * samples;
    if (cs.channels <= 0) {
      continue;
    }
    position += cs.channels * layout.trace_bytes[cs.set_number];
    if (!spec.write_traces) {
      continue;
    }
    for (int ch = 1; ch <= cs.channels; ++ch) {
      const auto h = trace_header(spec.general.file_number, cs.set_number, ch,
                                  spec.trace_header_extensions, samples);
      out.insert(out.end(), h.begin(), h.end());
      const std::size_t at = out.size();
      out.resize(at + static_cast<std::size_t>(4 * samples));
      for (std::int64_t k = 0; k < samples; ++k) {
        const auto bits = std::bit_cast<std::uint32_t>(spec.sample_value(cs.set_number, ch, k));
        std::uint8_t* p = out.data() + at + 4 * k;
        p[0] = static_cast<std::uint8_t>(bits >> 24);
        p[1] = static_cast<std::uint8_t>(bits >> 16);
        p[2] = static_cast<std::uint8_t>(bits >> 8);
        p[3] = static_cast<std::uint8_t>(bits);
      }
    }
  }
  return file;
}

// ---- mutators --------------------------------------------------------------------------

SegdFile& SegdFile::truncate(std::size_t size) {
  bytes.resize(std::min(size, bytes.size()));
  return *this;
}

SegdFile& SegdFile::patch(std::int64_t offset, std::span<const std::uint8_t> data) {
  if (offset < 0 || static_cast<std::size_t>(offset) + data.size() > bytes.size()) {
    throw std::out_of_range("patch outside the file");
  }
  std::copy(data.begin(), data.end(), bytes.begin() + offset);
  return *this;
}

SegdFile& SegdFile::patch_byte(std::int64_t offset, std::uint8_t value) {
  return patch(offset, std::span<const std::uint8_t>(&value, 1));
}

SegdFile& SegdFile::patch_text(std::int64_t offset, std::string_view t) {
  return patch(offset, std::span<const std::uint8_t>(
                           reinterpret_cast<const std::uint8_t*>(t.data()), t.size()));
}

SegdFile& SegdFile::blank(std::int64_t offset, std::int64_t length, char fill) {
  return patch_text(offset, std::string(static_cast<std::size_t>(length), fill));
}

SegdFile& SegdFile::set_descriptor_count_text(std::string_view two_chars) {
  return patch_text(layout.external_start + 150, text(two_chars, 2));
}

void SegdFile::write(const std::string& path) const {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!f) {
    throw std::runtime_error("cannot write " + path);
  }
}

}  // namespace qv::testsupport
