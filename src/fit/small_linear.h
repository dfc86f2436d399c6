// Small dense linear algebra for the fits: the inverse of a symmetric
// positive definite matrix of a few rows (an information matrix, a normal
// equations' matrix).
#pragma once

#include <vector>

namespace ombrix {

using Matrix = std::vector<std::vector<double>>;

// The inverse of the n x n matrix `a` (rows of n), by Gauss-Jordan
// elimination without pivoting, which a positive definite matrix does not
// need; empty when a pivot is not a positive finite number (a singular or
// indefinite matrix). Precondition: `a` square.
Matrix inverse_positive_definite(Matrix a);

}  // namespace ombrix
