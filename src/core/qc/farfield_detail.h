// Private helpers of the far-field engine shared between its source files, the
// QC modules built on the engine (hydrophone QC, notional QC, ghost-notch
// depth) and their tests: the FFT plan cache, value readings with Python's
// rules, and the engine's underscore-named steps. Not for other areas.
#pragma once

#include <complex>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/qc/farfield.h"

namespace qv::farfield::detail {

// ---- FFT (NumPy's conventions: rfft unscaled, irfft divided by n) ---------------
//
// Plans are cached per length and created under one mutex; each call runs on
// per-thread aligned buffers with FFTW's new-array execute, so concurrent
// calls are safe.

// Real FFT of x[0..len) zero-padded (or cut) to n points: n/2 + 1 bins.
void rfft(const double* x, std::size_t len, std::size_t n, std::complex<double>* out);
// Inverse real FFT of n/2 + 1 bins to n points divided by n; the imaginary parts
// of the 0 Hz and Nyquist bins do not count. Writes the first `keep` samples.
void irfft(const std::complex<double>* bins, std::size_t n, double* out, std::size_t keep);

// ---- value readings -------------------------------------------------------------

// Python float(value): a number (bool as 0/1) or a text that reads as one.
// Throws std::invalid_argument naming `what` otherwise.
double to_float(const Json& value, std::string_view what);
// Python int(value): an integer, a float truncated toward zero, or a decimal
// integer text. Throws std::invalid_argument naming `what` otherwise.
long long to_int(const Json& value, std::string_view what);

// The value under `key` when `obj` is a mapping that has it, else null.
const Json* member(const Json& obj, std::string_view key);
// Whether `v` points at a value that is not null.
inline bool present(const Json* v) { return v != nullptr && !v->is_null(); }
// The mapping `v` points at; an empty one when it is absent, null or no mapping.
const Json& object_or_empty(const Json* v);
// The value under `key`, or a null value: a reference, never a copy.
const Json& value_or_null(const Json& obj, std::string_view key);

// A setting the computation cannot do without, as a float; throws
// std::invalid_argument when it is missing or not a number.
double required_number(const Json& cfg, const char* key);

// Message to `log`, or to stderr when the sink is empty.
void emit(const LogSink& log, const std::string& message);

// ---- underscore-named steps -------------------------------------------------------

// The channels of one parity ("odd", "even"; anything else but "both" = even).
std::vector<int> _by_parity(const std::vector<int>& channels, std::string_view mode);

// Direct (r) and ghost (g) path lengths from each cluster's hydrophone (rows)
// to each cluster (columns).
std::pair<Matrix, Matrix> _distances(const std::vector<Cluster>& clusters,
                                     const std::vector<double>& depths,
                                     const std::vector<double>& nfh_height);
// Refuses a hydrophone not nearer its own cluster than to another one.
void _check_geometry(const Matrix& r);
// FFT length for a record of N samples: the power of two >= max(2N, 2).
long long _pad_len(long long N);

// x(t - d) by linear interpolation, zero outside the record.
std::vector<double> _shift(const std::vector<double>& x, double d);

// Width in Hz of the contiguous band around i_peak within `drop` dB of it.
double _span_around(const std::vector<double>& db, const std::vector<double>& f, std::size_t i_peak,
                    double drop);

// The deviation of a measured value from a target: per cent of a non-zero
// value for a percentage target, the plain difference otherwise.
double deviation(double value, const Target& tg);
// |deviation| <= tol (NaN is never within).
bool _within(double value, const Target& tg);
int _failing_now(const std::vector<Json>& rows, const TargetMap& tmap);

enum class Reduction { min, max, median };
// The reduction of the non-null values, or null when none is left.
std::optional<double> _summary(const std::vector<std::optional<double>>& vals, Reduction how);

}  // namespace qv::farfield::detail
