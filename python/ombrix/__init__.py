"""Stochastic daily rainfall series from the Ombrix library, without a shell.

    import ombrix
    model = ombrix.Model.from_map(500)
    rain = model.simulate(100, seed=1)          # float32, 100 x 365, mm
    fit = ombrix.fit(series)                    # a pandas Series of daily rain
    rain = fit.model.simulate(30, seed=7)

The numbers are the program's own: the same seed and model give the same
bits as ``ombrix --seed=N ...``. Refusals raise ValueError with the line the
program prints.
"""

import math

from ._ombrix import NativeModel, fit_text, program_and_version

__all__ = ["Model", "Fit", "fit"]


def _value(text):
    """A figure of the --params text: a number when it reads as one."""
    try:
        return float(text)
    except ValueError:
        return text


def _figure(text):
    """A value of "name: value": a number, a list of numbers, or the text."""
    parts = text.split()
    values = [_value(part) for part in parts]
    if len(values) > 1 and all(isinstance(value, float) for value in values):
        return values
    return _value(text)


def _params_dict(text):
    """The --params text as a dict.

    Lines "name  value" (two or more blanks between) and "name: value" give
    their figure (numbers as floats, lists of numbers as lists); a table whose
    header begins "month" gives "monthly": its rows by their first cell, each
    a dict by the header's names.
    """
    figures = {}
    columns = None
    for line in text.splitlines():
        cells = line.split()
        if columns is not None and len(cells) > 1 and all(isinstance(_value(c), float) for c in cells[1:]):
            figures["monthly"][cells[0]] = dict(zip(columns, map(float, cells[1:])))
            continue
        columns = None
        if cells and cells[0] == "month" and len(cells) > 1:
            columns = cells[1:]
            figures["monthly"] = {}
            continue
        name, gap, value = line.partition("  ")
        if gap:
            figures[name.strip()] = _value(value.strip())
            continue
        name, colon, value = line.partition(": ")
        if colon:
            figures[name.strip()] = _figure(value.strip())
    return figures


def _profile_keywords(profile):
    """The keywords of from_parameters that draw `profile` (the native dict)."""
    keywords = {"persistence": profile["persistence"]}
    if profile["amounts"] == "mixture":
        keywords["mix"] = (profile["mix_weight"], profile["mix_light"])
    elif profile["amounts"] == "gamma":
        keywords["gamma_shape"] = profile["gamma_shape"]
    if profile["dry_memory"] != 1.0:
        keywords["dry_memory"] = profile["dry_memory"]
    if profile["tail_quantile"] != 0.0:
        keywords["tail"] = (profile["tail_shape"], profile["tail_quantile"])
    if profile["year_sd"] != 0.0:
        keywords["year_variability"] = (profile["year_sd"], profile["year_ar"])
    if profile["month_sd"] != 0.0:
        keywords["month_variability"] = (profile["month_sd"], profile["month_ar"])
    return keywords


class Model:
    """A rainfall model: a MAP, eight parameters or a model file, and a profile."""

    def __init__(self, native):
        self._native = native

    @classmethod
    def from_map(cls, map_mm, factor=None, **profile):
        """The model the program derives from a mean annual precipitation (mm).

        factor (the fractional change of the volume amplitude) is 0 when not
        given, as on the command line. The profile's keywords are the
        options': persistence=R, mix=(W, A), gamma_shape=K, dry_memory=M,
        tail=XI or (XI, Q), year_variability=SD or (SD, AR),
        month_variability=SD or (SD, AR).
        """
        return cls(NativeModel.from_map(map_mm, factor, **profile))

    @classmethod
    def from_parameters(cls, parameters, factor=None, **profile):
        """The model of the eight curve parameters, as the command line takes them;
        the profile's keywords as from_map's."""
        return cls(NativeModel.from_parameters(list(parameters), factor, **profile))

    @classmethod
    def load(cls, path):
        """The model of a model file (--model=FILE)."""
        return cls(NativeModel.load(str(path)))

    def __repr__(self):
        import numpy as np

        def single(value):  # the shortest text of the model's float, as the program writes it
            return str(np.float32(value))

        profile = self.profile
        kept = {"persistence": single(profile["persistence"])} if profile["persistence"] else {}
        if profile["amounts"] == "mixture":
            kept["mix"] = f"({single(profile['mix_weight'])}, {single(profile['mix_light'])})"
        elif profile["amounts"] == "gamma":
            kept["gamma_shape"] = single(profile["gamma_shape"])
        extra = "".join(f", {name}={value}" for name, value in kept.items())
        if self.form == "harmonics":
            return f"<ombrix.Model harmonics, day 0 {self.year_start}{extra}>"
        numbers = ", ".join(single(value) for value in self.parameters)
        return f"<ombrix.Model [{numbers}], factor={single(self.factor)}{extra}>"

    @property
    def parameters(self):
        """The record's eight curve parameters (the peak form's)."""
        return self._native.record

    @property
    def factor(self):
        return self._native.factor

    @property
    def profile(self):
        return self._native.profile

    @property
    def form(self):
        return self._native.form

    @property
    def year_start(self):
        """"MM-DD", the calendar day of the model's day 0."""
        return self._native.year_start

    def params_text(self, start=None):
        """The text --params prints for this model."""
        return self._native.params_text(start)

    def params(self, start=None):
        """The --params figures as a dict of name to value (numbers as floats)."""
        return _params_dict(self.params_text(start))

    def simulate(self, years, seed, start=None, calendar="noleap", realizations=1, site=None, jobs=1):
        """Daily rain (mm) as a float32 array that owns the buffer the engine wrote.

        Shape (years, 365), or (days,) for the Gregorian calendar, with a first
        axis of realizations when there are several. One realization of no
        site is the program's run with --seed=seed; several (or a site) are
        the ensemble's units of that site (id "site" when none is given, as
        the program names the one site of --realizations without --sites),
        each from its derived state.
        start is "YYYY-MM-DD" (needed by the Gregorian calendar).
        """
        return self._native.simulate(years, seed=seed, start=start, calendar=calendar,
                                     realizations=realizations, site=site, jobs=jobs)

    def to_xarray(self, years, seed, start, calendar="noleap", realizations=1, site=None, jobs=1):
        """The series as an xarray.Dataset laid out as the program's NetCDF file.

        The variable "precip" (mm) on a CF time axis from start: cftime
        noleap dates for the noleap calendar, numpy dates for the Gregorian
        one; with the file's variable and global attributes. Several
        realizations add a first dimension "realization".
        """
        import numpy as np
        import xarray as xr

        rain = self.simulate(years, seed, start=start, calendar=calendar, realizations=realizations,
                             site=site, jobs=jobs)
        daily = rain.reshape(realizations, -1) if realizations > 1 else rain.reshape(-1)
        days = daily.shape[-1]
        units = f"days since {start} 00:00:00"
        if calendar == "noleap":
            import cftime
            time = cftime.num2date(np.arange(days), units, calendar="noleap")
        else:
            import pandas as pd
            time = pd.date_range(start, periods=days, freq="D")
        dims = ("realization", "time") if realizations > 1 else ("time",)
        coords = {"time": time}
        if realizations > 1:
            coords["realization"] = np.arange(realizations)
        precip = xr.DataArray(daily, dims=dims, coords=coords, name="precip", attrs={
            "standard_name": "lwe_thickness_of_precipitation_amount",
            "long_name": "daily precipitation amount", "units": "mm", "cell_methods": "time: sum"})
        dataset = precip.to_dataset()
        dataset.time.attrs.update({"standard_name": "time", "long_name": "time", "axis": "T"})
        dataset.time.encoding.update({"units": units, "calendar": "noleap" if calendar == "noleap" else "standard"})
        dataset.attrs.update({
            "Conventions": "CF-1.8", "featureType": "timeSeries",
            "title": "Synthetic daily precipitation series",
            "source": f"{program_and_version}, a stochastic daily rainfall generator",
            "comment": f"{program_and_version}, seed {seed}, {years} years"})
        return dataset


class Fit:
    """The program's fit of a record: both models, their figures and the report."""

    def __init__(self, result, year_start):
        self._result = result
        # The calendar day of the fitted model's day 0: a dated series of
        # fit.model starts on it (start="YYYY-" + year_start), as --fit says.
        self.year_start = year_start
        self.text = result["text"]
        self.warnings = result["warnings"]
        self.original = result["original"]
        self.profile = result["profile"]
        self.profile_kept = result["profile_kept"]
        self.month_factor_kept = result["month_factor_kept"]
        self.command_line = result["command_line"]
        self.figures = result["figures"]
        kept = result["kept_profile"]
        parameters = result["kept_record"]
        # The kept model draws the monthly factor when AIC keeps it, with the
        # profile or without it.
        keywords = _profile_keywords(kept) if self.profile_kept else {}
        if result["month_factor_kept"]:
            keywords["month_variability"] = (kept["month_sd"], kept["month_ar"])
        self.model = Model.from_parameters(parameters, **keywords)

    @property
    def kept(self):
        """The kept model's figures (the profile's when it won by AIC)."""
        return self.profile if self.profile_kept else self.original

    def figures_table(self):
        """The observed and fitted climate and validation figures as a pandas DataFrame indexed by id."""
        import pandas as pd
        return pd.DataFrame(self.figures).set_index("id")

    def table(self):
        """Both models' parameters, standard errors, log-likelihoods and AIC as a pandas DataFrame."""
        import pandas as pd
        rows = []
        for name, model in (("original", self.original), ("profile", self.profile)):
            if model is None:
                continue
            for parameter, value in model["parameters"].items():
                rows.append({"model": name, "parameter": parameter, "value": value,
                             "standard_error": model["standard_errors"][parameter],
                             "log_likelihood": model["log_likelihood"], "aic": model["aic"]})
        return pd.DataFrame(rows)


def _record_text(series):
    """A Series of daily rain indexed by dates as the CSV text the program reads."""
    import pandas as pd
    if isinstance(series, pd.DataFrame):
        if series.shape[1] != 2:
            raise ValueError("Error: a record is a Series indexed by dates, or two columns: dates and rain.")
        series = pd.Series(series.iloc[:, 1].to_numpy(), index=pd.to_datetime(series.iloc[:, 0]))
    index = pd.DatetimeIndex(pd.to_datetime(series.index))
    lines = ["date,rain"]
    for date, value in zip(index.strftime("%Y-%m-%d"), series.to_numpy(dtype="float64")):
        # repr is the shortest text that reads back as the same double.
        lines.append(f"{date},{'NA' if math.isnan(value) else repr(float(value))}")
    return "\n".join(lines) + "\n"


def fit(series, values=None, *, name="series", year_start="08-01", wet_threshold=0.0):
    """The program's fit (--fit) of a record of daily rain (mm).

    The record is a pandas Series indexed by dates, a DataFrame of two columns
    (dates, rain), or dates and values given apart: fit(dates, values). name
    stands for the record in messages; year_start ("MM-DD") and
    wet_threshold (mm) are --year-start and --wet-threshold.
    """
    if values is not None:
        import pandas as pd
        series = pd.Series(list(values), index=pd.to_datetime(list(series)))
    return Fit(fit_text(_record_text(series), name, year_start, wet_threshold), year_start)
