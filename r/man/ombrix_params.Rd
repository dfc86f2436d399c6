\name{ombrix_params}
\alias{ombrix_params}
\alias{print.ombrix_params}
\title{The parameters a run would use}
\description{
The text \code{ombrix --params} prints for the same model, and the nine
fields of the record the generator draws with.
}
\usage{
ombrix_params(map = NULL, parameters = NULL, factor = 0, persistence = NULL, mix = NULL,
              gamma_shape = NULL, dry_memory = NULL, tail = NULL, year_variability = NULL,
              month_variability = NULL, model = NULL, start = NULL, calendar = "noleap")
\method{print}{ombrix_params}(x, ...)
}
\arguments{
  \item{map, parameters, factor, persistence, mix, gamma_shape, dry_memory, tail, year_variability,
    month_variability, model, start, calendar}{as in
    \code{\link{ombrix_simulate}}.}
  \item{x}{what \code{ombrix_params} returned.}
  \item{...}{not used.}
}
\value{
A list of class \code{ombrix_params}: \code{record}, the nine fields, and
\code{text}, the lines of the program's text.
}
\examples{
\dontrun{
ombrix_params(map = 500)
}
}
