# ombrix_params is --params: the same text for every route, and the record
# the generator draws with.

params_cases <- list(
  "MAP 500" = list(r = list(map = 500), cli = c("1", "500")),
  "MAP 250, factor 0.2" = list(r = list(map = 250, factor = 0.2), cli = c("1", "250", "0.2")),
  "eight parameters, shape 3" = list(r = list(parameters = c(0.3, 180, 40, 3, 10, 190, 50, 2)),
                                     cli = c("1", "0.3", "180", "40", "3", "10", "190", "50", "2")),
  "a profile" = list(r = list(map = 500, persistence = 0.3, mix = c(0.6, 0.4)),
                     cli = c("--persistence=0.3", "--mix=0.6,0.4", "1", "500")),
  "dated" = list(r = list(map = 500, start = "2001-08-01", calendar = "gregorian"),
                 cli = c("--start=2001-08-01", "--calendar=gregorian", "1", "500")))

test_that("the text is the program's --params, line for line", {
  for (name in names(params_cases)) {
    case <- params_cases[[name]]
    run <- run_program(c("--params", case$cli))
    expect_equal(run$status, 0L, label = name)
    expect_identical(do.call(ombrix_params, case$r)$text, run$out, label = name)
  }
})

test_that("a model file's parameters are the program's", {
  path <- tempfile(fileext = ".json")
  writeLines(c('{"format": "ombrix model", "version": 1, "year_start": "08-01",',
               ' "curves": {"form": "peak", "parameters": [0.35, 200, 45, 2, 9.5, 205, 60, 2.2], "factor": 0},',
               ' "profile": {"persistence": 0.25}}'), path)
  run <- run_program(c("--params", paste0("--model=", path), "1"))
  expect_identical(ombrix_params(model = path)$text, run$out)
  expect_identical(ombrix_params(model = path)$record, as_single(c(0.35, 200, 45, 2, 9.5, 205, 60, 2.2, 0)))
  unlink(path)
})

test_that("the record holds the eight values as floats and the factor", {
  p <- c(0.1, 174.3, 60.1, 2.5, 11.1, 176.7, 101.3, 6.1)
  expect_identical(ombrix_params(parameters = p, factor = 0.3)$record, as_single(c(p, 0.3)))
  # MAP 500: the probability amplitude of the derived record, as --params prints it.
  expect_identical(sprintf("%.8g", ombrix_params(map = 500)$record[1]), "0.30775338")
})
