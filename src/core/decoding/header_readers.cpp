#include "core/decoding/header_readers.h"

#include "core/common/timefmt.h"
#include "core/decoding/segd_decoder.h"
#include "core/decoding/segd_text.h"

namespace qv::header_readers {

namespace {

using segd_decoder::DESCR_LEN;
using segd_decoder::EH_FIXED_LEN;
using segd_decoder::GH_READ_LEN;

struct BriefHeader {
  std::optional<std::string> line_name;
  double shot_point = 0.0;
  std::optional<std::string> date_time;  // the general header's "DateTime"
};

std::optional<BriefHeader> parse_brief(segd_io::RandomAccessFile& fh) {
  auto head = fh.read_vector(0, GH_READ_LEN);
  if (static_cast<std::int64_t>(head.size()) < GH_READ_LEN) {
    return std::nullopt;
  }
  segd_decoder::SEGDCompleteDecoder decoder("<in-memory>");
  decoder.set_data(std::move(head));
  const Json general = decoder._decode_general_headers();
  if (general.contains("error")) {
    return std::nullopt;
  }
  const std::int64_t start = segd_decoder::SEGDCompleteDecoder::_calculate_external_start(general);
  if (start < 0 || start > MAX_EXTERNAL_START) {
    return std::nullopt;
  }

  const auto fixed = fh.read_vector(static_cast<std::uint64_t>(start), EH_FIXED_LEN);
  if (static_cast<std::int64_t>(fixed.size()) < EH_FIXED_LEN) {
    return std::nullopt;
  }
  std::string count_text = segd_text::ascii_field(fixed, 150, 152, true);
  if (count_text.empty()) {
    count_text.push_back('0');
  }
  const auto count = segd_text::parse_int_text(count_text);
  // A negative count is a corrupt header: nothing is read on its word.
  if (!count || *count < 0) {
    return std::nullopt;
  }
  auto table = fh.read_vector(static_cast<std::uint64_t>(start),
                              static_cast<std::uint64_t>(EH_FIXED_LEN + DESCR_LEN * *count));
  if (static_cast<std::int64_t>(table.size()) < EH_FIXED_LEN) {
    return std::nullopt;
  }

  // The external header sits at its own file position in the buffer.
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(start), 0);
  buffer.insert(buffer.end(), table.begin(), table.end());
  decoder.set_data(std::move(buffer));
  const Json external = decoder._decode_external_headers(start);
  if (external.contains("error")) {
    return std::nullopt;
  }
  Json info = Json::object();
  if (external.contains("general_info") && external["general_info"].is_object()) {
    info = external["general_info"];
  }
  const auto sp = segd_text::json_int(info, "shot_point_number");
  if (!sp || *sp == 0) {
    return std::nullopt;
  }
  BriefHeader brief;
  if (info.contains("line_name") && info["line_name"].is_string() &&
      !info["line_name"].get<std::string>().empty()) {
    brief.line_name = info["line_name"].get<std::string>();
  }
  brief.shot_point = static_cast<double>(*sp);
  if (general.contains("DateTime") && general["DateTime"].is_string()) {
    brief.date_time = general["DateTime"].get<std::string>();
  }
  return brief;
}

// Line name, shot point and date-time text, or none on any failure.
std::optional<BriefHeader> _parse_header_brief(segd_io::RandomAccessFile& fh) {
  try {
    return parse_brief(fh);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<LineAndShotPoint> parse_sp_from_headers(segd_io::RandomAccessFile& fh) {
  const auto brief = _parse_header_brief(fh);
  if (!brief) {
    return std::nullopt;
  }
  return LineAndShotPoint{brief->line_name, brief->shot_point};
}

std::optional<ShotPointAndTime> parse_shot_from_headers(segd_io::RandomAccessFile& fh) {
  const auto brief = _parse_header_brief(fh);
  if (!brief) {
    return std::nullopt;
  }
  ShotPointAndTime out{brief->shot_point, std::nullopt};
  if (brief->date_time) {
    out.shot_time = timefmt::local_seconds_from_text(*brief->date_time);
  }
  return out;
}

}  // namespace qv::header_readers
