# ombrix_fit of a data frame is --fit of the same record: the same report,
# command line and warnings; the figures it lists hold together.

station_record <- function() {
  skip_if(source_dir == "", "OMBRIX_SOURCE_DIR is not set")
  path <- file.path(source_dir, "tests", "data", "station.csv")
  table <- read.csv(path)
  list(path = path, data = data.frame(date = as.Date(table$DATE), rain = table$PRCP))
}

test_that("the fit of the shipped record is --fit's on its file", {
  record <- station_record()
  warnings <- character()
  fit <- withCallingHandlers(ombrix_fit(record$data),
                             warning = function(w) {
                               warnings <<- c(warnings, conditionMessage(w))
                               invokeRestart("muffleWarning")
                             })
  run <- run_program(paste0("--fit=", record$path))
  expect_equal(run$status, 0L)
  expect_identical(fit$command, run$out[1])
  # Only the line naming the file's own columns differs.
  columns <- grepl("^columns read: ", run$out)
  expect_identical(fit$report[!grepl("^columns read: ", fit$report)], run$out[!columns])
  expect_identical(warnings, sub("^Warning: ", "", run$err))
})

test_that("each model's figures hold together", {
  record <- station_record()
  fit <- suppressWarnings(ombrix_fit(record$data))
  expect_setequal(names(fit$models), c("original", "profile"))
  counts <- c(original = 7, profile = 9)  # the shipped record's profile has gamma amounts
  expect_identical(fit$models$profile$amounts, "gamma")
  for (name in names(fit$models)) {
    model <- fit$models[[name]]
    expect_length(model$parameters, counts[[name]])
    expect_identical(names(model$standard_errors), names(model$parameters))
    expect_equal(model$log_likelihood, model$occurrence_log_likelihood + model$amounts_log_likelihood)
    # Akaike's criterion from its definition.
    expect_equal(model$aic, 2 * counts[[name]] - 2 * model$log_likelihood, label = name)
    expect_identical(model$record, as_single(model$record))
  }
  aics <- vapply(fit$models, `[[`, 0, "aic")
  expect_identical(fit$kept, names(which.min(aics)))
  expect_match(fit$command, "^ombrix YEARS( [-0-9.e]+){8}$")
  expect_identical(unname(fit$models$original$parameters[c(1, 2, 3)]),
                   fit$models$original$record[c(1, 2, 3)], tolerance = 1e-6)
})

test_that("a missing value and a character date read as the file's", {
  record <- station_record()
  data <- record$data
  data$rain[10] <- NA
  text <- data.frame(date = format(data$date), rain = data$rain)
  expect_identical(suppressWarnings(ombrix_fit(text))$report, suppressWarnings(ombrix_fit(data))$report)
  path <- tempfile(fileext = ".csv")
  write.csv(data.frame(date = format(data$date), rain = ifelse(is.na(data$rain), "", data$rain)), path,
            row.names = FALSE, quote = FALSE)
  run <- run_program(paste0("--fit=", path))
  expect_identical(suppressWarnings(ombrix_fit(data))$command, run$out[1])
  unlink(path)
})

test_that("a drawn series fitted back gives the figures it was drawn with, within their errors", {
  # 60 years of MAP 500 from the original model: its seven fitted parameters
  # lie within four standard errors of the record's (where the error exists).
  rain <- ombrix_simulate(60, map = 500, seed = 2024, start = "1901-08-01")
  fit <- suppressWarnings(ombrix_fit(rain))
  truth <- ombrix_params(map = 500)$record[c(1, 2, 3, 5, 6, 7, 8)]
  original <- fit$models$original
  ok <- is.finite(original$standard_errors)
  expect_gt(sum(ok), 3)
  expect_true(all(abs(original$parameters[ok] - truth[ok]) < 4 * original$standard_errors[ok]),
              label = paste(names(original$parameters)[ok], collapse = ", "))
})

# Fits a data frame in R and, written with every digit, through --fit; the
# report lines (less the one naming the columns) and the warnings of both.
fit_both_ways <- function(data, options = character(), ...) {
  warnings <- character()
  fit <- withCallingHandlers(ombrix_fit(data, ...), warning = function(w) {
    warnings <<- c(warnings, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  path <- tempfile(fileext = ".csv")
  on.exit(unlink(path))
  writeLines(c("date,rain", paste0(format(data$date), ",", ifelse(is.na(data$rain), "", sprintf("%.17g", data$rain)))),
             path)
  run <- run_program(c(paste0("--fit=", path), options))
  expect_equal(run$status, 0L)
  list(r = fit$report[!grepl("^columns read: ", fit$report)], cli = run$out[!grepl("^columns read: ", run$out)],
       r_warnings = warnings, cli_warnings = sub("^Warning: ", "", run$err), command = fit$command,
       month_factor = fit$month_factor)
}

test_that("drawn records of each profile fit as --fit fits them, with the year start and threshold", {
  cases <- list(
    "persistence and mixed amounts" = list(draw = list(persistence = 0.35, mix = c(0.7, 0.3)), fit = list()),
    "persistence and gamma amounts" = list(draw = list(persistence = 0.2, gamma_shape = 0.6), fit = list()),
    "a year from 1 January, a 1 mm threshold" = list(
      draw = list(), fit = list(year_start = "01-01", wet_threshold = 1),
      options = c("--year-start=01-01", "--wet-threshold=1")),
    "a wide monthly factor, which the fit keeps" = list(draw = list(month_variability = 0.5), fit = list(),
                                                        month_factor = TRUE))
  for (name in names(cases)) {
    case <- cases[[name]]
    data <- do.call(ombrix_simulate, c(list(12, map = 650, seed = 77, start = "1991-01-01"), case$draw))
    both <- do.call(fit_both_ways, c(list(data, if (is.null(case$options)) character() else case$options), case$fit))
    expect_identical(both$r, both$cli, label = name)
    expect_identical(both$r_warnings, both$cli_warnings, label = name)
    # The kept model's line: the first, or the one the monthly factor's
    # lines end with when AIC keeps it.
    lines <- grep("^ombrix YEARS ", both$cli, value = TRUE)
    expect_identical(both$command, lines[length(lines)], label = name)
    expect_identical(both$month_factor, grepl("--month-variability=", both$command, fixed = TRUE), label = name)
    if (isTRUE(case$month_factor)) expect_true(both$month_factor, label = name)
  }
})
