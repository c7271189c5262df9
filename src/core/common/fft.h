// Real FFTs in double precision on FFTW, shared by every module that
// correlates or filters (similarity, far field, spectra). Plans are made once
// per size, under one mutex (FFTW's planner is not thread-safe), and live for
// the program's life; executing a plan is thread-safe, each caller bringing
// its own buffers. Transforms are unnormalised, as FFTW's (and numpy.fft.rfft /
// irfft times n).
#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace qv::fft {

// Memory aligned as FFTW wants it for its SIMD code paths.
void* aligned_alloc_bytes(std::size_t bytes);
void aligned_free(void* p) noexcept;

template <typename T>
struct AlignedAllocator {
  using value_type = T;
  AlignedAllocator() = default;
  template <typename U>
  AlignedAllocator(const AlignedAllocator<U>&) {}
  T* allocate(std::size_t n) {
    void* p = aligned_alloc_bytes(n * sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t) noexcept { aligned_free(p); }
  template <typename U>
  bool operator==(const AlignedAllocator<U>&) const {
    return true;
  }
};

template <typename T>
using AlignedVector = std::vector<T, AlignedAllocator<T>>;

// A real transform of n points: n real values <-> n/2 + 1 complex bins.
class RealPlan {
 public:
  std::size_t size() const { return n_; }
  std::size_t bins() const { return n_ / 2 + 1; }
  // `in` holds size() values (kept), `out` bins() values. Both from AlignedVector.
  void forward(const double* in, std::complex<double>* out) const;
  // `in` holds bins() values (overwritten), `out` size() values.
  void inverse(std::complex<double>* in, double* out) const;

 private:
  friend class PlanMaker;
  RealPlan(std::size_t n, void* forward, void* inverse)
      : n_(n), forward_(forward), inverse_(inverse) {}
  std::size_t n_ = 0;
  void* forward_ = nullptr;
  void* inverse_ = nullptr;
};

// The plan for n points (n >= 1), made on first use.
const RealPlan& real_plan(std::size_t n);

// The same, measured: FFTW times candidate algorithms once (at most
// MEASURE_LIMIT_S per direction) and keeps the fastest. For transforms run
// thousands of times a session (every channel of every shot); the last bits
// of a result may differ from an estimated plan's and from run to run.
inline constexpr double MEASURE_LIMIT_S = 0.05;
const RealPlan& measured_real_plan(std::size_t n);

// A size >= n on which FFTW is fast: the smallest of the form 2^a, 3 2^a,
// 5 2^a or 15 2^a with a >= 3 (any 2^a 3^b 5^c below 16); from 48 on at
// most a third above n.
std::size_t good_size(std::size_t n);

}  // namespace qv::fft
