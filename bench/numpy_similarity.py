#!/usr/bin/python3
"""Times the shot similarity row in NumPy beside bench_signal_metrics, on the
same arrays: the C++ benchmark writes the shots it uses (QV_BENCH_DUMP_DIR),
this script times numpy.correlate-based autocorrelation and similarity on them
and prints both times and their ratio.

Usage: /usr/bin/python3 bench/numpy_similarity.py <path to bench_signal_metrics>
"""
import json
import os
import subprocess
import sys
import tempfile
import timeit

import numpy as np


def acorr(x):
    n = len(x)
    if n < 20:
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
    if m < 20:
        return None
    a = a[:m].astype(np.float64)
    b = b[:m].astype(np.float64)
    a = (a - a.mean()) / (a.std() + 1e-12)
    b = (b - b.mean()) / (b.std() + 1e-12)
    c = np.correlate(a, b, mode='full')
    k = int(200 / dt_ms)
    w = c[max(0, (m - 1) - k): (m - 1) + k + 1]
    return float(np.clip(np.max(np.abs(w)) / m, 0.0, 1.0))


def row(windows, refs, dt_ms):
    return [similarity(r, acorr(w), dt_ms) for w, r in zip(windows, refs)]


def main():
    binary = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, QV_BENCH_DUMP_DIR=tmp)
        out = subprocess.run([binary, '--benchmark_filter=BM_SimilarityRow/', '--benchmark_format=json'],
                             env=env, check=True, capture_output=True, text=True).stdout
        cpp = {}
        for b in json.loads(out)['benchmarks']:
            _, ch, dt10 = b['name'].split('/')
            cpp[(int(ch), int(dt10))] = b['real_time'] * {'us': 1e-6, 'ms': 1e-3, 'ns': 1e-9}[b['time_unit']]
        print('%-9s %-6s %12s %12s %8s' % ('channels', 'dt_ms', 'numpy_ms', 'ours_ms', 'ratio'))
        for (ch, dt10), ours in sorted(cpp.items(), key=lambda kv: (kv[0][1], kv[0][0])):
            z = np.load(os.path.join(tmp, 'shot_%d_%d.npz' % (ch, dt10)))
            windows = [z['w_%d' % i] for i in range(ch)]
            refs = [z['r_%d' % i] for i in range(ch)]
            dt = dt10 / 10.0
            reps = 5
            t = min(timeit.repeat(lambda: row(windows, refs, dt), number=1, repeat=reps))
            print('%-9d %-6.1f %12.3f %12.3f %8.1f' % (ch, dt, t * 1e3, ours * 1e3, t / ours))


if __name__ == '__main__':
    main()
