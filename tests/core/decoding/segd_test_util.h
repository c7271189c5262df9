// Small helpers shared by the decoding tests: decoding built files from
// memory, and a channel-set configuration installed for one test.
#pragma once

#include <vector>

#include "core/config/channel_sets.h"
#include "core/decoding/segd_decoder.h"
#include "core/decoding/segd_io.h"
#include "support/segd_builder.h"

namespace qv::testsupport {

// An opener that hands out the same bytes for any path.
inline segd_io::FileOpener memory_opener(std::vector<std::uint8_t> bytes) {
  return [bytes = std::move(bytes)](const std::string&) { return segd_io::memory_file(bytes); };
}

inline Json decode_bytes(const std::vector<std::uint8_t>& bytes) {
  return segd_decoder::SEGDCompleteDecoder("mem.segd", memory_opener(bytes)).decode_all();
}

inline Json decode_segd(const SegdFile& file) { return decode_bytes(file.bytes); }

// A shot of `guns` gun records with the default sets but no trace samples:
// headers only, for the tests that do not read traces.
inline SegdSpec header_shot(int guns = 24) {
  SegdSpec spec = SegdSpec::shot(guns);
  spec.write_traces = false;
  return spec;
}

// Installs a channel-set configuration and forgets it again at scope end
// (the defaults are then in force, whatever was installed before).
class ScopedChannelSets {
 public:
  ScopedChannelSets(ChannelSets sets, long long active) {
    channel_sets::set_channel_set_config(std::move(sets), Json(active));
  }
  ~ScopedChannelSets() { channel_sets::reset_channel_set_config_for_tests(); }
  ScopedChannelSets(const ScopedChannelSets&) = delete;
  ScopedChannelSets& operator=(const ScopedChannelSets&) = delete;
};

}  // namespace qv::testsupport
