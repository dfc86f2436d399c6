# A call the program refuses is an R error with the program's own message.

refusal_cases <- list(
  "MAP below the usable range" = list(r = list(years = 1, map = 5, seed = 1), cli = c("--seed=1", "1", "5")),
  "seed 0" = list(r = list(years = 1, map = 500, seed = 0), cli = c("--seed=0", "1", "500")),
  "seed past 32 bits" = list(r = list(years = 1, map = 500, seed = 2^32), cli = c("--seed=4294967296", "1", "500")),
  "years not finite" = list(r = list(years = Inf, map = 500, seed = 1), cli = c("--seed=1", "inf", "500")),
  "persistence 1" = list(r = list(years = 1, map = 500, seed = 1, persistence = 1),
                         cli = c("--seed=1", "--persistence=1", "1", "500")),
  "mixture and gamma together" = list(r = list(years = 1, map = 500, seed = 1, mix = c(0.5, 0.5), gamma_shape = 2),
                                      cli = c("--seed=1", "--mix=0.5,0.5", "--gamma-shape=2", "1", "500")),
  "29 February start" = list(r = list(years = 1, map = 500, seed = 1, start = "2004-02-29"),
                             cli = c("--seed=1", "--start=2004-02-29", "--calendar=noleap", "1", "500")),
  "gregorian without a start" = list(r = list(years = 1, map = 500, seed = 1, calendar = "gregorian"),
                                     cli = c("--seed=1", "--calendar=gregorian", "1", "500")),
  "a volume that overflows" = list(r = list(years = 1, parameters = c(0.3, 180, 40, 2, 3e37, 190, 50, 2), seed = 1),
                                   cli = c("--seed=1", "1", "0.3", "180", "40", "2", "3e37", "190", "50", "2")),
  "a mixture whose heavy amounts overflow" = list(
    r = list(years = 1, parameters = c(0.3, 180, 40, 2, 1e36, 190, 50, 2), seed = 1, mix = c(0.999, 0.001)),
    cli = c("--seed=1", "--mix=0.999,0.001", "1", "0.3", "180", "40", "2", "1e36", "190", "50", "2")),
  "a monthly factor's sd past 1" = list(r = list(years = 1, map = 500, seed = 1, month_variability = 1.5),
                                        cli = c("--seed=1", "--month-variability=1.5", "1", "500")),
  "a monthly factor's correlation of 1" = list(r = list(years = 1, map = 500, seed = 1, month_variability = c(0.2, 1)),
                                               cli = c("--seed=1", "--month-variability=0.2,1", "1", "500")),
  "a monthly factor beside a model file" = list(
    r = list(years = 1, model = "model.json", seed = 1, month_variability = 0.2),
    cli = c("--seed=1", "--month-variability=0.2", "--model=model.json", "1")),
  "a profile beside a model file" = list(r = list(years = 1, model = "model.json", seed = 1, persistence = 0.2),
                                         cli = c("--seed=1", "--persistence=0.2", "--model=model.json", "1")),
  "a missing model file" = list(r = list(years = 1, model = "/nonexistent/model.json", seed = 1),
                                cli = c("--seed=1", "--model=/nonexistent/model.json", "1")),
  "past the year 9999" = list(r = list(years = 20, map = 500, seed = 1, start = "9990-01-01"),
                              cli = c("--seed=1", "--start=9990-01-01", "--calendar=noleap", "20", "500")))

test_that("each refusal is the program's message", {
  for (name in names(refusal_cases)) {
    case <- refusal_cases[[name]]
    expect_error(do.call(ombrix_simulate, case$r), program_refusal(case$cli), fixed = TRUE, label = name)
  }
})

test_that("a model file's refusals are the program's", {
  path <- model_file("{}")
  broken <- tempfile(fileext = ".json")
  writeLines('{"format": "ombrix model", "version": 2}', broken)
  cases <- list(
    "a start off the model's day 0" = list(r = list(years = 1, model = path, seed = 1, start = "2001-08-01"),
                                          cli = c("--seed=1", "--start=2001-08-01", "--calendar=noleap",
                                                  paste0("--model=", path), "1")),
    "a factor beside a model file" = list(r = list(years = 1, model = path, seed = 1, factor = 0.1),
                                          error = "a model file holds its own factor"),
    "an unknown version" = list(r = list(years = 1, model = broken, seed = 1),
                                cli = c("--seed=1", paste0("--model=", broken), "1")))
  for (name in names(cases)) {
    case <- cases[[name]]
    expected <- if (is.null(case$cli)) case$error else program_refusal(case$cli)
    expect_error(do.call(ombrix_simulate, case$r), expected, fixed = TRUE, label = name)
  }
  unlink(c(path, broken))
})

test_that("a record the fit cannot use is refused with the program's message", {
  dates <- seq(as.Date("2001-01-01"), by = "day", length.out = 200)
  cases <- list("too few days" = data.frame(date = dates, rain = rep(c(0, 3), 100)),
                "no rainy day" = data.frame(date = c(dates, dates + 200), rain = 0),
                "a date twice" = data.frame(date = c(dates, dates), rain = 1))
  for (name in names(cases)) {
    path <- file.path(tempdir(), "data")
    write.csv(cases[[name]], path, row.names = FALSE, quote = FALSE)
    # The program names the record by its file name, the package "data".
    old <- setwd(tempdir())
    expected <- program_refusal("--fit=data")
    setwd(old)
    expect_error(ombrix_fit(cases[[name]]), expected, fixed = TRUE, label = name)
    unlink(path)
  }
})

test_that("arguments R cannot turn into a run are refused before the program sees them", {
  expect_error(ombrix_simulate(1, seed = 1), "exactly one of map, parameters and model")
  expect_error(ombrix_simulate(1, map = 500, parameters = 1:8, seed = 1), "exactly one")
  expect_error(ombrix_simulate(1, map = 500), "seed is required")
  expect_error(ombrix_simulate(1, parameters = 1:7, seed = 1), "eight curve parameters")
  expect_error(ombrix_simulate(1, map = NA, seed = 1), "map must be one number")
  expect_error(ombrix_fit(data.frame(day = 1, rain = 1)), "date and a rain column")
})

test_that("many small calls keep the process's memory flat", {
  rss <- function() {
    status <- readLines("/proc/self/status")
    as.numeric(gsub("[^0-9]", "", status[grepl("^VmRSS:", status)]))
  }
  for (i in 1:500) ombrix_simulate(1, map = 500, seed = i)
  before <- rss()
  for (i in 1:10000) {
    ombrix_simulate(1, map = 500, seed = i)
    try(ombrix_simulate(1, map = 5, seed = i), silent = TRUE)
  }
  gc()
  # 10,000 years of results (2.9 MB each as doubles) come and go; a leak of
  # a year a call would be 29 MB.
  expect_lt(rss() - before, 8 * 1024)
})

test_that("a series larger than R's memory is refused, not a crash", {
  expect_error(ombrix_simulate(2e9, map = 500, seed = 1), "2000000000 years do not fit in R's memory", fixed = TRUE)
  expect_error(ombrix_simulate(2e9, map = 500, seed = 1, start = "2001-01-01", calendar = "gregorian"),
               "option --start: 2000000000 years from 2001-01-01 pass the year 9999", fixed = TRUE)
  # The session goes on.
  expect_identical(dim(ombrix_simulate(1, map = 500, seed = 1)), c(1L, 365L))
})

test_that("a C++ exception inside an entry point is an R error, and the session goes on", {
  # Rcpp's conversion throws on arguments of the wrong type; the wrapping of
  # each entry point turns that into an R error.
  entry_points <- list(simulate = function() .Call(ombrix:::ombrix_simulate_call, 1),
                       params = function() .Call(ombrix:::ombrix_params_call, list()),
                       fit = function() .Call(ombrix:::ombrix_fit_call, 1, "data", "--fit=data"))
  for (name in names(entry_points))
    expect_error(entry_points[[name]](), "[Ee]xpecting|[Nn]ot compatible", label = name)
  expect_identical(dim(ombrix_simulate(1, map = 500, seed = 1)), c(1L, 365L))
})
