// Arbitrary bytes as a SEG-D file, read from memory by every reader of a
// SEG-D file: the header-only readers, the full decode (its section decoders),
// the file geometry and its single values, the aim time, and every trace
// reader on every configured channel set, under several channel-set
// configurations (the defaults, one small set, sets whose active one is not
// set 1, and sets with gaps and unusable layouts). Nothing may crash, leak,
// hang or produce a record that cannot be written as JSON.
#include <cstdint>
#include <string>
#include <vector>

#include "core/config/channel_sets.h"
#include "core/decoding/file_geometry.h"
#include "core/decoding/header_readers.h"
#include "core/decoding/segd_decoder.h"
#include "core/decoding/trace_readers.h"

namespace {

using namespace qv;

struct Configuration {
  ChannelSets sets;
  long long active;
};

const std::vector<Configuration>& configurations() {
  static const std::vector<Configuration> all = [] {
    std::vector<Configuration> out;
    out.push_back({channel_sets::default_channel_sets(), channel_sets::DEFAULT_ACTIVE_SET});
    ChannelSets one;
    one.set(1, {4, 8.0, 0.5});  // 16 samples a trace
    out.push_back({one, 1});
    ChannelSets three;
    three.set(1, {2, 4.0, 1.0});
    three.set(2, {3, 10.0, 0.5});
    three.set(3, {1, 2.0, 0.25});
    out.push_back({three, 2});
    ChannelSets odd;
    odd.set(1, {0, 8.0, 0.5});    // no channels
    odd.set(2, {3, -5.0, 0.5});   // no record
    odd.set(3, {2, 6.0, 0.0});    // no sample interval
    odd.set(7, {2, 4.0, 0.5});    // after a gap
    odd.set(9, {1, 1e12, 1e-9});  // an absurd length
    out.push_back({odd, 7});
    return out;
  }();
  return all;
}

// The readers whose answer depends on the channel-set configuration.
void read_traces(const std::string& name, const segd_io::FileOpener& opener,
                 const Configuration& config) {
  const FileGeometry g = file_geometry::file_geometry(name, opener);
  (void)file_geometry::get_active_set_start_offset(name, g.header_size, opener);
  (void)trace_readers::read_active_set_traces_fast(name, 0.0, 120.0, g, opener);
  (void)trace_readers::read_active_set_traces_fast(name, 2.0, 7.0, std::nullopt, opener);
  (void)trace_readers::read_full_traces_for_file(name, std::nullopt, g, opener);
  (void)trace_readers::read_full_traces_for_file(name, std::vector<std::int64_t>{0, 2, 99}, g,
                                                 opener);
  const auto* active = config.sets.find(config.active);
  const long long channels = active ? active->channels : 0;
  // A channel of the set and one just past it.
  for (const long long ch : {1LL, channels + 1})
    (void)trace_readers::read_full_trace_for_channel(name, ch, opener);
  for (const auto& [number, set] : config.sets) {
    (void)set;
    (void)trace_readers::read_traces_for_set(name, number, std::nullopt, 8, g, opener);
    (void)trace_readers::read_traces_for_set(name, number, std::vector<std::int64_t>{1, 3},
                                             std::nullopt, g, opener);
  }
  (void)trace_readers::read_traces_for_set(name, 42, std::nullopt, std::nullopt, std::nullopt,
                                           opener);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  const segd_io::FileOpener opener = [&bytes](const std::string&) {
    return segd_io::memory_file(bytes);
  };
  const std::string name = "x.segd";

  {
    auto fh = segd_io::memory_file(bytes);
    (void)header_readers::parse_sp_from_headers(*fh);
    (void)header_readers::parse_shot_from_headers(*fh);
  }
  // The whole decode through the opener: the same reads a file on disk gets.
  (void)segd_decoder::SEGDCompleteDecoder(name, opener).decode_all().dump();
  (void)trace_readers::get_aim_time_for_file(name, opener);
  (void)file_geometry::_get_aim_time_from_file(name, opener);
  (void)file_geometry::get_first_trace_offset(name, opener);
  (void)file_geometry::get_file_trace_header_size(name, opener);

  for (const Configuration& config : configurations()) {
    channel_sets::set_channel_set_config(config.sets, Json(config.active));
    read_traces(name, opener, config);
  }
  return 0;
}
