#include "core/processing/reference_signature.h"

#include <exception>

#include "core/common/npy.h"
#include "core/common/pyfmt.h"

namespace qv::reference_signature {

std::string ref_key(long long channel) { return std::string(REF_PREFIX) + std::to_string(channel); }

std::string acorr_key(long long channel) {
  return std::string(ACORR_PREFIX) + std::to_string(channel);
}

std::optional<long long> key_channel(std::string_view key, std::string_view prefix) {
  if (key.substr(0, prefix.size()) != prefix) return std::nullopt;
  // Both prefixes end in "_": the channel runs from there to the next "_".
  const std::size_t first = key.find('_');
  if (first == std::string_view::npos) return std::nullopt;
  const std::string_view rest = key.substr(first + 1);
  return pyfmt::parse_int(rest.substr(0, rest.find('_')));
}

std::string with_npz_suffix(std::string path) {
  if (path.size() < NPZ_SUFFIX.size() ||
      std::string_view(path).substr(path.size() - NPZ_SUFFIX.size()) != NPZ_SUFFIX)
    path += NPZ_SUFFIX;
  return path;
}

std::string write_reference(const std::string& path, const ReferenceSignature& signature) {
  const std::string out = with_npz_suffix(path);
  npy::NamedArrays arrays;
  arrays.reserve(signature.traces.size() + signature.autocorrelations.size());
  for (const auto& [channel, trace] : signature.traces)
    arrays.emplace_back(ref_key(channel), npy::Array::from_float(trace));
  for (const auto& [channel, ac] : signature.autocorrelations)
    arrays.emplace_back(acorr_key(channel), npy::Array::from_float(ac));
  npy::write_npz(out, arrays, npy::Compression::stored);
  return out;
}

ReferenceSignature read_reference(const std::string& path, bool with_autocorrelations) {
  ReferenceSignature out;
  for (const std::string& name : npy::npz_names(path)) {
    std::map<long long, std::vector<float>>* target = nullptr;
    std::optional<long long> channel = key_channel(name, REF_PREFIX);
    if (channel) {
      target = &out.traces;
    } else if (with_autocorrelations && (channel = key_channel(name, ACORR_PREFIX))) {
      target = &out.autocorrelations;
    } else {
      continue;
    }
    try {
      // to_float refuses strings and complex values; object arrays never load.
      if (auto array = npy::read_npz_array(path, name)) (*target)[*channel] = array->to_float();
    } catch (const std::exception&) {
      // An unreadable member is skipped; the others still count.
    }
  }
  return out;
}

// ---- averaging --------------------------------------------------------------------

ReferenceAccumulator::ReferenceAccumulator(std::vector<long long> channels)
    : channels_(std::move(channels)) {}

void ReferenceAccumulator::set_length(std::size_t samples) {
  if (length_) return;
  length_ = samples;
  for (long long ch : channels_) sums_[ch] = {std::vector<double>(samples, 0.0), 0};
}

bool ReferenceAccumulator::add(long long channel, std::span<const float> trace) {
  if (!length_ || trace.size() != *length_) return false;
  auto it = sums_.find(channel);
  if (it == sums_.end()) return false;
  auto& [sum, count] = it->second;
  for (std::size_t i = 0; i < trace.size(); ++i) sum[i] += static_cast<double>(trace[i]);
  ++count;
  return true;
}

long long ReferenceAccumulator::count(long long channel) const {
  auto it = sums_.find(channel);
  return it == sums_.end() ? 0 : it->second.second;
}

std::optional<std::vector<float>> ReferenceAccumulator::mean(long long channel) const {
  auto it = sums_.find(channel);
  if (it == sums_.end() || it->second.second == 0) return std::nullopt;
  const auto& [sum, count] = it->second;
  std::vector<float> out(sum.size());
  const auto n = static_cast<double>(count);
  for (std::size_t i = 0; i < sum.size(); ++i) out[i] = static_cast<float>(sum[i] / n);
  return out;
}

}  // namespace qv::reference_signature
