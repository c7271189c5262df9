// Where the traces of one SEG-D file lie: the first trace offset, the size of
// a trace header, the shot's aim time and the start of the active channel set,
// from ONE open of the file and a few small reads at fixed positions (no trace
// sample is read, no full decode is made). The start of any configured channel
// set is pure arithmetic over the channel-set configuration, which the file
// does not carry.
//
// Stateless; callable from any thread. Never throws on a bad or unreadable
// file: the failure values are (0, 20, none, 0). Offsets that an absurd
// configuration would push past 2^63 saturate, so reads at them simply find
// nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/config/channel_sets.h"
#include "core/decoding/segd_io.h"

namespace qv {

// One file's trace layout; computed once per shot and handed to both trace
// readers so that they use the same offsets.
struct FileGeometry {
  std::int64_t first_trace_offset;    // first trace header, from the start of the file
  std::int64_t header_size;           // 20 + 32 x the first trace's header extensions
  std::optional<double> aim_time_ms;  // first G_FIRE gun record's aim point; none when unreadable
  std::int64_t active_set_start;      // first trace header of the active channel set
  bool operator==(const FileGeometry&) const = default;
};

}  // namespace qv

namespace qv::file_geometry {

// Bytes of one trace sample (big-endian IEEE float).
constexpr std::int64_t SAMPLE_BYTES = 4;
constexpr std::int64_t TRACE_HEADER_BYTES = 20;

// The geometry of `filepath`, from one open. (0, 20, none, 0) when the file
// cannot be opened or read.
FileGeometry file_geometry(const std::string& filepath,
                           const segd_io::FileOpener& opener = segd_io::system_opener());
// The same with the active set laid out from `sets`, so that every reader of
// one shot uses one channel-set configuration.
FileGeometry file_geometry(const std::string& filepath,
                           const channel_sets::ChannelSetSnapshot& sets,
                           const segd_io::FileOpener& opener = segd_io::system_opener());

// The single values, each with its own open (same values as file_geometry).
std::int64_t get_first_trace_offset(const std::string& filepath,
                                    const segd_io::FileOpener& opener = segd_io::system_opener());
std::int64_t get_file_trace_header_size(
    const std::string& filepath, const segd_io::FileOpener& opener = segd_io::system_opener());
std::int64_t get_active_set_start_offset(
    const std::string& filepath, std::int64_t header_size,
    const segd_io::FileOpener& opener = segd_io::system_opener());
std::optional<double> _get_aim_time_from_file(
    const std::string& filepath, const segd_io::FileOpener& opener = segd_io::system_opener());

// Byte offset of the first trace header of channel set `set_number`: the
// configured sets numbered 1 .. set_number-1 laid back to back after
// `first_trace`, each trace `header_size` + 4 x samples. Sets with no
// channels, a sample interval of 0 or less, or an unusable record length take
// no room. The second form uses the given sets instead of the configuration.
std::int64_t set_start_offset(std::int64_t first_trace, std::int64_t header_size,
                              std::int64_t set_number);
std::int64_t set_start_offset(std::int64_t first_trace, std::int64_t header_size,
                              std::int64_t set_number, const ChannelSets& sets);

// Samples per trace of a channel set (record length / sample interval,
// truncated), or none when the set holds no usable layout: no channels, a
// sample interval that is not a positive number, or a record length that is
// not a non-negative number.
std::optional<std::int64_t> samples_per_trace(const ChannelSet& set);

// samples_per_trace of configured set `set_number`, or none when it is not configured.
std::optional<std::int64_t> configured_set_samples(std::int64_t set_number);

// Channel count of the active set (0 when it has none).
std::int64_t active_set_channel_count();

}  // namespace qv::file_geometry
