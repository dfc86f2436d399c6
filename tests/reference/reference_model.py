#!/usr/bin/env python3
"""Independent reference for the rain model's expected values in the tests.

Written from the model's rules alone, in plain Python: every single-precision
step is a double computation rounded to float32 (exact for +, -, *, / of two
float32 values), and log/exp/pow are the C library's double functions.
Prints C++ initialisers that tests/test_parameters.cpp and
tests/test_generator.cpp hold; rerun it if a rule ever changes on purpose.

  reference_model.py                    prints the tables
  reference_model.py --check PARAMETERS_CPP GENERATOR_CPP
                                        reads the tables from the two test
                                        sources and exits with status 1 (and
                                        says where) unless they are exactly
                                        the rows printed here, in this order

The test suite runs the check (the CTest reference.tables), so a table edited
by hand, or a row added to a table but not here, fails the suite.
"""
import math
import re
import struct
import sys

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


# The cases the tests hold. A record is (map, factor) for the derived form,
# RAINPARAMETERS(map, factor), or the nine values themselves.
DERIVATIONS = [(90, 0.0), (150, 0.0), (500, 0.0), (900, 0.0), (2000, 0.0), (1, 0.0),
               (500, 0.3), (500, -0.3), (150, 0.1), (900, -0.2)]
RUNS = [("map500", (500, 0.0), 12345),
        ("eight", (0.6, 150.0, 40.0, 2.0, 12.0, 300.0, 60.0, 1.5, 0.0), 987654321)]


def record_of(args):
    return derive(args[0], args[1]) if len(args) == 2 else [f32(v) for v in args]


def derivation_rows():
    """(map, factor, bits of fields 0..7) for each derived record."""
    return [(m, f, [bits(v) for v in derive(m, f)[:8]]) for m, f in DERIVATIONS]


def run_rows():
    """(name, record, seed, picks, totals, run) for each run of three years:
    picks are the first four rainy days of each year as (year, day, bits)."""
    rows = []
    for name, args, seed in RUNS:
        res = run(record_of(args), seed, 3)
        picks = []
        for y, (rain, total) in enumerate(res):
            for d, r in enumerate(rain):
                if r != 0 and len([q for q in picks if q[0] == y]) < 4:
                    picks.append((y, d, bits(r)))
        rows.append((name, args, seed, picks, [bits(t) for _, t in res], res))
    return rows


def print_tables():
    print("// derived records: map, factor, fields 0..7 as float bits")
    for m, f, fields in derivation_rows():
        print("  {%d, %sf, {%s}}," % (m, repr(f), ", ".join("0x%08xu" % b for b in fields)))
    print("// runs: seed, first rainy days (year, day, bits), annual totals")
    for name, _, seed, picks, totals, res in run_rows():
        print("  // %s seed %d" % (name, seed))
        print("  days: " + ", ".join("{%d, %d, 0x%08xu}" % p for p in picks))
        print("  totals: " + ", ".join("0x%08xu" % t for t in totals))
        print("  first lines: " + repr(["%d\t%d\t%s" % (0, d, "%.6g" % r) for d, r in enumerate(res[0][0]) if r][:3]))


# ---------------------------------------------------------------- --check
# The tables are read from the C++ source with regular expressions that follow
# its initialisers: DerivationCase{map, factor, {eight words}} and
# RunCase{"name", RAINPARAMETERS(...), seed, {{year, day, word}, ...}, {three words}}.

NUMBER = r"[-+]?[0-9]*\.?[0-9]+(?:[eE][-+]?[0-9]+)?"
WORD = r"0x[0-9a-fA-F]+u"
DERIVATION_ROW = re.compile(
    r"DerivationCase\s*\{\s*(%s)\s*,\s*(%s)f\s*,\s*\{([^{}]*)\}\s*\}" % (NUMBER, NUMBER))
RUN_ROW = re.compile(
    r'RunCase\s*\{\s*"([^"]*)"\s*,\s*RAINPARAMETERS\(([^()]*)\)\s*,\s*([0-9]+)u\s*,'
    r"\s*\{((?:\s*\{[^{}]*\}\s*,?)*)\}\s*,\s*\{([^{}]*)\}\s*\}")
PICK = re.compile(r"\{\s*([0-9]+)\s*,\s*([0-9]+)\s*,\s*(%s)\s*\}" % WORD)


def words(text):
    return [int(w[:-1], 16) for w in re.findall(WORD, text)]


def line_of(source, match):
    return source.count("\n", 0, match.start()) + 1


def check_derivations(path, problems):
    source = open(path, encoding="utf-8").read()
    found = [(m, line_of(source, m)) for m in DERIVATION_ROW.finditer(source)]
    want = derivation_rows()
    if len(found) != len(want):
        problems.append("%s: %d DerivationCase rows, the reference has %d" % (path, len(found), len(want)))
    for (m, line), (w_map, w_factor, w_fields) in zip(found, want):
        got = (int(m.group(1)), f32(float(m.group(2))), words(m.group(3)))
        if got != (w_map, f32(w_factor), w_fields):
            problems.append("%s:%d: DerivationCase{%s, %sf, ...} should be {%d, %sf, {%s}}" % (
                path, line, m.group(1), m.group(2), w_map, repr(w_factor),
                ", ".join("0x%08xu" % b for b in w_fields)))
    return len(found)


def check_runs(path, problems):
    source = open(path, encoding="utf-8").read()
    found = [(m, line_of(source, m)) for m in RUN_ROW.finditer(source)]
    want = run_rows()
    if len(found) != len(want):
        problems.append("%s: %d RunCase rows, the reference has %d" % (path, len(found), len(want)))
    for (m, line), (name, args, seed, picks, totals, _) in zip(found, want):
        where = '%s:%d: RunCase "%s" (the reference\'s %s)' % (path, line, m.group(1), name)
        record = [f32(float(a.strip().rstrip("fF"))) for a in m.group(2).split(",")]
        if record != [f32(a) for a in args]:
            problems.append("%s: the record is RAINPARAMETERS(%s), the reference's is %s" % (
                where, m.group(2), ", ".join(repr(a) for a in args)))
        if int(m.group(3)) != seed:
            problems.append("%s: seed %s, the reference's is %d" % (where, m.group(3), seed))
        got_picks = [(int(y), int(d), int(w[:-1], 16)) for y, d, w in PICK.findall(m.group(4))]
        for i, (g, w) in enumerate(zip(got_picks, picks)):
            if g != w:
                problems.append("%s: rainy day %d is {%d, %d, 0x%08xu}, should be {%d, %d, 0x%08xu}" % (
                    (where, i) + g + w))
        if len(got_picks) != len(picks):
            problems.append("%s: %d rainy days, the reference has %d" % (where, len(got_picks), len(picks)))
        got_totals = words(m.group(5))
        if got_totals != totals:
            problems.append("%s: totals {%s}, should be {%s}" % (
                where, ", ".join("0x%08xu" % t for t in got_totals), ", ".join("0x%08xu" % t for t in totals)))
    return len(found)


def check(parameters_cpp, generator_cpp):
    problems = []
    derivations = check_derivations(parameters_cpp, problems)
    runs = check_runs(generator_cpp, problems)
    for p in problems:
        print(p)
    if problems:
        print("The C++ tables differ from the reference (%s); fix the table, or if a rule changed on purpose,"
              " change this script and paste its output (reference_model.py with no arguments)." % __file__)
        return 1
    print("%d derived records and %d runs equal the reference" % (derivations, runs))
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--check":
        sys.exit(check(sys.argv[2], sys.argv[3]))
    if len(sys.argv) != 1:
        sys.exit(__doc__)
    print_tables()
