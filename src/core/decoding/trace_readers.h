// Hydrophone traces of a SEG-D file as 32-bit floats, lined up so that the
// gun controller's aim point lies at 50 ms. Traces are found by arithmetic
// (a FileGeometry and the channel-set configuration), never by decoding the
// headers; each call opens the file once (plus once inside file_geometry when
// no geometry is given), reads only the bytes it needs and closes it.
//
// Stateless; any thread may call them. The readers never throw on a bad,
// short or missing file: they return what they read before the failure (an
// empty map or none). A sample interval that is not a positive number, or an
// aim time that is not finite or would move the whole record out of the
// trace, gives an empty result rather than zeros that look like data.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/common/pyjson.h"
#include "core/decoding/file_geometry.h"
#include "core/decoding/segd_io.h"

namespace qv::trace_readers {

// Channel number (1-based within its set) -> trace, in increasing channel order.
using TraceMap = std::map<std::int64_t, std::vector<float>>;

constexpr double AIM_TARGET_MS = 50.0;
// Tenths of a millisecond, as the gun controller writes its times.
constexpr double AIM_DIVISOR = 10.0;
constexpr std::int64_t MIN_WINDOW_SAMPLES = 20;
// The autocorrelation window used when the settings give none.
constexpr double DEFAULT_AC_WINDOW_START_MS = 0.0;
constexpr double DEFAULT_AC_WINDOW_END_MS = 120.0;

// The aim time of decoded headers: the first "g_fire" row's "GunAimPoint" in
// ms; 0.0 when that row holds no usable value; none without gun records.
std::optional<double> extract_aim_time_from_headers(const Json& headers);

// The aim time of a file through a full header decode; none on any failure.
std::optional<double> get_aim_time_for_file(
    const std::string& filepath, const segd_io::FileOpener& opener = segd_io::system_opener());

// Moves `trace` so that `aim_time_ms` lands on 50 ms: round((50 - aim) / dt)
// samples (half to even), later when positive, earlier when negative, the
// vacated samples zero. Unchanged for an empty trace, aim 0 or a zero shift.
// Throws std::invalid_argument for a non-finite aim time or a sample interval
// that is not a positive number.
std::vector<float> apply_aim_time_shift(const std::vector<float>& trace, double aim_time_ms,
                                        double dt_ms);

// The window [start, end) ms of every channel of the active set, aim-shifted.
// Empty when the window holds fewer than 20 samples after it is cut at the
// record's end.
TraceMap read_active_set_traces_fast(const std::string& filepath, double window_start_ms,
                                     double window_end_ms,
                                     const std::optional<FileGeometry>& geom = std::nullopt,
                                     const segd_io::FileOpener& opener = segd_io::system_opener());

// The same under one channel-set configuration taken by the caller.
TraceMap read_active_set_traces_fast(const std::string& filepath,
                                     const channel_sets::ChannelSetSnapshot& sets,
                                     double window_start_ms, double window_end_ms,
                                     const std::optional<FileGeometry>& geom = std::nullopt,
                                     const segd_io::FileOpener& opener = segd_io::system_opener());

// The chosen channels (all when none) of configured set `set_number`, at most
// `max_samples` samples from the start of each trace (whole traces when none),
// aim-shifted.
TraceMap read_traces_for_set(
    const std::string& filepath, std::int64_t set_number,
    const std::optional<std::vector<std::int64_t>>& channels = std::nullopt,
    const std::optional<std::int64_t>& max_samples = std::nullopt,
    const std::optional<FileGeometry>& geom = std::nullopt,
    const segd_io::FileOpener& opener = segd_io::system_opener());

// The same with the sets given instead of the configuration.
TraceMap read_traces_for_set(
    const std::string& filepath, const ChannelSets& sets, std::int64_t set_number,
    const std::optional<std::vector<std::int64_t>>& channels = std::nullopt,
    const std::optional<std::int64_t>& max_samples = std::nullopt,
    const std::optional<FileGeometry>& geom = std::nullopt,
    const segd_io::FileOpener& opener = segd_io::system_opener());

// Whole traces of the active set: read_traces_for_set on the active set number.
TraceMap read_full_traces_for_file(
    const std::string& filepath, const channel_sets::ChannelSetSnapshot& sets,
    const std::optional<std::vector<std::int64_t>>& channels = std::nullopt,
    const std::optional<FileGeometry>& geom = std::nullopt,
    const segd_io::FileOpener& opener = segd_io::system_opener());
TraceMap read_full_traces_for_file(
    const std::string& filepath,
    const std::optional<std::vector<std::int64_t>>& channels = std::nullopt,
    const std::optional<FileGeometry>& geom = std::nullopt,
    const segd_io::FileOpener& opener = segd_io::system_opener());

// One whole trace of the active set, aim-shifted; none for a channel outside
// the set or on any failure.
std::optional<std::vector<float>> read_full_trace_for_channel(
    const std::string& filepath, std::int64_t channel,
    const segd_io::FileOpener& opener = segd_io::system_opener());

}  // namespace qv::trace_readers
