/*
 * Works out which shard a process is and which block of units that shard takes. resolve_shard
 * reads the index and count from the option's text or from a scheduler's environment variables,
 * and every accepted pair passes through checked(), which guarantees index < count. shard_range
 * relies on that guarantee for its division and for index + 1.
 */
#include "ensemble/shard.h"

#include <charconv>

namespace ombrix {

namespace {

// The whole text has to be digits: "12a" stops early and is refused, as is 18446744073709551616,
// which is one more than 64 bits hold.
std::optional<std::uint64_t> whole_number(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// GCC's and Clang's 128-bit integers, so the product i·u cannot overflow.
__extension__ using Wide = unsigned __int128;

// ⌊i·u/n⌋ for i <= n.
std::uint64_t block_edge(std::uint64_t i, std::uint64_t u, std::uint64_t n) {
  // The cast comes before the product so that the multiplication is done in 128 bits. With i <= n
  // the quotient is at most u and fits in 64 bits again.
  return static_cast<std::uint64_t>(static_cast<Wide>(i) * u / n);
}

ShardChoice refuse(std::string error) { return {std::nullopt, std::move(error)}; }

// A zero count is tested first, as any index would fail the second test with a less helpful
// message.
ShardChoice checked(std::uint64_t index, std::uint64_t count, const std::string& what) {
  if (count == 0) return refuse(what + ": the number of shards must be 1 or more");
  if (index >= count)
    return refuse(what + ": shard " + std::to_string(index) + " does not exist among " +
                  std::to_string(count) + " (they count from 0)");
  return {Shard{index, count}, {}};
}

}  // namespace

// Neighbouring shards compute their common edge from the same formula, so no unit is lost or taken
// twice. Ten units in 4 shards have the edges 0, 2, 5, 7, 10; with 2 units in 4 shards some blocks
// are empty.
UnitRange shard_range(std::uint64_t units, const Shard& shard) {
  return {block_edge(shard.index, units, shard.count), block_edge(shard.index + 1, units, shard.count)};
}

ShardChoice resolve_shard(std::string_view text, const EnvironmentLookup& environment) {
  const auto variable = [&environment](const char* name, std::string& error) -> std::optional<std::uint64_t> {
    const std::optional<std::string> value = environment(name);
    if (!value) {
      error = std::string(name) + " is not set";
      return std::nullopt;
    }
    const std::optional<std::uint64_t> number = whole_number(*value);
    if (!number) error = std::string(name) + " is \"" + *value + "\", not a whole number";
    return number;
  };
  std::string error;
  if (text == "slurm") {
    const std::string what = "--shard=slurm";
    const auto id = variable("SLURM_ARRAY_TASK_ID", error);
    if (!id) return refuse(what + ": " + error + " (not a task of an array job?)");
    const auto count = variable("SLURM_ARRAY_TASK_COUNT", error);
    if (!count) return refuse(what + ": " + error);
    std::uint64_t minimum = 0;
    // An unset minimum means 0, but one that is set and unreadable is refused rather than ignored.
    if (environment("SLURM_ARRAY_TASK_MIN")) {
      const auto min = variable("SLURM_ARRAY_TASK_MIN", error);
      if (!min) return refuse(what + ": " + error);
      minimum = *min;
    }
    if (const std::optional<std::string> step = environment("SLURM_ARRAY_TASK_STEP"); step && *step != "1")
      return refuse(what + ": SLURM_ARRAY_TASK_STEP is " + *step +
                    ": the array's task ids must be consecutive (--array=0-N, no step)");
    // The numbers are unsigned, so the subtraction below would wrap around to a huge index.
    if (*id < minimum)
      return refuse(what + ": SLURM_ARRAY_TASK_ID " + std::to_string(*id) +
                    " is below SLURM_ARRAY_TASK_MIN " + std::to_string(minimum));
    // Task 7 of an array with ids 5 to 8 has minimum 5 and count 4, and becomes shard 2 of 4.
    return checked(*id - minimum, *count, what);
  }
  if (text == "k8s") {
    const std::string what = "--shard=k8s";
    const auto index = variable("JOB_COMPLETION_INDEX", error);
    if (!index) return refuse(what + ": " + error + " (not a pod of an Indexed Job?)");
    const auto count = variable("OMBRIX_SHARD_COUNT", error);
    if (!count) return refuse(what + ": " + error + " (set it to the Job's completions)");
    return checked(*index, *count, what);
  }
  const std::string what = "--shard=" + std::string(text);
  const std::size_t slash = text.find('/');
  // Split at the first slash: "1/2/3" leaves "2/3" as the count, which is not a whole number. With
  // no slash both parts are none and the same refusal follows.
  const std::optional<std::uint64_t> index =
      slash == std::string_view::npos ? std::nullopt : whole_number(text.substr(0, slash));
  const std::optional<std::uint64_t> count =
      slash == std::string_view::npos ? std::nullopt : whole_number(text.substr(slash + 1));
  if (!index || !count) return refuse(what + ": not I/N (shard I of N, from 0), slurm or k8s");
  return checked(*index, *count, what);
}

}  // namespace ombrix
