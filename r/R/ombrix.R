# The R face of the generator. Each function turns its arguments into the
# command line the program would be given, so the library's own parser,
# intake and checks decide what a call means; a refusal is raised as an R
# error with the program's own message.

# A number as its shortest exact decimal text: the program reads it back as
# the same double before narrowing it as it narrows a typed number.
number_text <- function(x) sprintf("%.17g", x)

scalar_number <- function(x, what) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x))
    stop(what, " must be one number", call. = FALSE)
  number_text(x)
}

raise <- function(result) {
  if (!is.null(result$error)) stop(result$error, call. = FALSE)
  result
}

# The options of a model profile, as the command line writes them.
profile_arguments <- function(persistence, mix, gamma_shape, dry_memory, tail, year_variability,
                              month_variability) {
  arguments <- character()
  if (!is.null(persistence))
    arguments <- c(arguments, paste0("--persistence=", scalar_number(persistence, "persistence")))
  if (!is.null(mix)) {
    if (!is.numeric(mix) || length(mix) != 2L || anyNA(mix))
      stop("mix must be two numbers: the weight and the light share", call. = FALSE)
    arguments <- c(arguments, paste0("--mix=", number_text(mix[1]), ",", number_text(mix[2])))
  }
  if (!is.null(gamma_shape))
    arguments <- c(arguments, paste0("--gamma-shape=", scalar_number(gamma_shape, "gamma_shape")))
  if (!is.null(dry_memory))
    arguments <- c(arguments, paste0("--dry-memory=", scalar_number(dry_memory, "dry_memory")))
  if (!is.null(tail))
    arguments <- c(arguments, paste0("--tail=", one_or_two(tail, "tail", "the shape and the quantile")))
  if (!is.null(year_variability))
    arguments <- c(arguments, paste0("--year-variability=",
                                     one_or_two(year_variability, "year_variability", "the sd and the correlation")))
  if (!is.null(month_variability))
    arguments <- c(arguments, paste0("--month-variability=",
                                     one_or_two(month_variability, "month_variability", "the sd and the correlation")))
  arguments
}

# One number, or two written "A,B", as an option takes them.
one_or_two <- function(x, what, pair) {
  if (!is.numeric(x) || !(length(x) %in% c(1L, 2L)) || anyNA(x))
    stop(what, " must be one or two numbers: ", pair, call. = FALSE)
  paste(number_text(x), collapse = ",")
}

# The values and options of a run: the years, then the MAP or the eight
# parameters (with the factor when it is not 0), or a model file.
run_arguments <- function(years, map, parameters, factor, model, profile) {
  given <- !c(is.null(map), is.null(parameters), is.null(model))
  if (sum(given) != 1L)
    stop("give exactly one of map, parameters and model", call. = FALSE)
  values <- scalar_number(years, "years")
  if (!is.null(map)) values <- c(values, scalar_number(map, "map"))
  if (!is.null(parameters)) {
    if (!is.numeric(parameters) || length(parameters) != 8L || anyNA(parameters))
      stop("parameters must be the eight curve parameters", call. = FALSE)
    values <- c(values, number_text(parameters))
  }
  factor_text <- scalar_number(factor, "factor")
  if (factor != 0) {
    if (!is.null(model)) stop("a model file holds its own factor", call. = FALSE)
    values <- c(values, factor_text)
  }
  options <- do.call(profile_arguments, profile)
  if (!is.null(model)) {
    if (!is.character(model) || length(model) != 1L || is.na(model))
      stop("model must be the name of one model file", call. = FALSE)
    options <- c(options, paste0("--model=", path.expand(model)))
  }
  # After "--" every argument is a value, so a negative number stays one.
  c(options, "--", values)
}

dating_arguments <- function(start, calendar) {
  if (!is.character(calendar) || length(calendar) != 1L || is.na(calendar))
    stop("calendar must be \"noleap\" or \"gregorian\"", call. = FALSE)
  arguments <- character()
  if (!is.null(start)) {
    if (inherits(start, "Date")) start <- format(start, "%Y-%m-%d")
    if (!is.character(start) || length(start) != 1L || is.na(start))
      stop("start must be one date", call. = FALSE)
    arguments <- paste0("--start=", start)
  }
  if (!is.null(start) || calendar != "noleap")
    arguments <- c(arguments, paste0("--calendar=", calendar))
  arguments
}

#' @export
ombrix_simulate <- function(years, map = NULL, parameters = NULL, factor = 0, seed,
                            persistence = NULL, mix = NULL, gamma_shape = NULL, dry_memory = NULL,
                            tail = NULL, year_variability = NULL, month_variability = NULL, model = NULL,
                            start = NULL, calendar = "noleap") {
  profile <- list(persistence = persistence, mix = mix, gamma_shape = gamma_shape, dry_memory = dry_memory,
                  tail = tail, year_variability = year_variability, month_variability = month_variability)
  if (missing(seed)) stop("seed is required: a series is replayed from its seed", call. = FALSE)
  arguments <- c(paste0("--seed=", scalar_number(seed, "seed")), dating_arguments(start, calendar),
                 run_arguments(years, map, parameters, factor, model, profile))
  result <- raise(.Call(ombrix_simulate_call, arguments))
  if (isTRUE(result$interrupted)) stop("interrupted", call. = FALSE)
  if (is.null(result$dated)) return(result$rain)
  days <- seq_len(result$days)
  data.frame(date = structure(result$dated[days, 1], class = "Date"), rain = result$dated[days, 2])
}

#' @export
ombrix_params <- function(map = NULL, parameters = NULL, factor = 0, persistence = NULL, mix = NULL,
                          gamma_shape = NULL, dry_memory = NULL, tail = NULL, year_variability = NULL,
                          month_variability = NULL, model = NULL, start = NULL, calendar = "noleap") {
  profile <- list(persistence = persistence, mix = mix, gamma_shape = gamma_shape, dry_memory = dry_memory,
                  tail = tail, year_variability = year_variability, month_variability = month_variability)
  arguments <- c(dating_arguments(start, calendar),
                 run_arguments(1, map, parameters, factor, model, profile))
  result <- raise(.Call(ombrix_params_call, arguments))
  lines <- strsplit(result$text, "\n", fixed = TRUE)[[1]]
  structure(list(record = result$record, text = lines), class = "ombrix_params")
}

#' @export
print.ombrix_params <- function(x, ...) {
  writeLines(x$text)
  invisible(x)
}

# The record as the table the program reads: a date and a rain column, each
# rain as its exact decimal text and a missing one empty.
record_text <- function(data) {
  if (!is.data.frame(data) || !all(c("date", "rain") %in% names(data)))
    stop("data must be a data frame with a date and a rain column", call. = FALSE)
  if (!is.numeric(data$rain)) stop("the rain column must be numeric", call. = FALSE)
  dates <- if (inherits(data$date, "Date")) format(data$date, "%Y-%m-%d") else as.character(data$date)
  rain <- ifelse(is.na(data$rain), "", number_text(data$rain))
  dates[is.na(dates)] <- ""
  paste0("date,rain\n", paste0(dates, ",", rain, "\n", collapse = ""))
}

#' @export
ombrix_fit <- function(data, year_start = NULL, wet_threshold = NULL) {
  name <- "data"
  arguments <- paste0("--fit=", name)
  if (!is.null(year_start)) {
    if (!is.character(year_start) || length(year_start) != 1L || is.na(year_start))
      stop("year_start must be one \"MM-DD\" text", call. = FALSE)
    arguments <- c(arguments, paste0("--year-start=", year_start))
  }
  if (!is.null(wet_threshold))
    arguments <- c(arguments, paste0("--wet-threshold=", scalar_number(wet_threshold, "wet_threshold")))
  result <- raise(.Call(ombrix_fit_call, record_text(data), name, arguments))
  for (line in result$warnings) warning(sub("^Warning: ", "", line), call. = FALSE)
  result$warnings <- NULL
  result$report <- strsplit(result$report, "\n", fixed = TRUE)[[1]]
  structure(result, class = "ombrix_fit")
}

#' @export
print.ombrix_fit <- function(x, ...) {
  writeLines(x$report)
  invisible(x)
}
