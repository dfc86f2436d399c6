# The command line the package is held to: OMBRIX_PROGRAM names the program
# (build/default/ombrix), OMBRIX_SOURCE_DIR the project's tree (its shipped
# records). Without them the comparisons are skipped; CI sets both.
program <- Sys.getenv("OMBRIX_PROGRAM")
source_dir <- Sys.getenv("OMBRIX_SOURCE_DIR")

skip_without_program <- function() {
  skip_if(program == "", "OMBRIX_PROGRAM is not set")
  if (!file.exists(program)) stop("OMBRIX_PROGRAM: no program at ", program)
}

# Runs the program in a scratch folder; its status, standard output and
# standard error lines.
run_program <- function(arguments) {
  skip_without_program()
  out <- tempfile()
  err <- tempfile()
  on.exit(unlink(c(out, err)))
  status <- system2(program, shQuote(arguments), stdout = out, stderr = err)
  list(status = status, out = readLines(out, warn = FALSE), err = readLines(err, warn = FALSE))
}

# The series the program writes to standard output as tsv: the rain column's
# text in year and day order.
program_tsv_rain <- function(arguments) {
  run <- run_program(c("--output=-", arguments))
  expect_equal(run$status, 0L)
  lines <- run$out
  expect_equal(lines[1], "yr\tday\train")
  fields <- strsplit(lines[-1], "\t", fixed = TRUE)
  vapply(fields, `[`, "", 3L)
}

# A rain value as the program writes it: "%.6g", both zeros "0".
rain_text <- function(x) ifelse(x == 0, "0", sprintf("%.6g", x))

# The program's refusal: its one line on standard error, without "Error: ".
program_refusal <- function(arguments) {
  run <- run_program(arguments)
  expect_equal(run$status, 2L)
  sub("^Error: ", "", run$err[length(run$err)])
}

# A value narrowed to single precision, as R can hold it.
as_single <- function(x) readBin(writeBin(as.double(x), raw(), size = 4), "double", n = length(x), size = 4)

# A model file of the peak form, year from 1 January, with `profile` (a JSON
# object's text).
model_file <- function(profile) {
  path <- tempfile(fileext = ".json")
  writeLines(c('{', '  "format": "ombrix model",', '  "version": 1,', '  "year_start": "01-01",',
               '  "curves": {"form": "peak", "parameters": [0.35, 200, 45, 2, 9.5, 205, 60, 2.2], "factor": 0},',
               paste0('  "profile": ', profile), '}'), path)
  path
}
