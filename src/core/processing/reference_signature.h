// The reference signature file: for each near-field hydrophone channel the
// mean trace of a set of good shots ("ref_<channel>") and the normalised
// autocorrelation of that mean ("acorr_<channel>"), in NumPy's .npz layout so
// that standard tools open it too. This module is the one definition of the
// format: the reference generator writes through it, and the monitoring
// worker and the reference viewer read through it.
//
// File: a ZIP of stored (uncompressed) NPY 1.0 members, each a 1-D array of
// little-endian 32-bit floats; all "ref_" members in ascending channel order,
// then all "acorr_" members; nothing else (no window, interval or date).
// An "acorr_" member may be missing for a "ref_" one. Readers take plain
// numeric arrays only, never stored objects.
//
// Free functions and a value-type accumulator: no shared state, any thread.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::reference_signature {

inline constexpr std::string_view REF_PREFIX = "ref_";
inline constexpr std::string_view ACORR_PREFIX = "acorr_";
inline constexpr std::string_view NPZ_SUFFIX = ".npz";

// The program-wide default autocorrelation window, in ms.
inline constexpr std::pair<double, double> DEFAULT_AC_WINDOW_MS = {0.0, 120.0};

// The member key of a channel: "ref_12", "acorr_12".
std::string ref_key(long long channel);
std::string acorr_key(long long channel);

// The channel of a key that starts with `prefix` ("ref_" or "acorr_"): the
// whole number between the first "_" and the next "_" or the end ("ref_12"
// and "ref_12_x" are 12). None for another prefix (keys are case-sensitive)
// or a channel part that is not a whole number.
std::optional<long long> key_channel(std::string_view key, std::string_view prefix);

// `path` with ".npz" appended unless it already ends in ".npz" (case-sensitive,
// so "ref.NPZ" becomes "ref.NPZ.npz").
std::string with_npz_suffix(std::string path);

struct ReferenceSignature {
  std::map<long long, std::vector<float>> traces;            // channel -> mean trace
  std::map<long long, std::vector<float>> autocorrelations;  // channel -> its autocorrelation
};

// Writes `signature` at with_npz_suffix(path), replacing a file there
// atomically, and returns the path written. Throws (std::exception, with the
// reason as its message) when the file cannot be written.
std::string write_reference(const std::string& path, const ReferenceSignature& signature);

// Reads the "ref_" members (and the "acorr_" ones with `with_autocorrelations`)
// of the archive at `path`, as 32-bit floats. A member whose channel part is
// not a whole number, that holds no plain numeric array or that cannot be
// read is skipped; of two readable members naming one channel ("ref_7_old",
// "ref_7") the later in the archive replaces the earlier.
// Throws npy::NpyError when the archive itself cannot be opened or listed.
ReferenceSignature read_reference(const std::string& path, bool with_autocorrelations = true);

// The running per-channel sums of a reference generation: one 64-bit sum
// array per channel, all of one window length set by the first usable shot;
// memory does not grow with the number of shots.
class ReferenceAccumulator {
 public:
  // `channels`: the channels that may receive traces (ascending).
  explicit ReferenceAccumulator(std::vector<long long> channels);

  const std::vector<long long>& channels() const { return channels_; }
  // The window length in samples, once set.
  std::optional<std::size_t> length() const { return length_; }
  // Sets the window length and gives every channel that many zeros. Once only:
  // a later call is ignored.
  void set_length(std::size_t samples);
  // Adds one trace of `channel`, widened to 64 bits. False (nothing added)
  // for a channel not in the list, before the length is set, or for a trace
  // of another length (the active channel set changed during the run).
  bool add(long long channel, std::span<const float> trace);
  long long count(long long channel) const;
  // The channel's sum divided by its own count, narrowed to 32 bits; none
  // for a channel that received nothing.
  std::optional<std::vector<float>> mean(long long channel) const;

 private:
  std::vector<long long> channels_;
  std::optional<std::size_t> length_;
  std::map<long long, std::pair<std::vector<double>, long long>> sums_;  // sum, count
};

}  // namespace qv::reference_signature
