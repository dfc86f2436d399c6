\name{ombrix_simulate}
\alias{ombrix_simulate}
\title{Draw a daily rainfall series}
\description{
Draws \code{years} years of daily rain (mm) from a mean annual precipitation,
the eight curve parameters or a model file, with an optional model profile,
exactly as the command line \code{ombrix} does for the same seed.
}
\usage{
ombrix_simulate(years, map = NULL, parameters = NULL, factor = 0, seed,
                persistence = NULL, mix = NULL, gamma_shape = NULL, dry_memory = NULL,
                tail = NULL, year_variability = NULL, month_variability = NULL, model = NULL,
                start = NULL, calendar = "noleap")
}
\arguments{
  \item{years}{the number of 365-day years.}
  \item{map}{the mean annual precipitation (mm).}
  \item{parameters}{the eight curve parameters, in the command line's order.}
  \item{factor}{the fractional change of the volume amplitude (0: none).}
  \item{seed}{the generator's seed, 1 to 4294967295.}
  \item{persistence}{wet-day persistence in [0, 1) (\code{--persistence}).}
  \item{mix}{the weight and light share of mixed-exponential amounts (\code{--mix}).}
  \item{gamma_shape}{the shape of gamma amounts (\code{--gamma-shape}).}
  \item{dry_memory}{the dry-spell memory ratio (\code{--dry-memory}).}
  \item{tail}{a generalized Pareto tail: its shape, or its shape and quantile (\code{--tail}).}
  \item{year_variability}{the yearly factor's log-sd, or its log-sd and year-to-year correlation
    (\code{--year-variability}).}
  \item{month_variability}{the monthly factor's log-sd, or its log-sd and month-to-month correlation
    (\code{--month-variability}).}
  \item{model}{the name of a model file (\code{--model}); it holds its own profile.}
  \item{start}{the date of day 0 of year 0 (a \code{Date} or \code{"YYYY-MM-DD"}).}
  \item{calendar}{\code{"noleap"} or \code{"gregorian"} (29 February added), with \code{start}.}
}
\details{
Give exactly one of \code{map}, \code{parameters} and \code{model}. A call the
program would refuse is an error with the program's own message.
}
\value{
Without \code{start}, a numeric matrix of \code{years} rows and 365 columns
(row \code{y}, column \code{d}: day \code{d - 1} of year \code{y - 1}); with
\code{start}, a data frame of \code{date} and \code{rain}, one row a day in
date order.
}
\examples{
\dontrun{
rain <- ombrix_simulate(10, map = 500, seed = 1)
rowSums(rain)
}
}
