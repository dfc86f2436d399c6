# Every route of a run gives the command line's series, value for value, for
# the same seed; the shape and the dates of what R gets back.

routes <- list(
  "MAP 500, seed 12345" = list(r = list(years = 3, map = 500, seed = 12345), cli = c("--seed=12345", "3", "500")),
  "MAP 90 with factor 0.3" = list(r = list(years = 4, map = 90, factor = 0.3, seed = 7),
                                  cli = c("--seed=7", "4", "90", "0.3")),
  "MAP 900 with factor -0.3" = list(r = list(years = 2, map = 900, factor = -0.3, seed = 4294967295),
                                    cli = c("--seed=4294967295", "2", "900", "-0.3")),
  "eight parameters" = list(r = list(years = 3, parameters = c(0.3, 180, 40, 2, 10, 190, 50, 2), seed = 99),
                            cli = c("--seed=99", "3", "0.3", "180", "40", "2", "10", "190", "50", "2")),
  "eight parameters, decimals a float cannot hold" = list(
    r = list(years = 2, parameters = c(0.1, 174.3, 60.1, 2.5, 11.1, 176.7, 101.3, 6.1), factor = 0.1, seed = 3),
    cli = c("--seed=3", "2", "0.1", "174.3", "60.1", "2.5", "11.1", "176.7", "101.3", "6.1", "0.1")),
  "persistence and mixed amounts" = list(r = list(years = 3, map = 600, seed = 5, persistence = 0.4, mix = c(0.7, 0.3)),
                                         cli = c("--seed=5", "--persistence=0.4", "--mix=0.7,0.3", "3", "600")),
  "gamma amounts" = list(r = list(years = 3, map = 300, seed = 11, gamma_shape = 0.7),
                         cli = c("--seed=11", "--gamma-shape=0.7", "3", "300")),
  "years truncated toward zero" = list(r = list(years = 2.7, map = 500, seed = 12345),
                                      cli = c("--seed=12345", "2.7", "500")),
  "persistence and gamma amounts" = list(
    r = list(years = 2, parameters = c(0.3, 180, 40, 2, 10, 190, 50, 2), seed = 8, persistence = 0.2, gamma_shape = 2),
    cli = c("--seed=8", "--persistence=0.2", "--gamma-shape=2", "2", "0.3", "180", "40", "2", "10", "190", "50", "2")),
  "dry memory, a tail and a yearly factor" = list(
    r = list(years = 3, map = 700, seed = 21, persistence = 0.3, mix = c(0.6, 0.3), dry_memory = 0.6,
             tail = c(0.2, 0.9), year_variability = c(0.2, 0.4)),
    cli = c("--seed=21", "--persistence=0.3", "--mix=0.6,0.3", "--dry-memory=0.6", "--tail=0.2,0.9",
            "--year-variability=0.2,0.4", "3", "700")),
  "gamma amounts with a bounded tail" = list(r = list(years = 2, map = 500, seed = 22, gamma_shape = 0.7, tail = -0.2),
                                             cli = c("--seed=22", "--gamma-shape=0.7", "--tail=-0.2", "2", "500")),
  "a monthly factor with its correlation, beside a yearly one" = list(
    r = list(years = 3, map = 800, seed = 23, persistence = 0.2, year_variability = 0.15,
             month_variability = c(0.3, 0.5)),
    cli = c("--seed=23", "--persistence=0.2", "--year-variability=0.15", "--month-variability=0.3,0.5", "3", "800")),
  "a monthly factor alone, on gamma amounts" = list(
    r = list(years = 2, parameters = c(0.3, 180, 40, 2, 10, 190, 50, 2), seed = 24, gamma_shape = 0.8,
             month_variability = 0.4),
    cli = c("--seed=24", "--gamma-shape=0.8", "--month-variability=0.4", "2", "0.3", "180", "40", "2", "10", "190",
            "50", "2"))
)

test_that("each route's series is the command line's, value for value", {
  for (name in names(routes)) {
    route <- routes[[name]]
    rain <- do.call(ombrix_simulate, route$r)
    expect_identical(dim(rain), c(as.integer(route$r$years), 365L), label = name)
    expect_identical(rain_text(as.vector(t(rain))), program_tsv_rain(route$cli), label = name)
  }
})

test_that("R's values are single-precision values: each one survives narrowing", {
  for (name in names(routes)) {
    rain <- as.vector(do.call(ombrix_simulate, routes[[name]]$r))
    expect_identical(as_single(rain), rain, label = name)
    expect_true(all(is.finite(rain) & rain >= 0), label = name)
  }
})

test_that("the same seed gives the same series and a year is a row", {
  three <- ombrix_simulate(3, map = 500, seed = 42)
  expect_identical(ombrix_simulate(3, map = 500, seed = 42), three)
  # Years are drawn in order from one stream: a shorter run is its beginning.
  expect_identical(ombrix_simulate(2, map = 500, seed = 42), three[1:2, ])
  expect_false(identical(ombrix_simulate(3, map = 500, seed = 43), three))
  expect_identical(dim(ombrix_simulate(0, map = 500, seed = 42)), c(0L, 365L))
  # As the program draws no year for a negative count.
  expect_identical(dim(ombrix_simulate(-3, map = 500, seed = 42)), c(0L, 365L))
  expect_identical(program_tsv_rain(c("--seed=42", "--", "-3", "500")), character())
})

test_that("a model file's series is the command line's, its profile the run's", {
  for (profile in c('{}', '{"persistence": 0.3, "amounts": "gamma", "gamma_shape": 0.9}',
                    '{"persistence": 0.1, "amounts": "mixture", "mix_weight": 0.6, "mix_light": 0.5}')) {
    path <- model_file(profile)
    rain <- ombrix_simulate(3, model = path, seed = 21)
    expect_identical(rain_text(as.vector(t(rain))), program_tsv_rain(c("--seed=21", paste0("--model=", path), "3")),
                     label = profile)
    unlink(path)
  }
})

test_that("a fitted model file (harmonic curves) draws the command line's series", {
  skip_without_program()
  normals <- tempfile(fileext = ".csv")
  model <- tempfile(fileext = ".json")
  # Two rainy seasons, as a monthly normals table gives them.
  writeLines(c("month,total_mm,wet_days", "1,120,10", "2,110,9", "3,90,8", "4,40,5", "5,15,2", "6,5,1", "7,5,1",
               "8,10,2", "9,30,4", "10,80,8", "11,100,9", "12,115,10"), normals)
  fitted <- run_program(c(paste0("--fit-normals=", normals), "--year-start=01-01", paste0("--model-out=", model)))
  expect_equal(fitted$status, 0L)
  rain <- ombrix_simulate(2, model = model, seed = 6)
  expect_identical(rain_text(as.vector(t(rain))), program_tsv_rain(c("--seed=6", paste0("--model=", model), "2")))
  unlink(c(normals, model))
})

# The program's dated series as csv: dates and the rain text.
program_csv <- function(arguments) {
  path <- tempfile(fileext = ".csv")
  on.exit(unlink(path))
  run <- run_program(c("--format=csv", paste0("--output=", path), arguments))
  expect_equal(run$status, 0L)
  table <- read.csv(path, colClasses = "character")
  list(date = table[[1]], rain = table[[2]])
}

test_that("a dated series has the program's dates and values in both calendars", {
  cases <- list(
    "noleap over a leap year" = list(start = "2003-08-01", calendar = "noleap", days = 3 * 365),
    "gregorian over a leap year" = list(start = "2003-08-01", calendar = "gregorian", days = 3 * 365 + 1),
    "gregorian ending on 29 February" = list(start = "2001-03-01", calendar = "gregorian", days = 3 * 365 + 1))
  for (name in names(cases)) {
    case <- cases[[name]]
    series <- ombrix_simulate(3, map = 500, seed = 17, start = as.Date(case$start), calendar = case$calendar)
    expect_s3_class(series$date, "Date")
    expect_identical(nrow(series), as.integer(case$days), label = name)
    expect_identical(series$date[1], as.Date(case$start), label = name)
    expect_false(is.unsorted(series$date, strictly = TRUE), label = name)
    expect_identical(any(format(series$date, "%m-%d") == "02-29"), case$calendar == "gregorian", label = name)
    cli <- program_csv(c("--seed=17", paste0("--start=", case$start), paste0("--calendar=", case$calendar), "3", "500"))
    expect_identical(format(series$date, "%Y-%m-%d"), cli$date, label = name)
    expect_identical(rain_text(series$rain), cli$rain, label = name)
  }
  # Every other day of a Gregorian run is the noleap run's.
  noleap <- ombrix_simulate(3, map = 500, seed = 17, start = "2003-08-01")
  gregorian <- ombrix_simulate(3, map = 500, seed = 17, start = "2003-08-01", calendar = "gregorian")
  expect_identical(gregorian$rain[format(gregorian$date, "%m-%d") != "02-29"], noleap$rain)
  expect_identical(noleap$rain, as.vector(t(ombrix_simulate(3, map = 500, seed = 17))))
})

test_that("the values are the NetCDF file's single-precision values, bit for bit", {
  skip_without_program()
  skip_if(Sys.which("ncdump") == "", "ncdump is not installed")
  for (profile in list(character(), c("--persistence=0.3", "--mix=0.6,0.4"))) {
    path <- tempfile(fileext = ".nc")
    run <- run_program(c("--seed=31", "--start=2003-08-01", "--calendar=gregorian", "--format=netcdf",
                         paste0("--output=", path), profile, "2", "700"))
    expect_equal(run$status, 0L)
    # Nine significant digits name a float uniquely.
    dump <- system2("ncdump", c("-v", "precip", "-p", "9,17", path), stdout = TRUE)
    body <- paste(dump[(grep("^ precip =", dump)):length(dump)], collapse = " ")
    numbers <- as.numeric(strsplit(gsub("precip =|;|\\}", "", body), ",")[[1]])
    r <- list(years = 2, map = 700, seed = 31, start = "2003-08-01", calendar = "gregorian")
    if (length(profile)) r <- c(r, persistence = 0.3, list(mix = c(0.6, 0.4)))
    series <- do.call(ombrix_simulate, r)
    expect_identical(as_single(numbers), series$rain)
    unlink(path)
  }
})
