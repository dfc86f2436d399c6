library(testthat)
library(ombrix)

test_check("ombrix")
