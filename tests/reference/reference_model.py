#!/usr/bin/env python3
"""Independent reference for the rain model's expected values in the tests.

Written from the model's rules alone, in plain Python: every single-precision
step is a double computation rounded to float32 (exact for +, -, *, / of two
float32 values), and log/exp/pow are the C library's double functions.
Prints C++ initialisers that tests/test_parameters.cpp and
tests/test_generator.cpp hold; rerun it if a rule ever changes on purpose.
"""
import math
import struct

M32 = 0xFFFFFFFF


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def bits(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


class Kiss:
    def __init__(self, z, w, jsr, jcong):
        self.z, self.w, self.jsr, self.jcong = z, w, jsr, jcong

    def int32(self):
        self.z = (36969 * (self.z & 65535) + (self.z >> 16)) & M32
        self.w = (18000 * (self.w & 65535) + (self.w >> 16)) & M32
        mwc = ((self.z << 16) + self.w) & M32
        self.jcong = (69069 * self.jcong + 1234567) & M32
        j = self.jsr
        j ^= (j << 17) & M32
        j ^= j >> 13
        j ^= (j << 5) & M32
        self.jsr = j
        return ((mwc ^ self.jcong) + j) & M32

    def halfclosed01(self):
        return self.int32() / 4294967296.0


def derive(map_int, f):
    p = [0.0] * 9
    M = f32(float(map_int) / 1.05)
    lnM = math.log(M)
    p[0] = f32(0.0004189 * M + 0.1082772)
    p[1] = f32(182.35245 - 26.135966 * p[0])
    p[2] = f32(4.7929879 * lnM + 31.24488)
    p[3] = f32(-0.360935 - 2.55397 * p[0] + 0.05713082 * p[2] + 0.000465807 * M)
    p[4] = f32((0.01660176 * M - 5.3822417) + 4.17701974 * lnM - 40.243339 * p[0] - 0.0666435 * p[2])
    p[5] = f32(191.510119 - 48.62739 * p[0])
    p[6] = f32(0.0231263 * M - 3.501397 - 2.1062518 * p[4] + 0.67337071 * p[5])
    p[7] = f32(72.8194938 - 0.3949018 * p[2] + 6.20975069 * p[3] - 1.4508933 * p[6] + 0.00861436 * p[6] * p[6])
    f = f32(f)
    C = f * (0.3615545 - 0.0579928 * lnM) + (1 - f) + f * f - 0.4 * f * f * f
    p[0] = f32(C * p[0])
    p[4] = f32((1 + f) * p[4])
    p[8] = f
    return p


def gauss(A, L, W, S):
    s1 = f32(182.0 - L)
    s2 = f32(L - 182.0)
    D = f32(2.0 * f32(math.pow(W, S)))
    out = []
    for d in range(365):
        x = f32(float(d) + s1)
        x = math.fmod(x, 365.0)
        x = f32(x + s2)
        dist = abs(f32(x - L))
        pw = f32(math.pow(dist, S))
        e = f32(-pw / D)
        out.append(f32(A * f32(math.exp(e))))
    return out


def run(p, seed, years):
    rng = Kiss(seed, seed, seed, seed)
    vol = gauss(p[4], p[5], p[6], p[7])
    prob = gauss(p[0], p[1], p[2], 2.0)
    result = []
    for _ in range(years):
        rainy = []
        for d in range(365):
            u = rng.halfclosed01()
            rainy.append(1.0 if prob[d] > u and prob[d] > 0.05 else 0.0)
        rain = []
        for d in range(365):
            v = f32(rng.halfclosed01())
            if v == 1.0:
                v = f32(0.99999994)
            v = f32(1.0 - v)
            v = -f32(math.log(v))
            v = f32(f32(v * vol[d]) * rainy[d])
            rain.append(0.0 if v == 0 else v)
        total = 0.0
        for r in rain:
            total = f32(total + r)
        result.append((rain, total))
    return result


def hexf(x):
    return "0x%08xu" % bits(x)


if __name__ == "__main__":
    print("// derived records: map, factor, fields 0..7 as float bits")
    for m, f in [(90, 0.0), (150, 0.0), (500, 0.0), (900, 0.0), (2000, 0.0), (1, 0.0),
                 (500, 0.3), (500, -0.3), (150, 0.1), (900, -0.2)]:
        p = derive(m, f)
        print("  {%d, %sf, {%s}}," % (m, repr(f), ", ".join(hexf(v) for v in p[:8])))
    print("// runs: seed, first rainy days (year, day, bits), annual totals")
    cases = [("map500", derive(500, 0.0), 12345),
             ("eight", [0.6, 150.0, 40.0, 2.0, 12.0, 300.0, 60.0, 1.5, 0.0], 987654321)]
    for name, p, seed in cases:
        res = run(p, seed, 3)
        picks = []
        for y, (rain, total) in enumerate(res):
            for d, r in enumerate(rain):
                if r != 0 and len([q for q in picks if q[0] == y]) < 4:
                    picks.append((y, d, r))
        print("  // %s seed %d" % (name, seed))
        print("  days: " + ", ".join("{%d, %d, %s}" % (y, d, hexf(r)) for y, d, r in picks))
        print("  totals: " + ", ".join(hexf(t) for _, t in res))
        print("  first lines: " + repr(["%d\t%d\t%s" % (0, d, "%.6g" % r) for d, r in enumerate(res[0][0]) if r][:3]))
