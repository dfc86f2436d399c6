\name{ombrix_fit}
\alias{ombrix_fit}
\alias{print.ombrix_fit}
\title{Fit the model to an observed record}
\description{
Fits the original model and the profile to a daily record by maximum
likelihood, as \code{ombrix --fit} does for a file with the same dates and
values.
}
\usage{
ombrix_fit(data, year_start = NULL, wet_threshold = NULL)
\method{print}{ombrix_fit}(x, ...)
}
\arguments{
  \item{data}{a data frame with a \code{date} column (\code{Date} or
    \code{"YYYY-MM-DD"}) and a numeric \code{rain} column (mm; \code{NA} for a
    missing value).}
  \item{year_start}{the calendar day of the model's day 0, \code{"MM-DD"}
    (\code{--year-start}; default 1 August).}
  \item{wet_threshold}{mm above which a day is rainy (\code{--wet-threshold}).}
  \item{x}{what \code{ombrix_fit} returned.}
  \item{...}{not used.}
}
\value{
A list of class \code{ombrix_fit}: \code{models}, the \code{original} model and,
when usable, the \code{profile}, each with its \code{parameters},
\code{standard_errors}, \code{log_likelihood} (and of each part), \code{aic}
and the nine-field \code{record}; \code{kept}, the model of the lower AIC;
\code{month_factor}, whether AIC keeps the monthly factor tried on that model
(\code{--month-variability}); \code{command}, the kept model's paste-ready
command line with the factor when kept (replace YEARS);
\code{report}, the lines of the program's text. The program's warnings are R
warnings.
}
\examples{
\dontrun{
fit <- ombrix_fit(data.frame(date = dates, rain = rain))
fit$command
}
}
