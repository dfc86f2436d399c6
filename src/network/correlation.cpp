#include "network/correlation.h"

#include <Eigen/Cholesky>
#include <Eigen/Dense>
#include <Eigen/Eigenvalues>

#include <cmath>

namespace ombrix {

namespace {

using Matrix = Eigen::MatrixXd;

Matrix to_eigen(const CorrelationMatrix& m) {
  const auto n = static_cast<Eigen::Index>(m.size);
  Matrix out(n, n);
  for (Eigen::Index i = 0; i < n; ++i)
    for (Eigen::Index j = 0; j < n; ++j)
      out(i, j) = m.at(static_cast<std::size_t>(i), static_cast<std::size_t>(j));
  return out;
}

CorrelationMatrix from_eigen(const Matrix& a) {
  CorrelationMatrix m;
  m.size = static_cast<std::size_t>(a.rows());
  m.values.resize(m.size * m.size);
  for (std::size_t i = 0; i < m.size; ++i)
    for (std::size_t j = 0; j < m.size; ++j)
      m.at(i, j) = a(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j));
  return m;
}

bool has_cholesky(const Matrix& a) {
  const Eigen::LLT<Matrix> llt(a);
  return llt.info() == Eigen::Success;
}

// The nearest (Frobenius) symmetric matrix whose eigenvalues are at least
// the floor: the eigenvalues below it raised to it.
Matrix project_eigenvalues(const Matrix& a) {
  const Eigen::SelfAdjointEigenSolver<Matrix> solver(a);
  Eigen::VectorXd values = solver.eigenvalues();
  for (Eigen::Index i = 0; i < values.size(); ++i) values(i) = std::max(values(i), smallest_eigenvalue);
  return solver.eigenvectors() * values.asDiagonal() * solver.eigenvectors().transpose();
}

}  // namespace

CorrelationMatrix CorrelationMatrix::identity(std::size_t n) {
  CorrelationMatrix m;
  m.size = n;
  m.values.assign(n * n, 0.0);
  for (std::size_t i = 0; i < n; ++i) m.at(i, i) = 1.0;
  return m;
}

std::string correlation_problem(const CorrelationMatrix& m) {
  if (m.values.size() != m.size * m.size) return "is not square";
  for (std::size_t i = 0; i < m.size; ++i) {
    if (m.at(i, i) != 1.0) return "has a diagonal entry other than 1 (row " + std::to_string(i + 1) + ")";
    for (std::size_t j = 0; j < m.size; ++j) {
      const double v = m.at(i, j);
      if (!std::isfinite(v) || v < -1.0 || v > 1.0)
        return "has an entry outside [-1, 1] (row " + std::to_string(i + 1) + ", column " +
               std::to_string(j + 1) + ")";
      if (std::abs(v - m.at(j, i)) > symmetry_tolerance)
        return "is not symmetric (row " + std::to_string(i + 1) + ", column " + std::to_string(j + 1) + ")";
    }
  }
  if (!has_cholesky(to_eigen(m))) return "is not positive definite";
  return {};
}

std::vector<double> cholesky_lower(const CorrelationMatrix& m) {
  const Eigen::LLT<Matrix> llt(to_eigen(m));
  const Matrix l = llt.matrixL();
  return from_eigen(l).values;
}

RepairedMatrix nearest_correlation(const CorrelationMatrix& m) {
  const Matrix a = to_eigen(m);
  // A matrix the draws can factor, with every eigenvalue at the floor or
  // above, is left as it is: repair changes only what cannot be drawn.
  if (has_cholesky(a) &&
      Eigen::SelfAdjointEigenSolver<Matrix>(a, Eigen::EigenvaluesOnly).eigenvalues().minCoeff() >=
          smallest_eigenvalue)
    return {m, false, 0.0, 0};
  Matrix y = a;
  Matrix correction = Matrix::Zero(a.rows(), a.cols());
  int iterations = 0;
  for (; iterations < repair_iterations; ++iterations) {
    const Matrix r = y - correction;
    const Matrix x = project_eigenvalues(r);
    correction = x - r;
    Matrix next = x;
    next.diagonal().setOnes();
    const double step = (next - y).norm();
    y = next;
    if (step < repair_tolerance) break;
  }
  // The unit diagonal can leave the smallest eigenvalue a rounding below the
  // floor; a last shrink towards the identity keeps the factor real.
  while (!has_cholesky(y)) y = 0.999 * y + 0.001 * Matrix::Identity(y.rows(), y.cols());
  // Exactly symmetric, whatever the rounding of the products.
  y = (y + y.transpose()) / 2.0;
  y.diagonal().setOnes();
  return {from_eigen(y), true, (y - a).norm(), iterations};
}

}  // namespace ombrix
