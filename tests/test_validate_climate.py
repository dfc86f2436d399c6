#!/usr/bin/env python3
"""tools/validate-climate: its statistics on series whose figures are known,
the Markov-chain peer's fit, and a whole run on the Seattle record whose
tab-separated table must parse.

Run by CTest as `test_validate_climate.py TOOL PROGRAM RECORD`."""

import importlib.machinery
import importlib.util
import math
import random
import subprocess
import sys
import unittest

TOOL, PROGRAM, RECORD = sys.argv[1:4]
del sys.argv[1:4]


def load_tool():
    loader = importlib.machinery.SourceFileLoader("validate_climate", TOOL)
    spec = importlib.util.spec_from_loader("validate_climate", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


vc = load_tool()


def series_of(days, year=2001):
    """A Series of one 365-day year from 1 January: `days` is the rain of each."""
    lengths = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]
    s = vc.Series()
    for month, length in enumerate(lengths, start=1):
        for _ in range(length):
            s.year.append(year)
            s.month.append(month)
    s.rain = list(days)
    assert len(s.rain) == 365
    return s


def statistic(values, name):
    return values[vc.STATISTICS.index(name)]


class Statistics(unittest.TestCase):
    # 73 cycles of wet, wet, dry, dry, dry: every wet spell 2 days, every dry
    # spell 3; rain 1 mm then 3 mm in each wet spell.
    def cycles(self):
        return [1.0, 3.0, 0.0, 0.0, 0.0] * 73

    def test_spells_persistence_and_amounts_of_a_known_year(self):
        got = vc.statistics(series_of(self.cycles()), 0.0)
        # Transitions: per cycle W->W, W->D, D->D twice, and D->W into the next (72 of them).
        cases = {
            "annual total, mean (mm)": 292.0,
            "wet days a year": 146.0,
            "P(wet | wet)": 0.5,
            "P(wet | dry)": 72.0 / 218.0,
            "wet spell, mean (days)": 2.0,
            "dry spell, mean (days)": 3.0,
            "share of 1-day wet spells": 0.0,
            "wet spell, 90th percentile (days)": 2.0,
            "dry spell, longest (days)": 3.0,
            "wet-day rain, mean (mm)": 2.0,
            "wet-day rain, median (mm)": 2.0,  # halfway between the 73rd and 74th of 146
            "wet-day rain, coefficient of variation": math.sqrt(146.0 / 145.0) / 2.0,
            "annual maximum daily rain, mean (mm)": 3.0,
            "largest daily rain (mm)": 3.0,
        }
        for name, want in cases.items():
            self.assertAlmostEqual(statistic(got, name), want, places=12, msg=name)
        # One year: no spread of annual totals, no return level.
        self.assertTrue(math.isnan(statistic(got, "annual total, standard deviation (mm)")))
        self.assertTrue(math.isnan(statistic(got, "10-year return level of daily rain (mm)")))
        # Lag-1 correlation of a 0/1 sequence: P(W|W) - P(W|D) when the
        # shares of the first and second days of the pairs are equal (here
        # nearly; computed exactly from the counts).
        n11, n10, n01, n00 = 73, 73, 72, 146
        pairs = n11 + n10 + n01 + n00
        x, y = (n11 + n10) / pairs, (n11 + n01) / pairs
        want = (n11 / pairs - x * y) / math.sqrt(x * (1 - x) * y * (1 - y))
        self.assertAlmostEqual(statistic(got, "lag-1 autocorrelation of occurrence"), want, places=12)

    def test_the_share_of_1_day_dry_spells_comes_after_the_25(self):
        # Cycles of wet, dry, wet, dry, dry: dry spells of 1 and 2 days in
        # turn, from day 1 on.
        days = [2.0, 0.0, 2.0, 0.0, 0.0] * 73
        got = vc.statistics(series_of(days), 0.0, extras=True)
        self.assertEqual(len(got), len(vc.STATISTICS) + len(vc.EXTRAS))
        self.assertEqual(got[:len(vc.STATISTICS)], vc.statistics(series_of(days), 0.0))
        # 146 dry spells, the last cut by the record's end: 73 of 1 day, 72 of 2.
        self.assertAlmostEqual(got[len(vc.STATISTICS) + vc.EXTRAS.index("share of 1-day dry spells")],
                               73.0 / 145.0, places=12)

    def test_interannual_sd_of_monthly_totals_is_the_mean_of_the_months_sds(self):
        # Two years, 1 mm a day then 2 mm a day: a month of L days totals L
        # and 2L, whose sample sd is L / sqrt(2); the mean over the months is
        # (365 / 12) / sqrt(2). A missing day leaves its month out of the year.
        two = series_of([1.0] * 365)
        second = series_of([2.0] * 365, year=2002)
        two.year += second.year
        two.month += second.month
        two.rain += second.rain
        got = vc.statistics(two, 0.0, extras=True)
        name = "interannual sd of monthly totals (mm)"
        self.assertAlmostEqual(got[len(vc.STATISTICS) + vc.EXTRAS.index(name)], 365.0 / 12.0 / math.sqrt(2.0),
                               places=12)
        two.rain[0] = None  # January of the first year is no longer complete
        got = vc.statistics(two, 0.0, extras=True)
        self.assertAlmostEqual(got[len(vc.STATISTICS) + vc.EXTRAS.index(name)],
                               (365.0 - 31.0) / 11.0 / math.sqrt(2.0), places=12)

    def test_wet_threshold_and_missing_days(self):
        days = self.cycles()
        # A threshold of 1 mm makes the 1 mm days dry: wet spells of 1 day.
        got = vc.statistics(series_of(days), 1.0)
        self.assertEqual(statistic(got, "share of 1-day wet spells"), 1.0)
        # Dry spells: 72 of 4 days; the first 1 mm day and the last 3 days
        # are cut by the ends of the record and left out.
        self.assertEqual(statistic(got, "dry spell, mean (days)"), 4.0)
        # A missing day cuts the spells it falls in (day 0 alone is left, cut
        # by the start and the gap: left out) and makes no year complete.
        days[1] = None
        got = vc.statistics(series_of(days), 0.0)
        self.assertEqual(statistic(got, "share of 1-day wet spells"), 0.0)
        self.assertEqual(statistic(got, "wet spell, mean (days)"), 2.0)
        self.assertTrue(math.isnan(statistic(got, "annual maximum daily rain, mean (mm)")))
        self.assertAlmostEqual(statistic(got, "annual total, mean (mm)"), 289.0 / 364.0 * 365.0, places=9)

    def test_windows_are_whole_calendar_years(self):
        s = vc.Series()
        # From 1 August 2001 to 31 July 2011: 9 whole calendar years, 2 windows of 4.
        for year in range(2001, 2012):
            for month in range(1, 13):
                if (year == 2001 and month < 8) or (year == 2011 and month > 7):
                    continue
                for _ in range(vc.month_days(2001, month)):
                    s.year.append(year)
                    s.month.append(month)
                    s.rain.append(0.0)
        got = vc.windows(s, 4)
        self.assertEqual([(w.year[0], w.year[-1], len(w)) for w in got], [(2002, 2005, 1460), (2006, 2009, 1460)])


class Peer(unittest.TestCase):
    def test_transitions_come_back_within_their_standard_errors(self):
        peer = {m: (0.1 + 0.02 * m, 0.7 - 0.03 * m, (0.4, 2.0, 12.0)) for m in range(1, 13)}
        series = vc.simulate_peer(peer, 400, 0.0, seed=7)
        fitted = vc.fit_peer(series, 0.0)
        for m in range(1, 13):
            for k in (0, 1):
                p = peer[m][k]
                # Days of the month that follow a dry (k = 0) or a wet day.
                previous = [series.rain[i - 1] > 0 for i in range(1, len(series)) if series.month[i] == m]
                n = sum(1 for w in previous if w == bool(k))
                error = math.sqrt(p * (1 - p) / n)
                self.assertLess(abs(fitted[m][k] - p), 4 * error, msg="month %d, %s" % (m, k))

    def test_mixture_is_the_maximum_of_the_likelihood(self):
        generator = random.Random(11)
        w, a, b = 0.6, 1.5, 9.0
        xs = [generator.expovariate(1 / (a if generator.random() < w else b)) for _ in range(5000)]

        def log_likelihood(w, a, b):
            return sum(math.log(w / a * math.exp(-x / a) + (1 - w) / b * math.exp(-x / b)) for x in xs)

        fw, fa, fb = vc.mixed_exponential(xs)
        # EM keeps the mixture's mean at the sample mean, and its fit is at
        # least as likely as the true parameters and a single exponential.
        self.assertAlmostEqual(fw * fa + (1 - fw) * fb, sum(xs) / len(xs), places=9)
        self.assertGreaterEqual(log_likelihood(fw, fa, fb), log_likelihood(w, a, b) - 1e-6)
        m = sum(xs) / len(xs)
        self.assertGreater(log_likelihood(fw, fa, fb), log_likelihood(1.0, m, m))

    def test_too_few_values_give_one_exponential(self):
        self.assertEqual(vc.mixed_exponential([]), (1.0, 1.0, 1.0))
        self.assertEqual(vc.mixed_exponential([2.0, 4.0]), (1.0, 3.0, 3.0))
        self.assertEqual(vc.mixed_exponential([5.0, 5.0, 5.0]), (1.0, 5.0, 5.0))


class WholeRun(unittest.TestCase):
    def test_seattle_table_parses(self):
        result = subprocess.run([sys.executable, TOOL, RECORD, "--ombrix=" + PROGRAM, "--years=200", "--tsv"],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        rows = [line.split("\t") for line in result.stdout.splitlines()]
        # --fit keeps the monthly factor on this record: its second line is model 2.
        self.assertEqual(rows[0], ["statistic", "observed", "model 1 5%", "model 1 95%", "model 1 outside",
                                   "model 2 5%", "model 2 95%", "model 2 outside",
                                   "Markov peer 5%", "Markov peer 95%", "Markov peer outside"])
        self.assertEqual([row[0] for row in rows[1:26]], vc.STATISTICS)
        outside = [0, 0, 0]
        for row in rows[1:26]:
            self.assertEqual(len(row), 11, row)
            observed = float(row[1])
            for j, column in enumerate((2, 5, 8)):
                low, high = float(row[column]), float(row[column + 1])
                self.assertLessEqual(low, high, row)
                self.assertEqual(row[column + 2], "yes" if observed < low or observed > high else "no", row)
                outside[j] += row[column + 2] == "yes"
        self.assertEqual(rows[26], ["outside the band", "", "", "", str(outside[0]), "", "", str(outside[1]),
                                    "", "", str(outside[2])])
        self.assertEqual(len(rows), 27)

    def test_a_bad_record_is_one_line_and_status_2(self):
        result = subprocess.run([sys.executable, TOOL, "/nonexistent/record.csv", "--ombrix=" + PROGRAM],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stderr, "Error: /nonexistent/record.csv: No such file or directory\n")


if __name__ == "__main__":
    unittest.main()
