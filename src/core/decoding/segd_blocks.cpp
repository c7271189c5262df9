// The gun controller's data blocks of the external header: the dispatch by
// block name and the decoders of G_FIRE, STRING, PHONES, PRESSR, MULTIP and
// SUBSRC rows. Every field is fixed-width ASCII read with _parse_field.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/common/pyfmt.h"
#include "core/decoding/file_geometry.h"
#include "core/decoding/segd_decoder.h"
#include "core/decoding/segd_text.h"

namespace qv::segd_decoder {

namespace {

using Bytes = std::span<const std::uint8_t>;
using segd_text::put;

std::string field_text(Bytes b, std::int64_t start, std::int64_t end) {
  return segd_text::ascii_field(b, start, end, true);
}

std::int64_t field_int(Bytes b, std::int64_t start, std::int64_t end) {
  return segd_text::parse_int_text(field_text(b, start, end)).value_or(0);
}

double field_float(Bytes b, std::int64_t start, std::int64_t end) {
  const std::string text = field_text(b, start, end);
  if (text.empty()) {
    return 0.0;
  }
  return pyfmt::parse_float(text).value_or(0.0);
}

// A flag is the integer 1 when the field reads exactly `letter`, else 0.
int field_flag(Bytes b, std::int64_t pos, char letter) {
  return field_text(b, pos, pos + 1) == std::string(1, letter) ? 1 : 0;
}

// The first `n` code points of a text.
std::string first_chars(const std::string& s, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (count == n) {
        return s.substr(0, i);
      }
      ++count;
    }
  }
  return s;
}

Json info_value(const Json& info, const char* key, const Json& fallback) {
  if (info.is_object()) {
    const auto it = info.find(key);
    if (it != info.end()) {
      return *it;
    }
  }
  return fallback;
}

// The line name shortened to its first four characters, as the gun rows show it.
std::string short_line_name(const Json& info) {
  const Json name = info_value(info, "line_name", "");
  return first_chars(name.is_string() ? name.get<std::string>() : name.dump(), 4);
}

// Calls `row` for every whole block of a run; the walk stops at the first
// block that the buffer does not hold whole.
template <typename RowFn>
Json walk_blocks(Bytes d, std::int64_t start, std::int64_t block_size, std::int64_t num_blocks,
                 RowFn row) {
  Json rows = Json::array();
  const auto held = static_cast<std::int64_t>(d.size());
  if (block_size <= 0 || start < 0) {
    return rows;
  }
  for (std::int64_t i = 0; i < num_blocks; ++i) {
    if (start > held || i > (held - start) / block_size) {
      break;
    }
    const std::int64_t block_start = start + i * block_size;
    if (block_size > held - block_start) {
      break;
    }
    rows.push_back(row(
        d.subspan(static_cast<std::size_t>(block_start), static_cast<std::size_t>(block_size))));
  }
  return rows;
}

enum class Kind { Int, Text, Flag };

struct GunField {
  const char* key;
  int start;
  int end;
  Kind kind;
  char letter;
};

constexpr GunField GUN_FIELDS[] = {
    {"GunNumber", 0, 3, Kind::Int, 0},
    {"StringNumber", 3, 5, Kind::Int, 0},
    {"ClusterNumber", 5, 7, Kind::Int, 0},
    {"GunOnCluster", 7, 8, Kind::Int, 0},
    {"Spare", 8, 9, Kind::Flag, 'S'},
    {"DetectionMode", 9, 11, Kind::Text, 0},
    {"VolumeCuIn", 11, 15, Kind::Int, 0},
    {"SequenceNumber", 15, 17, Kind::Int, 0},
    {"SubSourceNumber", 17, 19, Kind::Int, 0},
    {"AutoFireDetected", 19, 20, Kind::Flag, 'Y'},
    {"Triggered", 20, 21, Kind::Flag, 'Y'},
    {"GunAimPoint", 21, 27, Kind::Text, 0},
    {"SensorDelay", 27, 30, Kind::Int, 0},
    {"BeamSteerDelay", 30, 34, Kind::Int, 0},
    {"GunDelay", 34, 37, Kind::Int, 0},
    {"MeasuredGunFireTime", 37, 43, Kind::Int, 0},
    {"GunError", 43, 46, Kind::Int, 0},
    {"GunDepth", 46, 49, Kind::Int, 0},
    {"NominalDepth", 49, 52, Kind::Int, 0},
    {"DepthMeasurementStatus", 52, 53, Kind::Text, 0},
    {"GunDepthErrorStatus", 53, 54, Kind::Flag, 'E'},
    {"GunPressure", 54, 58, Kind::Int, 0},
    {"NominalPressure", 58, 62, Kind::Int, 0},
    {"PressureMeasurementStatus", 62, 63, Kind::Text, 0},
    {"PressureErrorStatus", 63, 64, Kind::Flag, 'E'},
};

const char* pressure_status_word(const std::string& letter) {
  if (letter == "V") return "Valid";
  if (letter == "K") return "Known Issue";
  if (letter == "D") return "Doubtful";
  return "Unknown";
}

bool all_digits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The hydrophone's serial number: its first six digits when the serial is all
// digits, its first five when only those are digits, else 0.
std::int64_t serial_number(const std::string& serial) {
  if (all_digits(serial)) {
    return *segd_text::parse_int_text(serial.substr(0, 6));
  }
  const std::string head = serial.substr(0, 5);
  if (all_digits(head)) {
    return *segd_text::parse_int_text(head);
  }
  return 0;
}

const char* subsource_mode(std::int64_t code) {
  switch (code) {
    case 1:
      return "fixed delay";
    case 2:
      return "random delay between limits";
    case 3:
      return "walking (incremental)";
    default:
      return "unknown";
  }
}

const char* subsource_distribution(std::int64_t code) {
  switch (code) {
    case 1:
      return "equal probability across range";
    case 2:
      return "reserved";
    default:
      return "unknown";
  }
}

std::string hex_of(Bytes b) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(b.size() * 2);
  for (const auto byte : b) {
    out.push_back(DIGITS[byte >> 4]);
    out.push_back(DIGITS[byte & 15]);
  }
  return out;
}

}  // namespace

Json SEGDCompleteDecoder::_parse_field(std::span<const std::uint8_t> block, std::int64_t start,
                                       std::int64_t end, FieldType dtype, bool strip) {
  const std::string text = segd_text::ascii_field(block, start, end, strip);
  if (dtype == FieldType::Text) {
    return text;
  }
  if (text.empty()) {
    return 0;
  }
  if (dtype == FieldType::Integer) {
    const auto v = segd_text::parse_int_text(text);
    return v ? Json(*v) : Json(0);
  }
  const auto f = pyfmt::parse_float(text);
  return f ? Json(*f) : Json(0);
}

// ---- dispatch ---------------------------------------------------------------------

Json SEGDCompleteDecoder::_decode_data_blocks(std::int64_t external_start, const Json& ext_info,
                                              std::int64_t file_number) const {
  Json blocks = Json::object();
  if (!ext_info.is_object() || ext_info.contains("error") || !ext_info.contains("descriptors") ||
      !ext_info["descriptors"].is_object()) {
    return blocks;
  }
  Json general_info = Json::object();
  if (ext_info.contains("general_info") && ext_info["general_info"].is_object()) {
    general_info = ext_info["general_info"];
  }
  general_info["File Number"] = file_number;

  using Decoder =
      Json (SEGDCompleteDecoder::*)(std::int64_t, std::int64_t, std::int64_t, const Json&) const;
  struct Entry {
    const char* name;
    Decoder decoder;
  };
  static constexpr Entry DISPATCH[] = {
      {"G_FIRE", &SEGDCompleteDecoder::_decode_gun_blocks},
      {"STRING", &SEGDCompleteDecoder::_decode_string_blocks},
      {"PHONES", &SEGDCompleteDecoder::_decode_phone_blocks},
      {"PRESSR", &SEGDCompleteDecoder::_decode_pressure_blocks},
      {"MULTIP", &SEGDCompleteDecoder::_decode_multipoint_blocks},
      {"SUBSRC", &SEGDCompleteDecoder::_decode_subsource_blocks},
  };

  const auto held = static_cast<std::int64_t>(bytes().size());
  for (const auto& item : ext_info["descriptors"].items()) {
    const std::string& name = item.key();
    const Json& desc = item.value();
    try {
      const auto block_size = segd_text::json_int(desc, "block_size");
      const auto num_blocks = segd_text::json_int(desc, "num_blocks");
      const auto first_offset = segd_text::json_int(desc, "first_offset");
      if (!block_size || !num_blocks || !first_offset) {
        throw segd_text::DecodeFailure("descriptor lacks its block size, count or offset");
      }
      if (*block_size <= 0 || *num_blocks <= 0) {
        continue;
      }
      const auto* entry = std::find_if(std::begin(DISPATCH), std::end(DISPATCH),
                                       [&](const Entry& e) { return name == e.name; });
      if (entry == std::end(DISPATCH)) {
        continue;
      }
      const std::int64_t start = external_start + *first_offset;
      blocks[pyfmt::lower(name)] =
          (this->*(entry->decoder))(start, *block_size, *num_blocks, general_info);

      // Blocks the file does not hold whole are not silently dropped: the
      // record says how many of the announced blocks were there. (Multi-point
      // entries follow their own size and count, not the descriptor's.)
      const std::int64_t room = start >= 0 && start < held ? held - start : 0;
      const std::int64_t whole = std::min(*num_blocks, room / *block_size);
      if (whole < *num_blocks && std::string_view(entry->name) != "MULTIP") {
        blocks[name + "_error"] =
            fmt::format("Data blocks run past the end of the file: {} announced, {} complete",
                        *num_blocks, whole);
      }
    } catch (const std::exception& e) {
      blocks[name + "_error"] = e.what();
    }
  }
  return blocks;
}

// ---- G_FIRE -------------------------------------------------------------------------

Json SEGDCompleteDecoder::_decode_gun_blocks(std::int64_t start, std::int64_t block_size,
                                             std::int64_t num_blocks,
                                             const Json& general_info) const {
  const Json shot_point = info_value(general_info, "shot_point_number", 0);
  const std::string line = short_line_name(general_info);
  const Json ffid = info_value(general_info, "File Number", 0);
  const Json nav_mask = info_value(general_info, "active_string_mask", "");
  const Json volume_fired = info_value(general_info, "volume_fired", "");
  const Json guns_fired = info_value(general_info, "guns_fired", 0);
  return walk_blocks(bytes(), start, block_size, num_blocks, [&](Bytes b) {
    Json row = Json::object();
    for (const auto& f : GUN_FIELDS) {
      switch (f.kind) {
        case Kind::Int:
          row[f.key] = field_int(b, f.start, f.end);
          break;
        case Kind::Text:
          row[f.key] = field_text(b, f.start, f.end);
          break;
        case Kind::Flag:
          row[f.key] = field_flag(b, f.start, f.letter);
          break;
      }
    }
    put(row, "ShotPoint", shot_point);
    put(row, "LineName", line);
    put(row, "FFID", ffid);
    put(row, "NavMask", nav_mask);
    put(row, "Volume_Fired", volume_fired);
    put(row, "Total_fired_guns", guns_fired);
    return row;
  });
}

// ---- STRING, PHONES, PRESSR -------------------------------------------------------------

Json SEGDCompleteDecoder::_decode_string_blocks(std::int64_t start, std::int64_t block_size,
                                                std::int64_t num_blocks,
                                                const Json& general_info) const {
  const Json shot_point = info_value(general_info, "shot_point_number", 0);
  const Json line = info_value(general_info, "line_name", "");
  const Json ffid = info_value(general_info, "File Number", 0);
  const Json nav_mask = info_value(general_info, "active_string_mask", "");
  const Json low = info_value(general_info, "low_pressure_limit", "");
  const Json high = info_value(general_info, "high_pressure_limit", "");
  return walk_blocks(bytes(), start, block_size, num_blocks, [&](Bytes b) {
    Json row = Json::object();
    put(row, "StringNumber", field_int(b, 0, 2));
    put(row, "PressurePSI", field_int(b, 2, 6));
    put(row, "PressureStatus", field_text(b, 6, 7));
    put(row, "ShotPoint", shot_point);
    put(row, "LineName", line);
    put(row, "FFID", ffid);
    put(row, "NavMask", nav_mask);
    put(row, "LowPressure", low);
    put(row, "HighPressure", high);
    return row;
  });
}

Json SEGDCompleteDecoder::_decode_phone_blocks(std::int64_t start, std::int64_t block_size,
                                               std::int64_t num_blocks,
                                               const Json& general_info) const {
  const Json shot_point = info_value(general_info, "shot_point_number", 0);
  const Json ffid = info_value(general_info, "File Number", 0);
  return walk_blocks(bytes(), start, block_size, num_blocks, [&](Bytes b) {
    Json row = Json::object();
    put(row, "PhoneNumber", field_int(b, 0, 3));
    put(row, "Sensitivity", field_int(b, 3, 8));
    put(row, "Temperature", field_int(b, 8, 12));
    put(row, "CompensatedCap", field_int(b, 12, 16));
    put(row, "EffectiveVBar", field_text(b, 16, 20));
    const std::string serial = field_text(b, 20, 30);
    put(row, "SerialData", serial);
    put(row, "SerialNumber", serial_number(serial));
    put(row, "Flag", field_text(b, 30, 31));
    put(row, "NominalCapacitance", field_int(b, 31, 35));
    put(row, "NominalVBar", field_int(b, 35, 39));
    put(row, "CalibrationTemperature", field_text(b, 39, 43));
    put(row, "Status", field_text(b, 43, 44));
    put(row, "ShotPoint", shot_point);
    put(row, "FFID", ffid);
    return row;
  });
}

Json SEGDCompleteDecoder::_decode_pressure_blocks(std::int64_t start, std::int64_t block_size,
                                                  std::int64_t num_blocks,
                                                  const Json& general_info) const {
  const Json shot_point = info_value(general_info, "shot_point_number", 0);
  const std::string line = short_line_name(general_info);
  const Json ffid = info_value(general_info, "File Number", 0);
  return walk_blocks(bytes(), start, block_size, num_blocks, [&](Bytes b) {
    Json row = Json::object();
    put(row, "TransducerNumber", field_int(b, 0, 3));
    put(row, "StringNumber", field_int(b, 3, 5));
    put(row, "ClusterNumber", field_int(b, 5, 7));
    put(row, "GunIndex", field_int(b, 7, 10));
    put(row, "InlineOffset", field_float(b, 10, 14) / 10.0);
    put(row, "PressurePSI", field_int(b, 14, 18));
    const std::string letter = field_text(b, 18, 19);
    put(row, "PressureStatus", pressure_status_word(letter));
    put(row, "StatusCode", letter);
    put(row, "ShotPoint", shot_point);
    put(row, "LineName", line);
    put(row, "FFID", ffid);
    return row;
  });
}

// ---- MULTIP, SUBSRC ------------------------------------------------------------------

Json SEGDCompleteDecoder::_decode_multipoint_blocks(std::int64_t start, std::int64_t /*block_size*/,
                                                    std::int64_t num_blocks,
                                                    const Json& general_info) const {
  // Gun numbers are mapped onto the channels of the active set.
  const std::int64_t channels = file_geometry::active_set_channel_count();
  if (channels <= 0) {
    return Json::array({Json{{"error", "No active channel set configured"}}});
  }
  const auto d = bytes();
  const auto held = static_cast<std::int64_t>(d.size());
  if (start < 0 || start > held || held - start < 12) {
    return Json::array({Json{{"error", "Incomplete Multi-Point parameter block"}}});
  }

  Json rows = Json::array();
  std::vector<double> programmed;
  std::vector<double> actual;
  std::vector<double> jitter;
  std::int64_t triggered = 0;
  try {
    const auto params = d.subspan(static_cast<std::size_t>(start), 12);
    const std::int64_t sequence = field_int(params, 0, 2);
    const std::string mode_code = field_text(params, 2, 3);
    const std::string mode = mode_code == "G"   ? "Per Gun"
                             : mode_code == "C" ? "Per Cluster"
                                                : mode_code;
    const double max_jitter = field_float(params, 3, 7) / 10.0;
    const std::int64_t num_guns = field_int(params, 7, 10);
    const std::int64_t entry_size = field_int(params, 10, 12);

    const Json shot_point = info_value(general_info, "shot_point_number", 0);
    const std::string line = short_line_name(general_info);
    const Json ffid = info_value(general_info, "File Number", 0);
    const Json nav_mask = info_value(general_info, "active_string_mask", "");

    const std::int64_t count = std::min(num_blocks, num_guns);
    for (std::int64_t i = 0; i < count; ++i) {
      Bytes entry;
      if (entry_size > 0) {
        // Entries are read only as far as the buffer reaches.
        const std::int64_t first = start + 12;
        if (first > held || i > (held - first) / entry_size) {
          break;
        }
        const std::int64_t entry_start = first + i * entry_size;
        if (entry_size > held - entry_start) {
          break;
        }
        entry =
            d.subspan(static_cast<std::size_t>(entry_start), static_cast<std::size_t>(entry_size));
      }
      const std::int64_t gun = field_int(entry, 0, 3);
      const double prog = field_float(entry, 3, 10) / 10.0;
      const double act = field_float(entry, 10, 17) / 10.0;
      const double jit = std::abs(prog - act);
      const std::int64_t channel =
          gun <= channels
              ? gun
              : pyfmt::pymod(static_cast<long long>(gun - 1), static_cast<long long>(channels)) + 1;
      const bool is_triggered = act > 0;
      std::string raw = entry.size() > 15 ? hex_of(entry.first(15)) + "..." : hex_of(entry);

      Json row = Json::object();
      put(row, "SequenceNumber", sequence);
      put(row, "SpecificationMode", mode);
      put(row, "SpecificationModeCode", mode_code);
      put(row, "MaxRandomJitter", max_jitter);
      put(row, "NumberOfGuns", num_guns);
      put(row, "EntrySize", entry_size);
      put(row, "ActiveChannels", channels);
      put(row, "ShotPoint", shot_point);
      put(row, "LineName", line);
      put(row, "FFID", ffid);
      put(row, "NavMask", nav_mask);
      put(row, "GunNumber", gun);
      put(row, "ChannelNumber", channel);
      put(row, "ProgrammedOffset", prog);
      put(row, "ActualOffset", act);
      put(row, "JitterApplied", jit);
      put(row, "IsTriggered", is_triggered);
      put(row, "DelayMs", act);
      put(row, "RawEntry", std::move(raw));
      rows.push_back(std::move(row));
      programmed.push_back(prog);
      actual.push_back(act);
      jitter.push_back(jit);
      triggered += is_triggered ? 1 : 0;
    }
  } catch (const std::exception& e) {
    rows.push_back(Json{{"error", std::string("Multi-point decode error: ") + e.what()}});
    return rows;
  }

  if (!rows.empty()) {
    const auto total = static_cast<std::int64_t>(rows.size());
    const auto mean = [](const std::vector<double>& v) {
      double sum = 0.0;
      for (const double x : v) {
        sum += x;
      }
      return sum / static_cast<double>(v.size());
    };
    Json summary = Json::object();
    put(summary, "_is_summary", true);
    put(summary, "Summary_TotalGuns", total);
    put(summary, "Summary_Triggered", triggered);
    summary["Summary_WithJitter"] =
        std::count_if(jitter.begin(), jitter.end(), [](double j) { return j > 0.1; });
    summary["Summary_TriggerRate"] =
        pyfmt::format_fixed(static_cast<double>(triggered) / static_cast<double>(total) * 100.0,
                            1) +
        "%";
    put(summary, "Summary_AvgProgrammed", pyfmt::format_fixed(mean(programmed), 2) + " ms");
    put(summary, "Summary_AvgActual", pyfmt::format_fixed(mean(actual), 2) + " ms");
    put(summary, "Summary_AvgJitter", pyfmt::format_fixed(mean(jitter), 2) + " ms");
    put(summary, "Summary_MaxJitter",
        pyfmt::format_fixed(*std::max_element(jitter.begin(), jitter.end()), 2) + " ms");
    rows.insert(rows.begin(), std::move(summary));
  }
  return rows;
}

Json SEGDCompleteDecoder::_decode_subsource_blocks(std::int64_t start, std::int64_t block_size,
                                                   std::int64_t num_blocks,
                                                   const Json& general_info) const {
  const Json shot_point = info_value(general_info, "shot_point_number", 0);
  const std::string line = short_line_name(general_info);
  const Json ffid = info_value(general_info, "File Number", 0);
  return walk_blocks(bytes(), start, block_size, num_blocks, [&](Bytes b) {
    Json row = Json::object();
    put(row, "SubSourceNumber", field_int(b, 0, 2));
    const std::int64_t mode = field_int(b, 2, 3);
    put(row, "Mode", subsource_mode(mode));
    put(row, "ModeCode", mode);
    const std::int64_t distribution = field_int(b, 3, 4);
    put(row, "DistributionType", subsource_distribution(distribution));
    put(row, "DistributionCode", distribution);
    put(row, "LowerLimit", field_float(b, 4, 10) / 10.0);
    put(row, "UpperLimit", field_float(b, 10, 16) / 10.0);
    put(row, "NominalDepth", field_float(b, 16, 19) / 10.0);
    const double offset = field_float(b, 19, 25);
    put(row, "ActualOffset", offset / 10.0);
    put(row, "ShouldFire", offset != 0.0);
    put(row, "ShotPoint", shot_point);
    put(row, "LineName", line);
    put(row, "FFID", ffid);
    return row;
  });
}

}  // namespace qv::segd_decoder
