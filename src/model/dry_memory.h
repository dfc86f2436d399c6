// Longer dry-spell memory: an occurrence chain of hybrid order.
//
// A first-order chain draws a day after any dry day with one chance q, so
// its dry spells are geometric: a share q of them last one day whatever the
// climate. With dry memory m the chain also remembers whether the dry day
// before was itself preceded by a dry day:
//   P(wet | one dry day before, a rainy day before that) = q1,
//   P(wet | two or more dry days before)                 = q2 = m·q1,
// with q1 chosen so that the mean dry spell keeps the first-order chain's
// length 1/q: 1 + (1 − q1)/q2 = 1/q, that is q1 = q / (q + m·(1 − q)).
// Under a constant p the day's unconditional chance then stays p exactly,
// and P(wet | dry), pooled over both kinds of dry day, stays q; the wet
// days' chances are the first-order chain's. m below 1 gives more 1-day
// dry spells (a share q1 > q) and longer long ones; above 1 fewer.
// Where m·q1 would exceed 1 (only where q > 1/2, for m above q/(2q − 1)),
// q2 is held at 1 and q1 = (2q − 1)/q keeps the mean spell 1/q: the ratio
// is then below m on that day. A day of q = 0 (below the occurrence cut)
// stays never rainy after any day.
//
// Under a seasonal curve, as for the first-order chain, p(d) is the chance
// that the chain at its stationary state on a day of that p would give, not
// the exact marginal of day d (wet_day_marginals gives that).
#pragma once

#include <cstdint>

namespace ombrix {

// The dry-memory ratio m that draws as the first-order chain, bit for bit.
inline constexpr float no_dry_memory = 1.0f;
// The range of m: beyond a ratio of 100 either way one of the two chances
// vanishes next to the other on every day of a usable climate, and a record
// can no longer tell m from its limit.
inline constexpr float min_dry_memory = 0.01f;
inline constexpr float max_dry_memory = 100.0f;

// What a profile's chain carries from a day to the next: the day was rainy,
// or dry after a rainy day, or dry after a dry day (a dry spell of two days
// or more). Without dry memory the last two are drawn alike.
enum class ChainState : std::uint8_t { wet, dry_after_wet, dry_after_dry };

// The chances of a rainy day after a dry day whose own day before was rainy
// (after_one) or dry (after_more).
struct DryChances {
  double after_one;
  double after_more;
};

// The two chances for first-order chance q (in [0, 1]) and ratio m (finite,
// above 0), in double precision; m = no_dry_memory gives {q, q} exactly.
DryChances dry_chances(double q, double m);

// The chance that a dry spell of the chain at a constant chance q and ratio m
// lasts exactly `days` days (1 or more): q1 for one day, else
// (1 − q1)·(1 − q2)^(days − 2)·q2. Precondition: q > 0.
double dry_spell_share(double q, double m, int days);

}  // namespace ombrix
