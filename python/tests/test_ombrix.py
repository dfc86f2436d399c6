"""The module against the program: the same seed and model give the same
series, the same fit and the same refusals; and what the arrays are."""

import datetime
import gc
import json
import os
import signal
import threading

import numpy as np
import pandas as pd
import pytest

import ombrix
from conftest import SOURCE, rain_text, run_program, series_text_values

EIGHT = [0.3, 170, 55, 2, 12, 180, 90, 5]

# (name, how the module builds the model, the program's numbers and options)
ROUTES = [
    ("map_500", lambda: ombrix.Model.from_map(500), ["500"]),
    ("map_120_factor", lambda: ombrix.Model.from_map(120, 0.25), ["120", "0.25"]),
    ("map_8617_largest", lambda: ombrix.Model.from_map(8617), ["8617"]),
    ("eight_parameters", lambda: ombrix.Model.from_parameters(EIGHT), [*map(str, EIGHT)]),
    ("eight_with_factor", lambda: ombrix.Model.from_parameters(EIGHT, -0.1), [*map(str, EIGHT), "-0.1"]),
    ("persistence", lambda: ombrix.Model.from_map(500, persistence=0.4), ["500", "--persistence=0.4"]),
    ("mixture", lambda: ombrix.Model.from_map(700, persistence=0.2, mix=(0.7, 0.3)),
     ["700", "--persistence=0.2", "--mix=0.7,0.3"]),
    ("gamma", lambda: ombrix.Model.from_parameters(EIGHT, gamma_shape=0.6),
     [*map(str, EIGHT), "--gamma-shape=0.6"]),
    ("dry_memory_tail_yearly_factor",
     lambda: ombrix.Model.from_map(700, persistence=0.3, mix=(0.6, 0.3), dry_memory=0.6, tail=(0.2, 0.9),
                                   year_variability=(0.2, 0.4)),
     ["700", "--persistence=0.3", "--mix=0.6,0.3", "--dry-memory=0.6", "--tail=0.2,0.9",
      "--year-variability=0.2,0.4"]),
    ("gamma_bounded_tail", lambda: ombrix.Model.from_map(500, gamma_shape=0.7, tail=-0.2),
     ["500", "--gamma-shape=0.7", "--tail=-0.2"]),
    ("monthly_factor_beside_yearly",
     lambda: ombrix.Model.from_map(800, persistence=0.2, year_variability=0.15, month_variability=(0.3, 0.5)),
     ["800", "--persistence=0.2", "--year-variability=0.15", "--month-variability=0.3,0.5"]),
    ("monthly_factor_gamma", lambda: ombrix.Model.from_parameters(EIGHT, gamma_shape=0.8, month_variability=0.4),
     [*map(str, EIGHT), "--gamma-shape=0.8", "--month-variability=0.4"]),
]


def program_series(years, numbers, seed, *options):
    status, out, err = run_program(years, *numbers, f"--seed={seed}", "--output=-", *options)
    assert status == 0, err
    return series_text_values(out)


def as_text(rain):
    return [rain_text(value) for value in np.asarray(rain).reshape(-1)]


@pytest.mark.parametrize("name,build,numbers", ROUTES, ids=[route[0] for route in ROUTES])
@pytest.mark.parametrize("seed", [1, 987654321, 4294967295])
def test_series_is_the_programs(name, build, numbers, seed):
    rain = build().simulate(40, seed=seed)
    assert as_text(rain) == program_series(40, numbers, seed)


MODEL_FILES = [
    ("peak_with_profile", {"form": "peak", "parameters": EIGHT, "factor": 0},
     {"persistence": 0.3, "amounts": "mixture", "mix_weight": 0.6, "mix_light": 0.4}, "08-01"),
    ("peak_gamma_january", {"form": "peak", "parameters": EIGHT, "factor": 0.5},
     {"amounts": "gamma", "gamma_shape": 2.5}, "01-01"),
    ("harmonics", {"form": "harmonics", "probability_logit": [-1.2, 0.8, -0.3, 0.2, 0.1],
                   "volume_log": [2.1, 0.4, 0.2]}, {"persistence": 0.25}, "10-01"),
    ("peak_monthly_and_yearly_factors", {"form": "peak", "parameters": EIGHT, "factor": 0},
     {"persistence": 0.2, "year_sd": 0.1, "year_ar": 0.3, "month_sd": 0.35, "month_ar": -0.4}, "08-01"),
]


def write_model(tmp_path, curves, profile, year_start):
    path = tmp_path / "model.json"
    path.write_text(json.dumps({"format": "ombrix model", "version": 1, "year_start": year_start,
                                "curves": curves, "profile": profile, "provenance": {}}))
    return path


@pytest.mark.parametrize("name,curves,profile,year_start", MODEL_FILES, ids=[m[0] for m in MODEL_FILES])
def test_model_file_series_is_the_programs(tmp_path, name, curves, profile, year_start):
    path = write_model(tmp_path, curves, profile, year_start)
    model = ombrix.Model.load(path)
    assert model.year_start == year_start
    assert as_text(model.simulate(30, seed=77)) == program_series(30, [f"--model={path}"], 77)
    start = f"1990-{year_start}"
    assert as_text(model.simulate(30, seed=77, start=start, calendar="gregorian")) == program_series(
        30, [f"--model={path}"], 77, f"--start={start}", "--calendar=gregorian", "--format=csv")


def test_fitted_model_file_is_the_programs(tmp_path):
    path = tmp_path / "fitted.json"
    status, _, err = run_program(f"--fit={SOURCE / 'tests/data/station.csv'}", f"--model-out={path}")
    assert status == 0, err
    model = ombrix.Model.load(path)
    assert as_text(model.simulate(25, seed=5)) == program_series(25, [f"--model={path}"], 5)
    status, out, _ = run_program(f"--model={path}", "--params", "1")
    assert model.params_text() == out


@pytest.mark.parametrize("start", ["2000-08-01", "1899-08-01", "2023-08-01"])
def test_gregorian_series_is_the_programs_with_its_leap_days(start):
    model = ombrix.Model.from_map(650, persistence=0.3)
    rain = model.simulate(12, seed=3, start=start, calendar="gregorian")
    assert as_text(rain) == program_series(12, ["650", "--persistence=0.3"], 3, f"--start={start}",
                                           "--calendar=gregorian", "--format=csv")


def test_realizations_are_the_ensembles_units(tmp_path):
    runs = tmp_path / "runs"
    status, _, err = run_program("--realizations=3", "--seed=42", f"--output={runs}", "20", "500",
                                 "--persistence=0.2")
    assert status == 0, err
    rain = ombrix.Model.from_map(500, persistence=0.2).simulate(20, seed=42, realizations=3)
    assert rain.shape == (3, 20, 365)
    for r in range(3):
        assert as_text(rain[r]) == series_text_values((runs / f"site_r{r}.tsv").read_text()), r
    # A site of one realization is that unit too, not the single run.
    one = ombrix.Model.from_map(500, persistence=0.2).simulate(20, seed=42, site="site")
    np.testing.assert_array_equal(one, rain[0])


@pytest.mark.parametrize("name,build,numbers", ROUTES[::3], ids=[route[0] for route in ROUTES[::3]])
def test_series_on_several_cores_is_the_series_on_one(name, build, numbers):
    model = build()
    one = model.simulate(100, seed=13, start="2001-08-01", calendar="gregorian")
    np.testing.assert_array_equal(model.simulate(100, seed=13, start="2001-08-01", calendar="gregorian",
                                                 jobs=3), one)


# (start, calendar, years, realizations, expected shape); a Gregorian
# series has the days between its start and the same date `years` later.
SHAPES = [
    (None, "noleap", 7, 1, (7, 365)),
    ("2001-08-01", "noleap", 7, 1, (7, 365)),
    ("2001-08-01", "gregorian", 7, 1, (2557,)),
    ("1999-08-01", "gregorian", 3, 4, (4, 1096)),
    (None, "noleap", 2, 5, (5, 2, 365)),
    (None, "noleap", 0, 1, (0, 365)),
]


@pytest.mark.parametrize("start,calendar,years,realizations,shape", SHAPES)
def test_shape_dtype_and_ownership(start, calendar, years, realizations, shape):
    rain = ombrix.Model.from_map(400).simulate(years, seed=9, start=start, calendar=calendar,
                                               realizations=realizations)
    assert rain.shape == shape and rain.dtype == np.float32
    assert rain.flags["C_CONTIGUOUS"] and rain.flags["WRITEABLE"]
    # The array owns the engine's buffer through a capsule: nothing was copied.
    assert type(rain.base).__name__ == "PyCapsule"
    if calendar == "gregorian":
        first = datetime.date.fromisoformat(start)
        assert shape[-1] == (first.replace(year=first.year + years) - first).days


def test_gregorian_days_are_noleap_days_with_29_february_added():
    model = ombrix.Model.from_map(800, mix=(0.5, 0.5))
    noleap = model.simulate(9, seed=11, start="2003-08-01")
    gregorian = model.simulate(9, seed=11, start="2003-08-01", calendar="gregorian")
    dates = pd.date_range("2003-08-01", periods=gregorian.size, freq="D")
    not_leap = ~((dates.month == 2) & (dates.day == 29))
    np.testing.assert_array_equal(gregorian[not_leap], noleap.reshape(-1))


def test_xarray_time_axis_and_attributes(tmp_path):
    xr = pytest.importorskip("xarray")
    model = ombrix.Model.from_map(500)
    noleap = model.to_xarray(3, seed=2, start="2010-08-01")
    assert isinstance(noleap, xr.Dataset) and noleap.sizes["time"] == 3 * 365
    assert noleap.time.values[0].strftime("%Y-%m-%d") == "2010-08-01"
    assert noleap.time.values[-1].strftime("%Y-%m-%d") == "2013-07-31"
    np.testing.assert_array_equal(noleap.precip.values, model.simulate(3, seed=2).reshape(-1))
    gregorian = model.to_xarray(3, seed=2, start="2010-08-01", calendar="gregorian")
    assert str(gregorian.time.values[-1])[:10] == "2013-07-31"
    assert gregorian.sizes["time"] == 1096
    # The attributes are the program's NetCDF file's, as ncdump lists them.
    path = tmp_path / "rain.nc"
    status, _, err = run_program(3, 500, "--seed=2", "--start=2010-08-01", "--format=netcdf", f"--output={path}")
    assert status == 0, err
    import subprocess
    header = subprocess.run(["ncdump", "-h", str(path)], capture_output=True, text=True, check=True).stdout
    for name, value in noleap.precip.attrs.items():
        assert f'precip:{name} = "{value}" ;' in header
    for name in ("Conventions", "featureType", "title", "source"):
        assert f':{name} = "{noleap.attrs[name]}" ;' in header
    assert f':comment = "{noleap.attrs["comment"]};' in header
    ensemble = model.to_xarray(2, seed=2, start="2010-08-01", realizations=3)
    assert dict(ensemble.sizes) == {"realization": 3, "time": 730}


def test_params_are_the_programs():
    cases = [
        (ombrix.Model.from_map(500), ["1", "500"]),
        (ombrix.Model.from_parameters([0.3, 170, 55, 3, 12, 180, 90, 5]), ["1", "0.3", "170", "55", "3", "12",
                                                                          "180", "90", "5"]),
        (ombrix.Model.from_map(500, persistence=0.4, gamma_shape=0.7),
         ["1", "500", "--persistence=0.4", "--gamma-shape=0.7"]),
    ]
    for model, arguments in cases:
        status, out, err = run_program(*arguments, "--params")
        assert status == 0, err
        assert model.params_text() == out
    figures = ombrix.Model.from_map(500).params()
    assert figures["expected annual total (mm)"] == pytest.approx(496.4)
    assert np.float32(figures["rainy day volume shape"]) == np.float32(6.101627)
    gamma = ombrix.Model.from_map(500, persistence=0.4, gamma_shape=0.7).params(start="2000-08-01")
    assert gamma["rainy day amounts"] == "gamma" and np.float32(gamma["persistence"]) == np.float32(0.4)
    assert gamma["probability maximum in year 0"].startswith("2001-01-")


def test_params_of_a_harmonic_model_file(tmp_path):
    path = write_model(tmp_path, *MODEL_FILES[2][1:])
    model = ombrix.Model.load(path)
    status, out, err = run_program(f"--model={path}", "--params", "1")
    assert status == 0, err
    assert model.params_text() == out
    figures = model.params()
    assert figures["probability logit coefficients"] == [-1.2, 0.8, -0.3, 0.2, 0.1]
    assert figures["persistence"] == 0.25
    monthly = figures["monthly"]
    assert list(monthly) == ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec",
                             "year"]
    # The months' totals add up to the year's, to the table's rounding.
    assert sum(monthly[m]["total_mm"] for m in list(monthly)[:12]) == pytest.approx(monthly["year"]["total_mm"],
                                                                                   abs=0.6)


def station_series():
    table = pd.read_csv(SOURCE / "tests/data/station.csv", parse_dates=["DATE"])
    return pd.Series(table["PRCP"].to_numpy(), index=table["DATE"])


def test_fit_of_a_series_is_the_programs_fit_of_the_file():
    status, out, err = run_program(f"--fit={SOURCE / 'tests/data/station.csv'}")
    assert status == 0, err
    fit = ombrix.fit(station_series())
    # The one line that differs names the columns the program found in the
    # file; a Series has its own two.
    columns = "columns read: "
    assert [line for line in fit.text.splitlines() if not line.startswith(columns)] == [
        line for line in out.splitlines() if not line.startswith(columns)]
    assert 'date "date" (column 1), rain "rain" (column 2)' in fit.text
    assert out.splitlines()[0] == fit.command_line
    assert fit.original["parameters"]["rainy day probability amplitude"] == np.float32(0.50132775)
    # The figures are the fit's own (the text above is the program's): AIC is
    # 2k - 2 ln L with the original's 7 parameters and the gamma profile's 9.
    assert fit.original["aic"] == pytest.approx(2 * 7 - 2 * fit.original["log_likelihood"], abs=1e-9)
    assert fit.original["standard_errors"]["rainy day probability width"] == pytest.approx(3.57, abs=5e-3)
    assert fit.profile["amounts"] == "gamma"
    assert fit.profile["aic"] == pytest.approx(2 * 9 - 2 * fit.profile["log_likelihood"], abs=1e-9)
    table = fit.table()
    assert set(table["model"]) == {"original", "profile"}
    # The kept model runs as its line does.
    numbers = fit.command_line.split()[2:]
    assert as_text(fit.model.simulate(15, seed=8)) == program_series(15, numbers, 8)


def test_fit_keeps_every_part_of_the_profile_in_its_model():
    # A record of strong dry memory: its fit keeps the memory, and the fitted
    # model must draw it too, as the paste-ready line does.
    rain = ombrix.Model.from_map(900, persistence=0.3, dry_memory=0.5).simulate(
        40, seed=5, start="1980-08-01", calendar="gregorian")
    fit = ombrix.fit(pd.Series(rain, index=pd.date_range("1980-08-01", periods=rain.size, freq="D")))
    assert "--dry-memory=" in fit.command_line, fit.command_line
    assert fit.model.profile["dry_memory"] != 1.0
    words = fit.command_line.split()[2:]
    assert as_text(fit.model.simulate(20, seed=4)) == program_series(20, words, 4)


def test_fit_of_a_simulated_profile_finds_it_and_runs_its_line():
    # 30 Gregorian years of a strongly persistent, gamma-amount model: the fit
    # must keep the profile, recover its two values within four of its own
    # standard errors, and its model must run as its paste-ready line does.
    truth = ombrix.Model.from_map(600, persistence=0.5, gamma_shape=0.6)
    rain = truth.simulate(30, seed=3, start="1990-08-01", calendar="gregorian")
    fit = ombrix.fit(pd.Series(rain, index=pd.date_range("1990-08-01", periods=rain.size, freq="D")))
    assert fit.profile_kept and fit.profile["amounts"] == "gamma"
    for name, true_value in (("wet-day persistence", 0.5), ("rainy day amount gamma shape", 0.6)):
        fitted, error = fit.profile["parameters"][name], fit.profile["standard_errors"][name]
        assert abs(fitted - true_value) < 4 * error, (name, fitted, error)
    assert fit.kept is fit.profile and fit.model.profile["amounts"] == "gamma"
    words = fit.command_line.split()[2:]
    assert as_text(fit.model.simulate(20, seed=4)) == program_series(20, words, 4)


def test_fit_keeps_a_wide_monthly_factor_as_the_program_does(tmp_path):
    # 30 Gregorian years of a model with a wide monthly factor (s = 0.5): the
    # fit's text is the program's --fit of the same record (the factor's
    # lines included), AIC keeps the factor, its log-sd lies within four of
    # its standard errors, and the kept model runs as its line does.
    rain = ombrix.Model.from_map(800, month_variability=0.5).simulate(
        30, seed=6, start="1990-08-01", calendar="gregorian")
    series = pd.Series(rain, index=pd.date_range("1990-08-01", periods=rain.size, freq="D"))
    path = tmp_path / "record.csv"
    path.write_text(ombrix._record_text(series))
    status, out, err = run_program(f"--fit={path}")
    assert status == 0, err
    fit = ombrix.fit(series)
    columns = "columns read: "
    assert [line for line in fit.text.splitlines() if not line.startswith(columns)] == [
        line for line in out.splitlines() if not line.startswith(columns)]
    assert fit.month_factor_kept and "kept by AIC: the monthly factor" in fit.text
    assert fit.command_line == out.splitlines()[-1] and "--month-variability=" in fit.command_line
    line = next(line for line in fit.text.splitlines() if line.startswith("monthly factor: "))
    sigma = float(line.split("log-sd ")[1].split()[0])
    error = float(line.split("standard error ")[1].split(")")[0])
    assert abs(sigma - 0.5) < 4 * error, (sigma, error)
    assert fit.model.profile["month_sd"] == pytest.approx(sigma, abs=5e-5)
    words = fit.command_line.split()[2:]
    assert as_text(fit.model.simulate(20, seed=4)) == program_series(20, words, 4)


def test_fit_figures_are_the_programs_json_report():
    status, out, err = run_program(f"--fit={SOURCE / 'tests/data/station.csv'}", "--report-format=json")
    assert status == 0, err
    expected = json.loads(out)["figures"]
    table = ombrix.fit(station_series()).figures_table()
    assert list(table.index) == [row["id"] for row in expected]
    for row in expected:
        for column in ("observed", "fitted"):
            # JSON writes a figure with no value as null.
            value = table.loc[row["id"], column]
            assert (np.isnan(value) if row[column] is None else value == row[column]), (row["id"], column)
        assert table.loc[row["id"], "basis"] == row["basis"]


def test_fit_of_a_frame_or_of_dates_and_values_equals_the_series():
    series = station_series()
    frame = pd.DataFrame({"date": series.index, "rain": series.to_numpy()})
    text = ombrix.fit(series).text
    assert ombrix.fit(frame).text == text
    dates = [f"{day:%Y-%m-%d}" for day in series.index]
    assert ombrix.fit(dates, series.to_list()).text == text


# (module call, the program's arguments): both refuse with the same line.
REFUSALS = [
    (lambda: ombrix.Model.from_map(0), ["5", "0"]),
    (lambda: ombrix.Model.from_map(10), ["5", "10"]),
    (lambda: ombrix.Model.from_map(500, 1e30), ["5", "500", "1e30"]),
    (lambda: ombrix.Model.from_parameters([0.3, 170, 55, 2, -12, 180, 90, 5]),
     ["5", "0.3", "170", "55", "2", "-12", "180", "90", "5"]),
    (lambda: ombrix.Model.from_map(500, persistence=1.0), ["5", "500", "--persistence=1"]),
    (lambda: ombrix.Model.from_map(500, mix=(1.5, 0.5)), ["5", "500", "--mix=1.5,0.5"]),
    (lambda: ombrix.Model.from_map(500, gamma_shape=-1), ["5", "500", "--gamma-shape=-1"]),
    (lambda: ombrix.Model.from_map(500, mix=(0.5, 0.5), gamma_shape=2), ["5", "500", "--mix=0.5,0.5",
                                                                         "--gamma-shape=2"]),
    (lambda: ombrix.Model.from_map(500, month_variability=1.5), ["5", "500", "--month-variability=1.5"]),
    (lambda: ombrix.Model.from_map(500, month_variability=(0.2, 1)), ["5", "500", "--month-variability=0.2,1"]),
    (lambda: ombrix.Model.from_map(500).simulate(5, seed=1, calendar="gregorian"),
     ["5", "500", "--seed=1", "--calendar=gregorian"]),
    (lambda: ombrix.Model.from_map(500).simulate(5, seed=1, jobs=0), ["5", "500", "--seed=1", "--jobs=0"]),
    (lambda: ombrix.Model.from_map(500).simulate(5, seed=1, realizations=0),
     ["5", "500", "--seed=1", "--realizations=0"]),
    (lambda: ombrix.Model.from_map(500).simulate(5, seed=0), ["5", "500", "--seed=0"]),
    (lambda: ombrix.Model.from_map(500).simulate(5, seed=2**32), ["5", "500", "--seed=4294967296"]),
    (lambda: ombrix.Model.from_map(500).simulate(5, seed=1, start="2001-02-29"),
     ["5", "500", "--seed=1", "--start=2001-02-29"]),
    (lambda: ombrix.Model.from_map(500).simulate(5, seed=1, calendar="julian"),
     ["5", "500", "--seed=1", "--calendar=julian"]),
    (lambda: ombrix.Model.from_map(500).simulate(5000, seed=1, start="9000-08-01"),
     ["5000", "500", "--seed=1", "--start=9000-08-01", "--output=-"]),
    (lambda: ombrix.Model.load("/nonexistent/model.json"), ["5", "--model=/nonexistent/model.json"]),
]


@pytest.mark.parametrize("call,arguments", REFUSALS, ids=[" ".join(r[1]) for r in REFUSALS])
def test_refusals_raise_the_programs_message(call, arguments):
    status, _, err = run_program(*arguments)
    assert status != 0
    with pytest.raises(ValueError) as raised:
        call()
    assert str(raised.value) == err.splitlines()[0]


def test_model_file_start_refusal_is_the_programs(tmp_path):
    path = write_model(tmp_path, *MODEL_FILES[1][1:])
    status, _, err = run_program("5", f"--model={path}", "--seed=1", "--start=2000-08-01")
    assert status != 0
    with pytest.raises(ValueError, match="^" + pytest.importorskip("re").escape(err.splitlines()[0]) + "$"):
        ombrix.Model.load(path).simulate(5, seed=1, start="2000-08-01")


def test_unfittable_series_raises_the_programs_reason(tmp_path):
    short = pd.Series([0.0] * 400, index=pd.date_range("2000-08-01", periods=400, freq="D"))
    with pytest.raises(ValueError, match="no rainy day"):
        ombrix.fit(short, name="dry")
    csv = tmp_path / "dry.csv"
    csv.write_text("date,rain\n" + "".join(f"{d:%Y-%m-%d},0\n" for d in short.index))
    status, _, err = run_program(f"--fit={csv}")
    assert status != 0
    with pytest.raises(ValueError) as raised:
        ombrix.fit(short, name=str(csv))
    assert str(raised.value) == err.splitlines()[0]


def resident_kib():
    with open("/proc/self/statm") as statm:
        pages = int(statm.read().split()[1])
    import resource
    return pages * resource.getpagesize() // 1024


def test_many_small_calls_keep_memory_flat():
    def small_calls(count):
        for i in range(count):
            model = ombrix.Model.from_map(300 + i % 500, persistence=0.1)
            model.simulate(2, seed=i + 1)
            try:
                ombrix.Model.from_map(0)
            except ValueError:
                pass

    small_calls(1000)
    gc.collect()
    before = resident_kib()
    small_calls(10000)
    gc.collect()
    # 10,000 leaked series of 2 years would hold 28 MB; a few hundred KiB is
    # the allocator's own slack.
    assert resident_kib() - before < 2048


def test_keyboard_interrupt_stops_a_draw():
    # Ctrl-C as a terminal sends it: SIGINT to the process while the draw
    # runs with the GIL released; the Python handler raises the
    # KeyboardInterrupt once the draw looks at the signal flags. The signal is
    # sent again every millisecond until the draw ends, so that a loaded
    # machine that starts the sending thread late still interrupts the draw;
    # the handler raises once and then ignores the rest.
    model = ombrix.Model.from_map(500)
    raised = []

    def handler(signum, frame):
        if not raised:
            raised.append(signum)
            raise KeyboardInterrupt

    previous = signal.signal(signal.SIGINT, handler)
    drawing_ended = threading.Event()

    def interrupt():
        while not drawing_ended.wait(0.001):
            os.kill(os.getpid(), signal.SIGINT)

    interrupter = threading.Thread(target=interrupt)
    interrupter.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            model.simulate(100000, seed=1)
    finally:
        drawing_ended.set()
        interrupter.join()
        signal.signal(signal.SIGINT, previous)
    # The module works on after it.
    assert model.simulate(1, seed=1).shape == (1, 365)
