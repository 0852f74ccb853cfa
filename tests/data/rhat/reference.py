#!/usr/bin/env python3
"""Reference values of the rank-normalised split R-hat and the bulk/tail ESS.

Written from the published formulas (rank normalisation with offset 3/8,
split chains, folded R-hat, Geyer's initial monotone sequence on the combined
autocorrelation) in plain Python, independently of the C++ code. Run once;
its output is reference.csv beside it. The series come from the generator
below, which tests/postproc/rhat_test.cpp repeats exactly.
"""
import math
from statistics import NormalDist

MASK = (1 << 64) - 1


class SplitMix:
    def __init__(self, seed):
        self.s = seed & MASK

    def next(self):
        self.s = (self.s + 0x9E3779B97F4A7C15) & MASK
        z = self.s
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        return z ^ (z >> 31)

    def uniform(self):  # (0, 1)
        return ((self.next() >> 11) + 0.5) / float(1 << 53)

    def normal(self):  # one Box-Muller deviate per pair of uniforms
        u1, u2 = self.uniform(), self.uniform()
        return math.sqrt(-2.0 * math.log(u1)) * math.cos(2.0 * math.pi * u2)


def series(kind, seed, chains, n):
    g = SplitMix(seed)
    out = []
    for k in range(chains):
        c = []
        x = g.normal()
        for i in range(n):
            e = g.normal()
            if kind == "normal":
                v = e
            elif kind == "ar07":
                x = 0.7 * x + math.sqrt(1 - 0.49) * e
                v = x
            elif kind == "shift":
                v = e + 0.5 * k
            elif kind == "scale":
                v = e * (3.0 if k == chains - 1 else 1.0)
            elif kind == "ties":
                v = float(math.floor(1.5 + e))
            c.append(v)
        out.append(c)
    return out


def split(chs):
    out = []
    for c in chs:
        h = len(c) // 2
        out.append(c[:h])
        out.append(c[len(c) - h:])
    return out


def znorm(chs):
    flat = sorted((v, k, i) for k, c in enumerate(chs) for i, v in enumerate(c))
    S = len(flat)
    z = [[0.0] * len(c) for c in chs]
    j = 0
    while j < S:
        h = j
        while h < S and flat[h][0] == flat[j][0]:
            h += 1
        r = (j + 1 + h) / 2.0  # average of ranks j+1 .. h
        score = NormalDist().inv_cdf((r - 3.0 / 8.0) / (S - 2 * 3.0 / 8.0 + 1))
        for q in range(j, h):
            z[flat[q][1]][flat[q][2]] = score
        j = h
    return z


def mean(x):
    return sum(x) / len(x)


def var(x):
    m = mean(x)
    return sum((v - m) ** 2 for v in x) / (len(x) - 1)


def rhat(chs):
    n = len(chs[0])
    B = n * var([mean(c) for c in chs])
    W = mean([var(c) for c in chs])
    return math.sqrt((B / W + n - 1) / n)


def quantile7(chs, p):
    a = sorted(v for c in chs for v in c)
    h = (len(a) - 1) * p
    lo = math.floor(h)
    hi = min(lo + 1, len(a) - 1)
    return a[lo] + (h - lo) * (a[hi] - a[lo])


def ess(chs):
    m, n = len(chs), len(chs[0])
    acovs = []
    for c in chs:
        mu = mean(c)
        acovs.append([sum((c[i] - mu) * (c[i + t] - mu) for i in range(n - t)) / n for t in range(n)])
    acov = [mean([a[t] for a in acovs]) for t in range(n)]
    mean_var = acov[0] * n / (n - 1)
    var_plus = mean_var * (n - 1) / n + (var([mean(c) for c in chs]) if m > 1 else 0.0)
    rho = [0.0] * n
    t = 0
    even = 1.0
    odd = 1 - (mean_var - acov[1]) / var_plus
    rho[0], rho[1] = even, odd
    while t < n - 5 and even + odd > 0:
        t += 2
        even = 1 - (mean_var - acov[t]) / var_plus
        odd = 1 - (mean_var - acov[t + 1]) / var_plus
        if even + odd >= 0:
            rho[t], rho[t + 1] = even, odd
    max_t = t
    if even > 0:
        rho[max_t] = even
    t = 0
    while t <= max_t - 4:
        t += 2
        if rho[t] + rho[t + 1] > rho[t - 2] + rho[t - 1]:
            rho[t] = rho[t + 1] = (rho[t - 2] + rho[t - 1]) / 2
    tau = -1 + 2 * sum(rho[:max_t]) + rho[max_t]
    tau = max(tau, 1 / math.log10(m * n))
    return m * n / tau


def diagnostics(chs):
    sp = split(chs)
    med = quantile7(chs, 0.5)
    folded = [[abs(v - med) for v in c] for c in sp]
    r = max(rhat(znorm(sp)), rhat(znorm(folded)))
    bulk = ess(znorm(sp))
    tails = []
    for p in (0.05, 0.95):
        q = quantile7(chs, p)
        tails.append(ess([[1.0 if v <= q else 0.0 for v in c] for c in sp]))
    return r, bulk, min(tails)


CASES = [("normal", 1, 4, 200), ("ar07", 2, 2, 301), ("shift", 3, 3, 150), ("scale", 4, 4, 100), ("ties", 5, 2, 250)]

if __name__ == "__main__":
    print("kind,seed,chains,draws,rhat,ess_bulk,ess_tail")
    for kind, seed, chains, n in CASES:
        r, b, t = diagnostics(series(kind, seed, chains, n))
        print("%s,%d,%d,%d,%.12g,%.12g,%.12g" % (kind, seed, chains, n, r, b, t))
