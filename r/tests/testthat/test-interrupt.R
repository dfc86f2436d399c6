# Ctrl-C during a draw stops it with an error, and the session goes on.

test_that("an interrupt during a draw ends it with the error \"interrupted\"", {
  skip_on_os("windows")
  ready <- tempfile()
  # The child draws until one of its draws is the one interrupted (a signal
  # between draws is R's own interrupt, and the child draws again).
  job <- parallel::mcparallel({
    writeLines("ready", ready)
    repeat {
      outcome <- tryCatch(ombrix_simulate(20000, map = 500, seed = 1), error = conditionMessage,
                          interrupt = function(condition) NULL)
      if (identical(outcome, "interrupted")) break
    }
    dim(ombrix_simulate(2, map = 500, seed = 1))
  })
  while (!file.exists(ready)) Sys.sleep(0.01)
  result <- NULL
  for (attempt in 1:2000) {
    tools::pskill(job$pid, tools::SIGINT)
    result <- parallel::mccollect(job, wait = FALSE, timeout = 0.05)
    if (!is.null(result)) break
  }
  unlink(ready)
  if (is.null(result)) tools::pskill(job$pid, tools::SIGKILL)  # no draw ever stopped
  expect_identical(unname(result), list(c(2L, 365L)))
})
