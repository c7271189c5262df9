// The decoder frame and the header sections: general header, channel-set
// descriptors, external header and trace headers. The data-block decoders of
// the external header are in segd_blocks.cpp.
#include "core/decoding/segd_decoder.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>

#include "core/common/pyfmt.h"
#include "core/common/timefmt.h"
#include "core/decoding/file_geometry.h"
#include "core/decoding/segd_text.h"

namespace qv::segd_decoder {

using segd_text::DecodeFailure;
using segd_text::put;

int bcd_to_int(int b) { return ((b >> 4) & 15) * 10 + (b & 15); }

int bcd2_to_int(int b1, int b2) {
  return ((b1 >> 4) & 15) * 1000 + (b1 & 15) * 100 + ((b2 >> 4) & 15) * 10 + (b2 & 15);
}

namespace {

constexpr std::int64_t BLOCK = 32;  // bytes per SEG-D header block
constexpr std::int64_t TRACE_HEADER_LEN = 20;
constexpr std::int64_t MAX_TRACE_HEADERS = 10;

const char* record_type_name(int code) {
  switch (code) {
    case 8:
      return "Normal record";
    case 2:
      return "Test record";
    case 4:
      return "Parallel channel test";
    case 6:
      return "Direct channel test";
    case 1:
      return "Other";
    default:
      return "Unknown";
  }
}

const char* channel_type_name(int code) {
  switch (code) {
    case 0:
      return "Unused";
    case 1:
      return "Seis";
    case 2:
      return "Time Break";
    case 3:
      return "Up Hole";
    case 4:
      return "Water Break";
    case 5:
      return "Time Counter";
    case 6:
      return "External Data";
    case 7:
      return "Other";
    case 8:
      return "Signature (Unfiltered)";
    case 9:
      return "Signature (Filtered)";
    case 12:
      return "Auxiliary Data Trailer";
    default:
      return "Unknown";
  }
}

// Lower-case hex text of bytes [a, b) of `d`, clipped to what `d` holds.
std::string hex_text(std::span<const std::uint8_t> d, std::size_t a, std::size_t b) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = a; i < b && i < d.size(); ++i) {
    out.push_back(DIGITS[d[i] >> 4]);
    out.push_back(DIGITS[d[i] & 15]);
  }
  return out;
}

// The recorder writes some BCD fields whose hex text is read as a decimal
// number; a nibble above 9 makes the whole general header unreadable.
std::int64_t hex_as_decimal(std::span<const std::uint8_t> d, std::size_t a, std::size_t b) {
  const std::string text = hex_text(d, a, b);
  const auto value = segd_text::parse_int_text(text);
  if (!value) {
    throw DecodeFailure(segd_text::invalid_int_message(text));
  }
  return *value;
}

// Unsigned big-endian value of the bytes [a, b) that `d` holds (0 when none).
std::int64_t be_partial(std::span<const std::uint8_t> d, std::size_t a, std::size_t b) {
  std::int64_t v = 0;
  for (std::size_t i = a; i < b && i < d.size(); ++i) {
    v = (v << 8) | d[i];
  }
  return v;
}

std::int64_t be16(std::span<const std::uint8_t> d, std::size_t a) {
  return (static_cast<std::int64_t>(d[a]) << 8) | d[a + 1];
}

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Calendar date of day `jd` (1-based, may run one day into the next year) of `year`.
std::string date_of_day(int year, int jd) {
  static constexpr std::array<int, 12> DAYS = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int y = year;
  int day = jd;
  const int len = is_leap(y) ? 366 : 365;
  if (day > len) {
    day -= len;
    ++y;
  }
  int month = 0;
  while (true) {
    const int dim = DAYS[month] + (month == 1 && is_leap(y) ? 1 : 0);
    if (day <= dim) {
      break;
    }
    day -= dim;
    ++month;
  }
  return fmt::format("{:04d}-{:02d}-{:02d}", y, month + 1, day);
}

// The header's two-digit year (taken as 2000-2099), day of year and time as
// "YYYY-MM-DD HH:MM:SS", or "INVALID(y=..,jd=..) HH:MM:SS" when no date forms.
std::string _segd_julian_to_datetime(std::int64_t year, std::int64_t julian_day, std::int64_t hour,
                                     std::int64_t minute, std::int64_t second) {
  const std::string hms = fmt::format("{:02d}:{:02d}:{:02d}", hour, minute, second);
  if (year >= 0 && year <= 99 && julian_day >= 1 && julian_day <= 366) {
    return date_of_day(2000 + static_cast<int>(year), static_cast<int>(julian_day)) + " " + hms;
  }
  return fmt::format("INVALID(y={},jd={}) {}", year, julian_day, hms);
}

std::string local_iso_now() {
  const auto now =
      std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  return timefmt::local_iso(now);
}

// One 32-byte channel-set descriptor.
Json decode_channel_set(std::span<const std::uint8_t> c) {
  Json cs = Json::object();
  put(cs, "Scan Type Number", c[0]);
  if (c[1] == 0xFF) {
    put(cs, "Channel Set Number", nullptr);
  } else {
    put(cs, "Channel Set Number", bcd_to_int(c[1]));
  }
  put(cs, "Channel Set Start Time (2 ms units)", be16(c, 2));
  put(cs, "Channel Set End Time (2 ms units)", be16(c, 4));
  put(cs, "MP Factor", be16(c, 6));
  put(cs, "Number of Channels", bcd2_to_int(c[8], c[9]));
  const int type = (c[10] >> 4) & 15;
  put(cs, "Channel Type", fmt::format("{} ({})", type, channel_type_name(type)));
  const int exponent = c[11] & 15;
  put(cs, "Subscan Exponent (S/C)", exponent);
  put(cs, "Number of Subscans", 1 << exponent);
  put(cs, "Alias Filter Frequency", be16(c, 12));
  put(cs, "Alias Filter Slope", bcd2_to_int(c[14], c[15]));
  put(cs, "Low Cut Filter Frequency", be16(c, 16));
  put(cs, "Low Cut Filter Slope", be16(c, 18));
  put(cs, "First Notch Frequency", be16(c, 20));
  put(cs, "Second Notch Frequency", be16(c, 22));
  put(cs, "Third Notch Frequency", be16(c, 24));
  put(cs, "Extended Channel Set", be16(c, 26));
  put(cs, "Extended Header Flag", (c[28] >> 4) & 15);
  put(cs, "Vertical Stack", c[29]);
  put(cs, "Streamer Cable", c[30]);
  put(cs, "Array Forming", c[31]);
  return cs;
}

struct ExtField {
  const char* key;
  int offset;
  int width;
  bool integer;
};

constexpr std::array<ExtField, 38> EXTERNAL_FIELDS = {{
    {"format_identifier", 0, 6, false},
    {"version_code", 6, 1, false},
    {"total_bytes", 7, 5, false},
    {"offset_to_descriptors", 12, 5, false},
    {"line_name", 17, 16, false},
    {"shot_point_number", 33, 10, true},
    {"active_string_mask", 43, 4, false},
    {"trigger_mode", 47, 1, false},
    {"fire_time_mode", 48, 1, false},
    {"nominal_fire_time", 49, 4, false},
    {"array_fire_mode", 53, 1, false},
    {"number_of_sub_sources", 54, 2, false},
    {"sequence_number", 56, 2, false},
    {"shot_aim_point_time", 58, 24, false},
    {"current_source_number", 82, 2, false},
    {"number_of_installed_sub_arrays", 84, 2, true},
    {"total_guns", 86, 3, true},
    {"guns_fired", 89, 3, true},
    {"guns_with_fire_errors", 92, 3, false},
    {"guns_with_auto_fire_reports", 95, 3, false},
    {"guns_miss_fired", 98, 3, false},
    {"total_error_spread", 101, 3, false},
    {"volume_fired", 104, 5, false},
    {"ideal_volume", 109, 5, false},
    {"absolute_error", 114, 5, false},
    {"standard_deviation_from_aim_point", 119, 5, false},
    {"manifold_pressure", 124, 4, false},
    {"manifold_pressure_reading_status", 128, 1, false},
    {"atmospheric_pressure", 129, 6, false},
    {"atmospheric_reading_status", 135, 1, false},
    {"gun_error_limit", 136, 2, false},
    {"shallow_depth_tolerance", 138, 2, false},
    {"deep_depth_tolerance", 140, 2, false},
    {"low_pressure_limit", 142, 4, false},
    {"high_pressure_limit", 146, 4, false},
    {"number_data_blocks", 150, 2, false},
    {"size_in_bytes", 152, 2, false},
    {"aim_point_gps", 58, 24, false},
}};

// A descriptor's number: its value when the trimmed text is all digits, else 0.
std::int64_t descriptor_number(std::span<const std::uint8_t> d, std::int64_t a, std::int64_t b) {
  const std::string text = segd_text::ascii_field(d, a, b, true);
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
    return 0;
  }
  return *segd_text::parse_int_text(text);
}

}  // namespace

// ---- frame ----------------------------------------------------------------------

SEGDCompleteDecoder::SEGDCompleteDecoder(std::string filepath, segd_io::FileOpener opener)
    : filepath_(std::move(filepath)), opener_(std::move(opener)) {}

std::span<const std::uint8_t> SEGDCompleteDecoder::bytes() const {
  if (!data_) {
    return {};
  }
  return {data_->data(), data_->size()};
}

void SEGDCompleteDecoder::_ensure(std::int64_t upto) {
  if (!_fh || !data_) {
    return;
  }
  const std::int64_t want = std::min(upto, _filesize);
  const auto have = static_cast<std::int64_t>(data_->size());
  if (want <= have) {
    return;
  }
  // One forward read of the missing part; a short read simply leaves less.
  std::vector<std::uint8_t>& d = *data_;
  d.resize(static_cast<std::size_t>(want));
  const std::size_t got =
      _fh->read_at(static_cast<std::uint64_t>(have),
                   std::span<std::uint8_t>(d.data() + have, static_cast<std::size_t>(want - have)));
  d.resize(static_cast<std::size_t>(have) + got);
}

Json SEGDCompleteDecoder::decode_all() {
  try {
    Json headers = _decode_all_unguarded();
    _fh.reset();
    return headers;
  } catch (const std::exception& e) {
    _fh.reset();
    return Json{{"error", pyfmt::utf8_replace_invalid(e.what())}};
  } catch (...) {
    _fh.reset();
    return Json{{"error", "Unknown decode failure"}};
  }
}

Json SEGDCompleteDecoder::_decode_all_unguarded() {
  _fh.reset();
  auto fh = opener_(filepath_);
  _filesize = static_cast<std::int64_t>(fh->size());
  _fh = std::move(fh);

  data_ = _fh->read_vector(0, static_cast<std::uint64_t>(std::min(HEADER_PREFIX_BYTES, _filesize)));
  if (_filesize < GH_READ_LEN) {
    return Json{{"error", "File too small"}};
  }
  _ensure(GH_READ_LEN);

  Json gh_info = _decode_general_headers();
  const std::int64_t total_gh = pyjson::get_int(gh_info, "Total GH Blocks", 2);
  const std::int64_t num_sets = pyjson::get_int(gh_info, "Channel Sets per Scan Type", 0);
  const std::int64_t file_number = pyjson::get_int(gh_info, "File Number", 0);
  const std::int64_t external_blocks = pyjson::get_int(gh_info, "External Header Length", 0);

  _ensure(BLOCK * total_gh + BLOCK * num_sets);
  Json channel_sets = _decode_channel_set_headers(gh_info);
  const std::int64_t start_external = _calculate_external_start(gh_info);

  std::optional<Json> ext_info;
  std::optional<Json> blocks;
  if (start_external < _filesize) {
    _ensure(start_external + EH_FIXED_LEN + MAX_DESCRIPTORS * DESCR_LEN);
    ext_info = _decode_external_headers(start_external);
    _ensure(_data_block_extent(start_external, *ext_info));
    blocks = _decode_data_blocks(start_external, *ext_info, file_number);
  }

  // Only the first trace header is read beyond what is already held: later
  // headers are taken where they fall inside the bytes read so far, so the
  // decode never reads trace samples for them.
  _ensure(start_external + BLOCK * external_blocks + TRACE_HEADER_LEN);
  Json trace_headers = _decode_trace_headers(gh_info);

  Json file_info = Json::object();
  put(file_info, "filename",
      pyfmt::utf8_replace_invalid(std::filesystem::path(filepath_).filename().string()));
  put(file_info, "filesize", _filesize);
  put(file_info, "decoded_at", local_iso_now());

  Json headers = Json::object();
  put(headers, "general", std::move(gh_info));
  put(headers, "channel_sets", std::move(channel_sets));
  put(headers, "external_start", start_external);
  if (ext_info) {
    put(headers, "external", std::move(*ext_info));
    put(headers, "data_blocks", std::move(*blocks));
  }
  put(headers, "trace_headers", std::move(trace_headers));
  put(headers, "file_info", std::move(file_info));
  return headers;
}

Json decode_file(const std::string& path) { return SEGDCompleteDecoder(path).decode_all(); }

// ---- general header ---------------------------------------------------------------

Json SEGDCompleteDecoder::_decode_general_headers() const {
  try {
    if (!data_) {
      throw DecodeFailure("no data");
    }
    const auto all = bytes();
    const auto d = all.first(std::min<std::size_t>(all.size(), GH_READ_LEN));
    auto at = [&](std::size_t i) -> int {
      if (i >= d.size()) {
        throw DecodeFailure("index out of range");
      }
      return d[i];
    };

    Json gh = Json::object();
    put(gh, "File Number", hex_as_decimal(d, 0, 2));
    put(gh, "Format Code", hex_text(d, 2, 4));
    put(gh, "SP Number", hex_as_decimal(d, 4, 10));
    const int b11 = at(11);
    put(gh, "Additional GH Blocks", (b11 >> 4) & 15);
    put(gh, "Total GH Blocks", ((b11 >> 4) & 15) + 1);
    const int year = bcd_to_int(at(10));
    put(gh, "Year", year);
    const std::int64_t julian_day = (b11 & 15) * 100 + hex_as_decimal(d, 12, 13);
    put(gh, "Julian Day", julian_day);
    const int hour = bcd_to_int(at(13));
    const int minute = bcd_to_int(at(14));
    const int second = bcd_to_int(at(15));
    put(gh, "Hour", hour);
    put(gh, "Minute", minute);
    put(gh, "Second", second);
    put(gh, "M Factor", hex_text(d, 16, 17));
    put(gh, "Number of Channel Sets", bcd_to_int(at(28)));
    put(gh, "Scan Count", bcd_to_int(at(24)));
    const int b25 = at(25);
    const int b26 = at(26);
    put(gh, "Record Type", record_type_name((b25 >> 4) & 15));
    const int d1 = b25 & 15;
    const int d2 = (b26 >> 4) & 15;
    const int d3 = b26 & 15;
    if (d1 == 15 && d2 == 15 && d3 == 15) {
      put(gh, "Record Length (seconds)", nullptr);
    } else {
      put(gh, "Record Length (seconds)", (d1 * 100 + d2 * 10 + d3) * 0.1024);
    }
    put(gh, "Scan Types per Record", at(27));
    put(gh, "Channel Sets per Scan Type", at(28));
    put(gh, "Skew Fields (32-byte)", at(29));
    // A count above 99 cannot be BCD: the recorder then gives it in block 2.
    const int b30 = at(30);
    put(gh, "Extended Header Length", b30 > 99 ? be_partial(d, 37, 39) : b30);
    const int b31 = at(31);
    put(gh, "External Header Length", b31 > 99 ? be_partial(d, 39, 41) : b31);
    put(gh, "Base Scan Interval", at(22) * 6.25e-05);
    put(gh, "Polarity", (at(23) >> 4) & 15);
    put(gh, "DateTime", _segd_julian_to_datetime(year, julian_day, hour, minute, second));
    return gh;
  } catch (const std::exception& e) {
    return Json{{"error", std::string("General header decode error: ") + e.what()}};
  }
}

Json SEGDCompleteDecoder::_decode_channel_set_headers(const Json& gh_info) const {
  Json sets = Json::array();
  try {
    const std::int64_t num_sets = pyjson::get_int(gh_info, "Channel Sets per Scan Type", 0);
    const std::int64_t offset = BLOCK * pyjson::get_int(gh_info, "Total GH Blocks", 2);
    const auto d = bytes();
    for (std::int64_t i = 0; i < num_sets; ++i) {
      const std::int64_t start = offset + BLOCK * i;
      if (start < 0 || start + BLOCK > static_cast<std::int64_t>(d.size())) {
        break;
      }
      sets.push_back(decode_channel_set(d.subspan(static_cast<std::size_t>(start), BLOCK)));
    }
  } catch (const std::exception& e) {
    sets.push_back(Json{{"error", std::string("Channel set decode error: ") + e.what()}});
  }
  return sets;
}

std::int64_t SEGDCompleteDecoder::_calculate_external_start(const Json& gh_info) {
  // Skew blocks take no room here: the recorder writes none.
  return BLOCK * pyjson::get_int(gh_info, "Total GH Blocks", 2) +
         BLOCK * pyjson::get_int(gh_info, "Channel Sets per Scan Type", 0) +
         BLOCK * pyjson::get_int(gh_info, "Extended Header Length", 0);
}

// ---- external header ----------------------------------------------------------------

Json SEGDCompleteDecoder::_decode_external_headers(std::int64_t start) const {
  const auto d = bytes();
  if (start < 0 || start > static_cast<std::int64_t>(d.size()) ||
      static_cast<std::int64_t>(d.size()) - start < EH_FIXED_LEN) {
    return Json{{"error", "Incomplete external header"}};
  }
  try {
    const auto fixed = d.subspan(static_cast<std::size_t>(start), EH_FIXED_LEN);
    std::string count_text = segd_text::ascii_field(fixed, 150, 152, true);
    if (count_text.empty()) {
      count_text.push_back('0');
    }
    const auto parsed_count = segd_text::parse_int_text(count_text);
    if (!parsed_count) {
      throw DecodeFailure(segd_text::invalid_int_message(count_text));
    }
    const std::int64_t count = *parsed_count;

    // A negative count announces no descriptors; the fixed part is still read
    // whole rather than from a span shortened by the negative count.
    const std::int64_t span_len = EH_FIXED_LEN + DESCR_LEN * std::max<std::int64_t>(count, 0);
    const auto span = d.subspan(static_cast<std::size_t>(start),
                                static_cast<std::size_t>(std::min<std::int64_t>(
                                    span_len, static_cast<std::int64_t>(d.size()) - start)));

    Json info = Json::object();
    for (const auto& f : EXTERNAL_FIELDS) {
      std::string text = segd_text::ascii_field(span, f.offset, f.offset + f.width, true);
      if (!f.integer) {
        put(info, f.key, std::move(text));
        continue;
      }
      if (text.empty()) {
        text.push_back('0');
      }
      const auto value = segd_text::parse_int_text(text);
      if (!value) {
        throw DecodeFailure(segd_text::invalid_int_message(text));
      }
      put(info, f.key, *value);
    }

    Json descriptors = Json::object();
    for (std::int64_t i = 0; i < count; ++i) {
      const std::int64_t p = EH_FIXED_LEN + DESCR_LEN * i;
      if (p + DESCR_LEN > static_cast<std::int64_t>(span.size())) {
        break;
      }
      const auto desc = span.subspan(static_cast<std::size_t>(p), DESCR_LEN);
      const std::string name = segd_text::ascii_field(desc, 0, 6, true);
      if (name.empty()) {
        continue;
      }
      Json record = Json::object();
      record["block_size"] = descriptor_number(desc, 7, 12);
      record["num_blocks"] = descriptor_number(desc, 12, 15);
      record["first_offset"] = descriptor_number(desc, 15, 20);
      record["format_rev"] = segd_text::ascii_field(desc, 6, 7, true);
      descriptors[name] = std::move(record);
    }

    Json result = Json::object();
    result["general_info"] = std::move(info);
    result["descriptors"] = std::move(descriptors);
    result["num_descriptors"] = count;
    if (count < 0) {
      result["descriptor_error"] = fmt::format("Negative descriptor count: {}", count);
    }
    return result;
  } catch (const std::exception& e) {
    return Json{{"error", std::string("External header decode error: ") + e.what()}};
  }
}

std::int64_t SEGDCompleteDecoder::_data_block_extent(std::int64_t external_start,
                                                     const Json& ext_info) {
  if (!ext_info.is_object() || !ext_info.contains("descriptors")) {
    return external_start;
  }
  std::int64_t furthest = external_start;
  const Json& descriptors = ext_info["descriptors"];
  if (!descriptors.is_object()) {
    return furthest;
  }
  for (const auto& [name, desc] : descriptors.items()) {
    const auto first = segd_text::json_int(desc, "first_offset");
    const auto num = segd_text::json_int(desc, "num_blocks");
    const auto size = segd_text::json_int(desc, "block_size");
    if (!first || !num || !size) {
      continue;
    }
    // Descriptor numbers have at most five digits; anything larger came from
    // elsewhere and must not overflow the arithmetic.
    if (std::abs(*first) > 1'000'000'000 || std::abs(*num) > 1'000'000'000 ||
        std::abs(*size) > 1'000'000'000) {
      continue;
    }
    furthest = std::max(furthest, external_start + *first + *num * *size);
  }
  return furthest;
}

// ---- trace headers -------------------------------------------------------------------

Json SEGDCompleteDecoder::_decode_trace_headers(const Json& gh_info) const {
  Json headers = Json::array();
  try {
    const auto d = bytes();
    const auto held = static_cast<std::int64_t>(d.size());
    const std::int64_t file_end = std::max(_filesize, held);
    std::int64_t offset = _calculate_external_start(gh_info) +
                          BLOCK * pyjson::get_int(gh_info, "External Header Length", 0);

    // The file does not carry the length of a trace: the samples of each
    // trace come from the configured channel set of its header's channel-set
    // number (record length / sample interval, 4 bytes each), starting with
    // the first trace's, and the next header lies one such trace further on.
    // Past a trace whose set has no configured length no further header can
    // be located, so the list ends with that trace's header.
    const ChannelSets sets = channel_sets::get_all_sets();
    for (std::int64_t k = 0; k < MAX_TRACE_HEADERS; ++k) {
      if (offset < 0 || offset > held - TRACE_HEADER_LEN) {
        break;
      }
      const auto h = d.subspan(static_cast<std::size_t>(offset), TRACE_HEADER_LEN);
      const ChannelSet* set = sets.find(h[3]);
      const std::optional<std::int64_t> samples =
          set ? file_geometry::samples_per_trace(*set) : std::nullopt;
      const std::int64_t trace_len =
          samples ? TRACE_HEADER_LEN + BLOCK * h[9] + 4 * *samples : TRACE_HEADER_LEN;
      if (trace_len > file_end - offset) {
        break;  // not a whole trace left in the file
      }
      Json rec = Json::object();
      put(rec, "Trace Number", k + 1);
      put(rec, "File Number", be16(h, 0));
      put(rec, "Scan Type Number", h[2]);
      put(rec, "Channel Set Number", h[3]);
      put(rec, "Trace Number in File", be16(h, 4));
      put(rec, "Extended Headers Count", h[9]);
      put(rec, "Sample Skew", static_cast<double>(be16(h, 10)) / 16.0);
      put(rec, "Trace Edit", h[12]);
      put(rec, "Time Zero Sample", be16(h, 13));
      put(rec, "Number of Samples", be16(h, 15));
      put(rec, "Extended Sample Interval", h[17]);
      put(rec, "Sample Interval", be16(h, 18));
      headers.push_back(std::move(rec));
      if (!samples) {
        break;
      }
      offset += trace_len;
    }
  } catch (const std::exception& e) {
    headers.push_back(Json{{"error", std::string("Trace header decode error: ") + e.what()}});
  }
  return headers;
}

}  // namespace qv::segd_decoder
