#include "model/dry_memory.h"

#include <cmath>

namespace ombrix {

DryChances dry_chances(double q, double m) {
  // The first-order chain itself, with no arithmetic that could move a bit.
  if (m == static_cast<double>(no_dry_memory) || q <= 0.0) return {q, q};
  const double after_one = q / (q + m * (1.0 - q));
  const double after_more = m * after_one;
  if (after_more <= 1.0) return {after_one, after_more};
  // Reached only for q > 1/2: then 2q − 1 > 0, and 1 + (1 − q1)/1 = 1/q.
  return {(2.0 * q - 1.0) / q, 1.0};
}

double dry_spell_share(double q, double m, int days) {
  const DryChances c = dry_chances(q, m);
  if (days <= 1) return c.after_one;
  return (1.0 - c.after_one) * std::pow(1.0 - c.after_more, days - 2) * c.after_more;
}

}  // namespace ombrix
