#include "core/common/fft.h"

#include <fftw3.h>

#include <map>
#include <mutex>
#include <stdexcept>

namespace qv::fft {

namespace {

// Both live for the program's life and are never destroyed, so no plan can
// vanish under a caller during exit; being reachable, they are no leak.
std::mutex& planner_mutex() {
  static auto* m = new std::mutex;
  return *m;
}

std::map<std::size_t, std::unique_ptr<RealPlan>>& plans() {
  static auto* p = new std::map<std::size_t, std::unique_ptr<RealPlan>>;
  return *p;
}

std::map<std::size_t, std::unique_ptr<RealPlan>>& measured_plans() {
  static auto* p = new std::map<std::size_t, std::unique_ptr<RealPlan>>;
  return *p;
}

}  // namespace

void* aligned_alloc_bytes(std::size_t bytes) { return fftw_malloc(bytes == 0 ? 1 : bytes); }
void aligned_free(void* p) noexcept { fftw_free(p); }

void RealPlan::forward(const double* in, std::complex<double>* out) const {
  // The r2c transform does not touch its input; FFTW's signature is not const.
  fftw_execute_dft_r2c(static_cast<fftw_plan>(forward_), const_cast<double*>(in),
                       reinterpret_cast<fftw_complex*>(out));
}

void RealPlan::inverse(std::complex<double>* in, double* out) const {
  fftw_execute_dft_c2r(static_cast<fftw_plan>(inverse_), reinterpret_cast<fftw_complex*>(in), out);
}

// Plans sizes on first use, each kind of plan in a map of its own; `measure`
// times the candidates.
class PlanMaker {
 public:
  static const RealPlan& get(std::size_t n, bool measure);

 private:
  static std::unique_ptr<RealPlan> make(std::size_t n, bool measure);
};

std::unique_ptr<RealPlan> PlanMaker::make(std::size_t n, bool measure) {
  AlignedVector<double> real(n);
  AlignedVector<std::complex<double>> bins(n / 2 + 1);
  const int size = static_cast<int>(n);
  auto* c = reinterpret_cast<fftw_complex*>(bins.data());
  // Estimated plans by default: measuring costs up to a fraction of a second
  // per size at the first shot, which only pays for the transforms of every
  // channel of every shot.
  const unsigned rigour = measure ? FFTW_MEASURE : FFTW_ESTIMATE;
  if (measure) fftw_set_timelimit(MEASURE_LIMIT_S);
  void* forward = fftw_plan_dft_r2c_1d(size, real.data(), c, rigour | FFTW_PRESERVE_INPUT);
  void* inverse = fftw_plan_dft_c2r_1d(size, c, real.data(), rigour);
  if (measure) fftw_set_timelimit(FFTW_NO_TIMELIMIT);
  if (!forward || !inverse) throw std::runtime_error("FFTW could not plan a transform");
  return std::unique_ptr<RealPlan>(new RealPlan(n, forward, inverse));
}

const RealPlan& PlanMaker::get(std::size_t n, bool measure) {
  if (n == 0) throw std::invalid_argument("an FFT needs at least one point");
  std::lock_guard<std::mutex> lock(planner_mutex());
  auto& cache = measure ? measured_plans() : plans();
  auto it = cache.find(n);
  if (it != cache.end()) return *it->second;
  return *cache.emplace(n, make(n, measure)).first->second;
}

const RealPlan& real_plan(std::size_t n) { return PlanMaker::get(n, false); }

const RealPlan& measured_real_plan(std::size_t n) { return PlanMaker::get(n, true); }

std::size_t good_size(std::size_t n) {
  if (n <= 1) return 1;
  for (std::size_t m = n;; ++m) {
    std::size_t r = m;
    std::size_t twos = 0;
    while (r % 2 == 0) {
      r /= 2;
      ++twos;
    }
    // Sizes with few factors of two run slower than a slightly larger one
    // with more: 1800 = 2^3 3^2 5^2 takes a third longer than 1920 = 2^7 3 5,
    // 2430 = 2 3^5 5 twice as long as 2560 = 2^9 5 (bench/signal_metrics.cpp
    // times the sizes the similarity uses).
    if (m < 16) {
      for (std::size_t p : {2, 3, 5})
        while (r % p == 0) r /= p;
      if (r == 1) return m;
      continue;
    }
    if (twos >= 3 && (r == 1 || r == 3 || r == 5 || r == 15)) return m;
  }
}

}  // namespace qv::fft
