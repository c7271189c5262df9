// The session's reference signatures: the "ref_" arrays of the reference NPZ
// and their autocorrelations over the window in force.
#include <filesystem>

#include "core/common/pyfmt.h"
#include "core/processing/file_processor.h"
#include "core/processing/reference_signature.h"

namespace qv {

namespace {

// trace[s:e] with Python's slice rules (negative ends count from the end,
// ends beyond the trace are cut).
std::span<const float> py_slice(const std::vector<float>& trace, long long s, long long e) {
  const auto n = static_cast<long long>(trace.size());
  auto clamp_end = [n](long long i) {
    if (i < 0) i += n;
    return std::clamp<long long>(i, 0, n);
  };
  const long long a = clamp_end(s);
  const long long b = clamp_end(e);
  if (b <= a) return {};
  return std::span<const float>(trace).subspan(static_cast<std::size_t>(a),
                                               static_cast<std::size_t>(b - a));
}

// The autocorrelation of every trace over [start_ms, end_ms); channels whose
// segment is too short get none. Throws for a sample interval of 0.
std::map<long long, std::vector<float>> autocorrelations(
    const std::map<long long, std::vector<float>>& traces, double start_ms, double end_ms,
    double dt_ms) {
  if (dt_ms == 0.0) throw std::domain_error("float division by zero");
  const double sq = start_ms / dt_ms;
  const double eq = end_ms / dt_ms;
  if (!std::isfinite(sq) || !std::isfinite(eq))
    throw std::domain_error("autocorrelation window is not a finite number of samples");
  // Truncation toward zero, not rounding.
  const auto s = static_cast<long long>(sq);
  const auto e = static_cast<long long>(eq);
  std::map<long long, std::vector<float>> out;
  for (const auto& [channel, trace] : traces) {
    if (auto ac = signal_metrics::compute_autocorrelation_fast(py_slice(trace, s, e)))
      out.emplace(channel, std::move(*ac));
  }
  return out;
}

}  // namespace

void FileProcessor::set_autocorr_window(double start_ms, double end_ms) {
  if (!(end_ms > start_ms)) return;
  update_config([&](SessionConfig& c) {
    c.ac_window_start_ms = start_ms;
    c.ac_window_end_ms = end_ms;
  });
  if (!reference()->traces.empty()) _recompute_reference_autocorr();
}

void FileProcessor::_recompute_reference_autocorr() {
  const auto cfg = session_config();
  auto next = std::make_shared<ReferenceSet>();
  next->traces = reference()->traces;
  {
    // The recomputation starts from no autocorrelations: a failure leaves none.
    auto bare = std::make_shared<ReferenceSet>();
    bare->traces = next->traces;
    std::lock_guard lock(config_mutex_);
    reference_ = std::move(bare);
  }
  next->autocorr = autocorrelations(next->traces, cfg->ac_window_start_ms, cfg->ac_window_end_ms,
                                    channel_sets::get_active_set().dt_ms);
  {
    std::lock_guard lock(config_mutex_);
    reference_ = std::move(next);
  }
  log("Autocorr recomputed for window " + pyfmt::format_fixed(cfg->ac_window_start_ms, 1) + "–" +
      pyfmt::format_fixed(cfg->ac_window_end_ms, 1) + " ms");
}

bool FileProcessor::load_reference_data() {
  const std::string path = session_config()->reference_npz.value_or("");
  std::error_code ec;
  if (path.empty() || !std::filesystem::is_regular_file(path, ec)) {
    events_->error_message("Reference .npz file not found");
    return false;
  }
  try {
    auto traces = reference_signature::read_reference(path, false).traces;
    {
      auto loaded = std::make_shared<ReferenceSet>();
      loaded->traces = std::move(traces);
      std::lock_guard lock(config_mutex_);
      reference_ = std::move(loaded);
    }
    const std::size_t count = reference()->traces.size();
    if (count == 0) {
      events_->error_message("No valid reference traces found in NPZ");
      return false;
    }
    _recompute_reference_autocorr();
    log("Reference loaded – " + std::to_string(count) + " traces");
    return true;
  } catch (const std::exception& e) {
    events_->error_message(std::string("Failed to load reference: ") + e.what());
    return false;
  }
}

}  // namespace qv
