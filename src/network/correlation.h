// Correlation matrices of a network's latent normals: checks, the Cholesky
// factor the draws use, and the repair of a matrix that is not positive
// definite. The linear algebra is Eigen's; this header keeps it out of sight.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace ombrix {

// A symmetric n x n matrix, row by row.
struct CorrelationMatrix {
  std::size_t size = 0;
  std::vector<double> values;  // size * size

  static CorrelationMatrix identity(std::size_t n);
  double at(std::size_t i, std::size_t j) const { return values[i * size + j]; }
  double& at(std::size_t i, std::size_t j) { return values[i * size + j]; }
};

// Why `m` is not a correlation matrix a network can draw with: an entry not
// finite or outside [-1, 1], a diagonal entry other than 1, an asymmetry
// above symmetry_tolerance, or no Cholesky factor (not positive definite).
// Empty when it is one.
inline constexpr double symmetry_tolerance = 1e-12;
std::string correlation_problem(const CorrelationMatrix& m);

// The lower Cholesky factor L (L L' = m), row by row, the upper part 0.
// Precondition: correlation_problem(m) is empty.
std::vector<double> cholesky_lower(const CorrelationMatrix& m);

// Higham's (2002) nearest correlation matrix by alternating projections with
// Dykstra's correction: onto the matrices whose eigenvalues are at least
// smallest_eigenvalue (SelfAdjointEigenSolver) and onto those of unit
// diagonal, until the step is below repair_tolerance (Frobenius) or
// repair_iterations are spent. A matrix that is already positive definite
// comes back unchanged, `repaired` false. Precondition: m symmetric, finite.
inline constexpr double smallest_eigenvalue = 1e-6;
inline constexpr double repair_tolerance = 1e-12;
inline constexpr int repair_iterations = 2000;
struct RepairedMatrix {
  CorrelationMatrix matrix;
  bool repaired = false;
  double change = 0.0;  // Frobenius norm of the change
  int iterations = 0;
};
RepairedMatrix nearest_correlation(const CorrelationMatrix& m);

}  // namespace ombrix
