// The line name, shot point and shot time of a SEG-D file from a few small
// reads of its headers (64 bytes, 154 bytes, the descriptor table), without
// trace data or a full decode. They run the full decoder's own section
// decoders over the bytes read, so they give what decode_all gives for the
// same bytes.
//
// The readers never throw and log nothing: any failure gives no result. They
// read from the handle they are given (positioned reads; the caller opens and
// closes it) and keep no state, so any thread may call them.
#pragma once

#include <optional>
#include <string>

#include "core/decoding/segd_io.h"

namespace qv::header_readers {

// External header starts beyond this many bytes are not believed.
constexpr std::int64_t MAX_EXTERNAL_START = 1000000;

struct LineAndShotPoint {
  std::optional<std::string> line_name;  // none when the external header gives none
  double shot_point = 0.0;               // never 0
};

struct ShotPointAndTime {
  double shot_point = 0.0;
  std::optional<double> shot_time;  // seconds since the epoch, the header time read as local time
};

// For the ingest's record of a failed file: (line name, shot point) or none.
std::optional<LineAndShotPoint> parse_sp_from_headers(segd_io::RandomAccessFile& fh);

// For the automatic mode's line direction: (shot point, shot time) or none.
std::optional<ShotPointAndTime> parse_shot_from_headers(segd_io::RandomAccessFile& fh);

}  // namespace qv::header_readers
