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

const RealPlan& real_plan(std::size_t n) {
  if (n == 0) throw std::invalid_argument("an FFT needs at least one point");
  std::lock_guard<std::mutex> lock(planner_mutex());
  auto& cache = plans();
  auto it = cache.find(n);
  if (it != cache.end()) return *it->second;
  AlignedVector<double> real(n);
  AlignedVector<std::complex<double>> bins(n / 2 + 1);
  const int size = static_cast<int>(n);
  auto* c = reinterpret_cast<fftw_complex*>(bins.data());
  std::unique_ptr<RealPlan> plan(new RealPlan());
  plan->n_ = n;
  // Estimated plans: measuring would cost up to a second per size at the
  // first shot for little gain on the sizes good_size picks, and would make
  // the plan (and the last bits of the results) differ from run to run.
  plan->forward_ = fftw_plan_dft_r2c_1d(size, real.data(), c, FFTW_ESTIMATE | FFTW_PRESERVE_INPUT);
  plan->inverse_ = fftw_plan_dft_c2r_1d(size, c, real.data(), FFTW_ESTIMATE);
  if (!plan->forward_ || !plan->inverse_)
    throw std::runtime_error("FFTW could not plan a transform");
  return *cache.emplace(n, std::move(plan)).first->second;
}

std::size_t good_size(std::size_t n) {
  if (n <= 1) return 1;
  for (std::size_t m = n;; ++m) {
    std::size_t r = m;
    std::size_t twos = 0;
    while (r % 2 == 0) {
      r /= 2;
      ++twos;
    }
    // Sizes with few factors of two (2401 = 7^4, 2430 = 2 3^5 5) run several
    // times slower than a slightly larger one with more.
    if (twos < 3 && m >= 16) continue;
    for (std::size_t p : {3, 5})
      while (r % p == 0) r /= p;
    if (r == 1) return m;
  }
}

}  // namespace qv::fft
