#!/usr/bin/python3
"""Times the shot similarity row and the shot P/B in NumPy beside
bench_signal_metrics, on the same arrays and the same core, interleaved: the
C++ benchmark writes the shots it uses (QV_BENCH_DUMP_DIR); then, round after
round, each case is timed once in C++ and once in every NumPy form, and the
best time of each over the rounds is kept. The ratio is the fastest NumPy form
over ours.

NumPy forms of the similarity row (autocorrelation of each channel's window,
then its similarity to the channel's reference autocorrelation):
  correlate  per channel with numpy.correlate (the form the formulas are
             written in);
  fft        all channels in one call, np.fft.rfft(..., axis=1), at the
             smallest 5-smooth size, the references' standardisation and
             spectra worked out once for the session, as ours are;
  fft-pow2   the same at power-of-two sizes.
NumPy forms of P/B (sum of the traces, each trace's mean removed, and the ratio
of the window peaks), the traces as one 2-d float32 array:
  centred    (X - X.mean(axis=1, keepdims=True)).sum(axis=0) in float64;
  summed     X.sum(axis=0, dtype=float64) - X.sum(dtype=float64) / n.

Times are CPU times of one core (the process is pinned, the benchmark too).

Usage: /usr/bin/python3 bench/numpy_similarity.py <path to bench_signal_metrics>
       [--rounds N] [--cpu C]
"""
import argparse
import json
import os
import subprocess
import tempfile
import time
import timeit

import numpy as np

MIN_SAMPLES = 20


# ---- similarity ------------------------------------------------------------------------

def acorr(x):
    n = len(x)
    if n < MIN_SAMPLES:
        return None
    x = x.astype(np.float64)
    y = (x - x.mean()) * np.hanning(n)
    r = np.correlate(y, y, mode='full')
    half = min(n // 2, n - 1)
    r = r[n - 1 - half: n + half]
    if r[half] != 0:
        r = r / r[half]
    return r.astype(np.float32)


def similarity(a, b, dt_ms):
    m = min(len(a), len(b))
    if m < MIN_SAMPLES:
        return None
    a = a[:m].astype(np.float64)
    b = b[:m].astype(np.float64)
    a = (a - a.mean()) / (a.std() + 1e-12)
    b = (b - b.mean()) / (b.std() + 1e-12)
    c = np.correlate(a, b, mode='full')
    k = int(200 / dt_ms)
    w = c[max(0, (m - 1) - k): (m - 1) + k + 1]
    return float(np.clip(np.max(np.abs(w)) / m, 0.0, 1.0))


def row_correlate(windows, refs, dt_ms):
    return [similarity(r, acorr(w), dt_ms) for w, r in zip(windows, refs)]


def smooth_size(n):
    m = n
    while True:
        r = m
        for p in (2, 3, 5):
            while r % p == 0:
                r //= p
        if r == 1:
            return m
        m += 1


def pow2_size(n):
    return 1 << (n - 1).bit_length()


class BatchedRow:
    """The row with every channel in one transform call; the references are
    standardised and transformed once, when the session starts."""

    def __init__(self, windows, refs, dt_ms, size):
        self.W = np.stack(windows)
        c, n = self.W.shape
        self.n = n
        self.half = n // 2
        self.m = min(2 * self.half + 1, min(len(r) for r in refs))
        self.k = min(int(200 / dt_ms), self.m - 1)
        self.n1 = size(n + self.half)
        self.n2 = size(self.m + self.k)
        self.taper = np.hanning(n)
        a = np.stack([r[:self.m] for r in refs]).astype(np.float64)
        a = (a - a.mean(axis=1, keepdims=True)) / (a.std(axis=1, keepdims=True) + 1e-12)
        self.ref_spectra = np.fft.rfft(a, n=self.n2, axis=1)

    def __call__(self):
        x = self.W.astype(np.float64)
        y = (x - x.mean(axis=1, keepdims=True)) * self.taper
        f = np.fft.rfft(y, n=self.n1, axis=1)
        r = np.fft.irfft(f.real * f.real + f.imag * f.imag, n=self.n1, axis=1)[:, :self.half + 1]
        r0 = r[:, :1]
        safe = np.where(r0 != 0, r0, 1.0)
        half_ac = np.where(r0 != 0, r / safe, 0.0).astype(np.float32)
        ac = np.concatenate([half_ac[:, :0:-1], half_ac], axis=1)[:, :self.m]
        b = ac.astype(np.float64)
        b = (b - b.mean(axis=1, keepdims=True)) / (b.std(axis=1, keepdims=True) + 1e-12)
        c = np.fft.irfft(self.ref_spectra * np.conj(np.fft.rfft(b, n=self.n2, axis=1)),
                         n=self.n2, axis=1)
        k = self.k
        peak = np.maximum(np.abs(c[:, :k + 1]).max(axis=1),
                          np.abs(c[:, self.n2 - k:]).max(axis=1) if k else 0.0)
        return np.clip(peak / self.m, 0.0, 1.0)


# ---- P/B -----------------------------------------------------------------------------------

def pb_from_stack(stack, dt_ms):
    def peak(a, b):
        w = stack[a:b]
        if len(w) < 10 or not np.isfinite(w).all():
            return None
        return np.abs(w - w.mean()).max()
    n = len(stack)
    p = peak(0, min(int(70 / dt_ms), n))
    b = peak(int(80 / dt_ms), min(int(500 / dt_ms), n))
    if p is None or b is None or p < 1e-10 or b < 1e-10:
        return None
    ratio = p / b
    return ratio if 0.5 <= ratio <= 20 else None


def pb_centred(X, dt_ms):
    if not np.isfinite(X).all():
        return None
    x = X.astype(np.float64)
    return pb_from_stack((x - x.mean(axis=1, keepdims=True)).sum(axis=0), dt_ms)


def pb_summed(X, dt_ms):
    total = X.sum(dtype=np.float64)
    if not np.isfinite(total):
        return None
    stack = X.sum(axis=0, dtype=np.float64) - total / X.shape[1]
    return pb_from_stack(stack, dt_ms)


# ---- the run ------------------------------------------------------------------------------

def cpp_time(binary, name, env):
    out = subprocess.run([binary, '--benchmark_filter=^%s$' % name, '--benchmark_format=json',
                          '--benchmark_min_time=0.3'],
                         env=env, check=True, capture_output=True, text=True).stdout
    b = json.loads(out)['benchmarks'][0]
    return b['cpu_time'] * {'us': 1e-6, 'ms': 1e-3, 'ns': 1e-9}[b['time_unit']]


def numpy_time(fn):
    t = timeit.Timer(fn, timer=time.process_time)
    number, _ = t.autorange()
    return min(t.repeat(repeat=3, number=number)) / number


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('binary')
    ap.add_argument('--rounds', type=int, default=3)
    ap.add_argument('--cpu', type=int, default=min(os.sched_getaffinity(0)))
    args = ap.parse_args()
    os.sched_setaffinity(0, {args.cpu})  # the benchmark inherits the core

    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, QV_BENCH_DUMP_DIR=tmp)
        subprocess.run([args.binary, '--benchmark_filter=BM_SimilarityRow/|BM_PeakToBubble/',
                        '--benchmark_min_time=0.01'], env=env, check=True, capture_output=True)
        cases = []
        for dt10 in (1, 5):
            for ch in (24, 90):
                z = np.load(os.path.join(tmp, 'shot_%d_%d.npz' % (ch, dt10)))
                windows = [z['w_%d' % i] for i in range(ch)]
                refs = [z['r_%d' % i] for i in range(ch)]
                dt = dt10 / 10.0
                forms = {
                    'correlate': lambda w=windows, r=refs, d=dt: row_correlate(w, r, d),
                    'fft': BatchedRow(windows, refs, dt, smooth_size),
                    'fft-pow2': BatchedRow(windows, refs, dt, pow2_size),
                }
                assert np.allclose(forms['fft'](), row_correlate(windows, refs, dt), atol=1e-9)
                cases.append(('similarity %2d ch %.1f ms' % (ch, dt),
                              'BM_SimilarityRow/%d/%d' % (ch, dt10), forms))
        for samples in (8000, 20480):
            for ch in (24, 90):
                z = np.load(os.path.join(tmp, 'pb_%d_%d.npz' % (ch, samples)))
                X = np.stack([z['t_%d' % i] for i in range(ch)])
                forms = {'centred': lambda X=X: pb_centred(X, 0.5),
                         'summed': lambda X=X: pb_summed(X, 0.5)}
                assert abs(pb_centred(X, 0.5) - pb_summed(X, 0.5)) < 1e-9
                cases.append(('P/B %2d ch x %5d' % (ch, samples),
                              'BM_PeakToBubble/%d/%d' % (ch, samples), forms))

        best = {}
        for _ in range(args.rounds):
            for label, bench, forms in cases:
                times = best.setdefault(label, {})
                times['ours'] = min(times.get('ours', 1e9), cpp_time(args.binary, bench, env))
                for name, fn in forms.items():
                    times[name] = min(times.get(name, 1e9), numpy_time(fn))

    print('%-28s %10s  %s' % ('case', 'ours_ms', 'NumPy forms in ms (ratio NumPy / ours)'))
    for label, _, forms in cases:
        times = best[label]
        ours = times['ours']
        fastest = min(times[n] for n in forms)
        cells = ['%s %.3f (%.1fx)' % (n, times[n] * 1e3, times[n] / ours) for n in forms]
        print('%-28s %10.3f  %s; fastest NumPy / ours = %.1fx' % (
            label, ours * 1e3, ', '.join(cells), fastest / ours))


if __name__ == '__main__':
    main()
