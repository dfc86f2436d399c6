// Shards: the part of an ensemble's units one process takes, so that a
// cluster's array job splits a run without changing any unit's bytes.
//
// The units are numbered 0 to U − 1 in the table's order (each site's
// realizations in turn); shard I of N takes the contiguous block
// [⌊I·U/N⌋, ⌊(I+1)·U/N⌋). The blocks of shards 0 to N − 1 cover every unit
// once, and their sizes differ by at most one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ombrix {

struct Shard {
  std::uint64_t index = 0;  // I, 0 to count − 1
  std::uint64_t count = 1;  // N, 1 or more
};

struct UnitRange {
  std::uint64_t first = 0;  // the first unit of the block
  std::uint64_t end = 0;    // one past its last
};

// Shard `shard`'s block of `units` units (computed without overflow for any
// counts up to 2^64 − 1).
UnitRange shard_range(std::uint64_t units, const Shard& shard);

// Reads an environment variable: none when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

struct ShardChoice {
  std::optional<Shard> shard;  // none when refused
  std::string error;           // then one line, without "Error: "
};

// The shard of --shard=TEXT:
//   "I/N"    explicitly, 0 <= I < N;
//   "slurm"  a Slurm array task: I = SLURM_ARRAY_TASK_ID − SLURM_ARRAY_TASK_MIN
//            (0 when the minimum is not set), N = SLURM_ARRAY_TASK_COUNT; an
//            array with a step other than 1 (SLURM_ARRAY_TASK_STEP) is
//            refused, its task ids not being 0 to N − 1 after the minimum;
//   "k8s"    a Kubernetes Indexed Job's pod: I = JOB_COMPLETION_INDEX, N =
//            OMBRIX_SHARD_COUNT, which the Job sets to its `completions`
//            (a pod cannot read its Job's completions itself).
// A variable that is missing or not a whole number, or an I outside 0 to
// N − 1, is refused with a line naming it.
ShardChoice resolve_shard(std::string_view text, const EnvironmentLookup& environment);

}  // namespace ombrix
