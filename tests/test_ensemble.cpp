// Ensembles: the derivation of a unit's state, the site table, shards, and
// the program run as a process on many units: a unit's bytes never depend on
// how the work is split, a retried run finishes only what is missing, and
// every failure leaves nothing half-written at a unit's name.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "driver/batch_progress.h"
#include "ensemble/manifest.h"
#include "ensemble/name_template.h"
#include "ensemble/plan.h"
#include "ensemble/shard.h"
#include "ensemble/site_table.h"
#include "ensemble/unit_state.h"
#include "model/Ombrix.h"
#include "model/model_file.h"
#include "output/digest.h"
#include "output/tsv_file.h"
#include "rng/rng_detail.h"
#include "support/child_process.h"
#include "support/param_name.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using ombrix::UnitState;
using ombrix_test::ChildResult;
using ombrix_test::ChildSpec;
using ombrix_test::read_file;
using ombrix_test::write_file;

// ---------------------------------------------------------------- derivation

// The published vectors (docs/ensembles.md): (seed, site id, realization) and the words.
struct VectorRow {
  const char* name;
  std::uint32_t seed;
  const char* site;
  // Held as 64 bits, wider than the seed, so that a row can carry a realization past 2^32; the row
  // with 123456789012 does, and would give other words if the derivation cut the number to 32
  // bits.
  std::uint64_t realization;
  // The four words derive_unit_state must return, written in the order z, w, jsr, jcong that
  // UnitState's braces fill.
  UnitState unit;
  // The words derive_leap_state must return for the same seed, site and realization. They differ
  // from `unit` in each row, so swapping the two derivations cannot pass.
  UnitState leap;
};

class DerivationVectors : public testing::TestWithParam<VectorRow> {};

// Both derivations run on the same three inputs, and a mismatch is printed in hexadecimal so that
// it can be held against the table's words directly. Changing the key, the hash or the order of
// the words breaks these rows, and with them the unit files that users can reproduce from a seed.
TEST_P(DerivationVectors, GiveThePublishedWords) {
  const VectorRow& row = GetParam();
  const UnitState unit = ombrix::derive_unit_state(row.seed, row.site, row.realization);
  const UnitState leap = ombrix::derive_leap_state(row.seed, row.site, row.realization);
  EXPECT_EQ(unit, row.unit) << std::hex << unit.z << ' ' << unit.w << ' ' << unit.jsr << ' ' << unit.jcong;
  EXPECT_EQ(leap, row.leap) << std::hex << leap.z << ' ' << leap.w << ' ' << leap.jsr << ' ' << leap.jcong;
}

// Neighbouring rows differ in one input: the first two in the realization alone (0 and 1), the A1
// rows likewise (0 and 7). The long row uses the largest 32-bit seed, 4294967295. The row with an
// empty site id fixes the derivation itself, which accepts what is_site_id refuses.
INSTANTIATE_TEST_SUITE_P(UnitState, DerivationVectors,
                         testing::Values(VectorRow{"SingleSiteRealization0",
                                                   1,
                                                   "site",
                                                   0,
                                                   {0x2A53033D, 0x9F037958, 0x7C3D79B9, 0xC4121E10},
                                                   {0x51EF72BD, 0xA71F1C27, 0xCB238676, 0x96DB4562}},
                                         VectorRow{"SingleSiteRealization1",
                                                   1,
                                                   "site",
                                                   1,
                                                   {0x39B2A0F7, 0x77B4DD86, 0xDBAA579A, 0x9573D092},
                                                   {0x89C09BF1, 0x13A02A0E, 0x43953C19, 0x9AD6234A}},
                                         VectorRow{"TableSite",
                                                   42,
                                                   "A1",
                                                   0,
                                                   {0xD2BFB0C7, 0x14E72FF9, 0x8CB18D85, 0x72322753},
                                                   {0x31A02FAA, 0x3705FC19, 0xE74C095E, 0xE51652AD}},
                                         VectorRow{"TableSiteRealization7",
                                                   42,
                                                   "A1",
                                                   7,
                                                   {0x2FA1EFDD, 0x8768AFAC, 0x9BE3AFCB, 0x4D104E0B},
                                                   {0x40761E29, 0xB7DD21D8, 0xD9F5E451, 0xEC2A0F07}},
                                         VectorRow{"LargestSeedLongRealization",
                                                   4294967295u,
                                                   "station-07.b",
                                                   123456789012ull,
                                                   {0xC615CC7E, 0x4D9AC817, 0xAE11C0A3, 0x6850DE03},
                                                   {0xF9812D3A, 0x83D38F65, 0xBCEE5193, 0x1B7D69B3}},
                                         VectorRow{"EmptySiteId",
                                                   42,
                                                   "",
                                                   0,
                                                   {0x7E272301, 0x89B5CF5D, 0x2BE1F73E, 0x20F5DD6E},
                                                   {0x17EDD6E6, 0xAF66F013, 0x48643DCE, 0x0BAC5C2D}}),
                         ombrix_test::RowName());

// The vectors hold only if the library is XXH3's 128-bit hash as published:
// its value for no input is in xxHash's own sanity checks.
TEST(UnitState, HashIsXxh3Of128Bits) {
  // hashed_state is given bare bytes here, with no tag, seed or realization ahead of them. That is
  // what makes a comparison with the hash's own known value possible; derive_unit_state always has
  // at least a tag and two numbers in its key.
  EXPECT_EQ(ombrix::hashed_state(""), (UnitState{0x468D497Fu, 0x6001C324u, 0x014798D8u, 0x99AA06D3u}));
}

TEST(UnitState, KeyBytesAreTagSeedRealizationSite) {
  // The tag comes first, then the seed in 4 bytes and the realization in 8, both with the lowest
  // byte first, then the site's bytes as they are. For 0x01020304 that gives 04 03 02 01. The
  // numbers have fixed widths and the site comes last, so under one tag two different units cannot
  // share a key. Each byte of the two numbers is distinct, so a reordering shows.
  const std::string expected =
      std::string("ombrix-unit-1") + "\x04\x03\x02\x01" + "\x11\x10\x0F\x0E\x0D\x0C\x0B\x0A" + "s\xC3\xA9";
  EXPECT_EQ(ombrix::unit_key_bytes(ombrix::unit_state_tag, 0x01020304u, 0x0A0B0C0D0E0F1011ull, "s\xC3\xA9"),
            expected);
}

// The words that leave a component stuck are exactly the multiples of its
// modulus (and a zero jsr), and the replacement leaves none of them stuck.
TEST(UnitState, DegenerateWordsAreStuckAndTheirComplementsAreNot) {
  // Steps the component once, remembers the word, and asks whether 100 further steps come back to
  // it. A word that maps to itself passes; so would a cycle whose length divides 100, which for
  // this purpose is just as bad. The real step function is used, so the answer does not lean on
  // degenerate_z.
  const auto z_stuck = [](std::uint32_t z) {
    std::uint32_t x = z;
    TAV_RNG::detail::znew(x);
    const std::uint32_t first = x;
    for (int i = 0; i < 100; ++i) TAV_RNG::detail::znew(x);
    return x == first;
  };
  // The same question for the other component, but `first` is taken after two steps instead of
  // one, because some bad words need a step to reach the word they stay on. Testing the starting
  // word itself would miss those.
  const auto w_stuck = [](std::uint32_t w) {
    std::uint32_t x = w;
    TAV_RNG::detail::wnew(x);
    TAV_RNG::detail::wnew(x);  // 2·m_w and 3·m_w fall to m_w in a step
    const std::uint32_t first = x;
    for (int i = 0; i < 100; ++i) TAV_RNG::detail::wnew(x);
    return x == first;
  };
  const std::uint32_t mz = ombrix::mwc_z_modulus;
  const std::uint32_t mw = ombrix::mwc_w_modulus;
  // Each bad word is tested twice, by the library's predicate and by stepping the generator, so
  // the predicate cannot drift from what the generator does. The complement must pass both tests
  // too, since it is what replaces the bad word.
  for (const std::uint32_t z : {0u, mz}) {
    EXPECT_TRUE(ombrix::degenerate_z(z)) << z;
    EXPECT_TRUE(z_stuck(z)) << z;
    EXPECT_FALSE(ombrix::degenerate_z(~z)) << z;
    EXPECT_FALSE(z_stuck(~z)) << z;
  }
  // The multiples of the modulus up to three times it, as unsigned 32-bit products. A predicate
  // that compared with 0 and the modulus alone would miss the last two.
  for (const std::uint32_t w : {0u, mw, 2 * mw, 3 * mw}) {
    EXPECT_TRUE(ombrix::degenerate_w(w)) << w;
    EXPECT_TRUE(w_stuck(w)) << w;
    EXPECT_FALSE(ombrix::degenerate_w(~w)) << w;
    EXPECT_FALSE(w_stuck(~w)) << w;
  }
  // Neighbours of the bad words are good ones, and are kept.
  for (const std::uint32_t z : {1u, mz - 1, mz + 1, 0xFFFFFFFFu}) EXPECT_FALSE(z_stuck(z)) << z;
  // These neighbours are judged by stepping alone. They guard against a rule that treats a range
  // around a multiple as bad, which would replace good words and so change the files of units that
  // need no correction.
  for (const std::uint32_t w : {1u, mw + 1, 2 * mw - 1, 3 * mw + 1}) EXPECT_FALSE(w_stuck(w)) << w;
  // Three of the four words are bad here, and each is replaced on its own: 0 becomes 0xFFFFFFFF
  // for z and jsr, and w becomes its complement. The zero jcong stays as it is, because zero is an
  // acceptable word for that component.
  const UnitState bad{0, 3 * mw, 0, 0};
  EXPECT_EQ(ombrix::keep_out_of_degenerate(bad), (UnitState{0xFFFFFFFFu, ~(3 * mw), 0xFFFFFFFFu, 0}));
  // A state with nothing to replace must come back unchanged, again with a zero jcong. If it were
  // altered, the words would no longer be those of the hash.
  const UnitState good{1, 2, 3, 0};
  EXPECT_EQ(ombrix::keep_out_of_degenerate(good), good);
}

// A million units of a thousand sites: every state distinct, none stuck.
TEST(UnitState, MillionUnitsAreDistinctAndNoneDegenerate) {
  // Each 128-bit state is packed into two 64-bit numbers, so pairs can be sorted and compared as a
  // whole. The test holds 1000 x 1000 of them, 16 bytes each, or about 16 MB.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> states;
  states.reserve(1'000'000);
  std::size_t degenerate = 0;
  for (int site = 0; site < 1000; ++site) {
    const std::string id = "s" + std::to_string(site);
    for (std::uint64_t r = 0; r < 1000; ++r) {
      // Site ids run from s0 to s999 and realizations from 0 to 999 under one seed, so
      // neighbouring units differ in a character or a low byte of the key. Such small differences
      // are the ones a weak derivation would let collide.
      const UnitState s = ombrix::derive_unit_state(7, id, r);
      degenerate += ombrix::degenerate(s) ? 1U : 0U;
      // The words are widened before the shift: shifting a 32-bit value by 32 is undefined, and
      // the upper word would be lost. Two pairs are equal exactly when all four words are.
      states.emplace_back((std::uint64_t{s.z} << 32) | s.w, (std::uint64_t{s.jsr} << 32) | s.jcong);
    }
  }
  EXPECT_EQ(degenerate, 0U);
  // adjacent_find compares neighbours only, so equal states must first be brought side by side.
  // Sorting makes this n log n work; comparing each pair of a million states would take about 5 x
  // 10^11 comparisons.
  std::ranges::sort(states);
  EXPECT_EQ(std::ranges::adjacent_find(states), states.end());
}

// ---------------------------------------------------------------- shards

TEST(Shard, BlocksCoverEveryUnitOnceInOrder) {
  // The unit counts include 0 and numbers below the shard count, where some blocks are empty, and
  // 2^64 - 1, where a formula such as units x index / count would overflow. With 7 units in 3
  // shards the blocks must hold 2 or 3 units.
  for (const std::uint64_t units : {0ull, 1ull, 2ull, 7ull, 64ull, 1000ull, 18446744073709551615ull}) {
    for (const std::uint64_t count : {1ull, 2ull, 3ull, 8ull, 15ull, 1000ull}) {
      // `next` is the first unit not yet covered. Each block must begin there and leave its own
      // end behind, so a gap or an overlap fails at the shard that causes it; the check after the
      // loop then shows that the last block reaches the end.
      std::uint64_t next = 0;
      for (std::uint64_t i = 0; i < count; ++i) {
        const ombrix::UnitRange r = ombrix::shard_range(units, {i, count});
        ASSERT_EQ(r.first, next) << units << " units, shard " << i << "/" << count;
        ASSERT_GE(r.end, r.first);
        // One unsigned comparison bounds the size from both sides. The block may hold units /
        // count or one more; a shorter block makes the subtraction wrap to a huge number, which
        // also fails the test.
        ASSERT_LE(r.end - r.first - units / count, 1U) << units << " units, shard " << i << "/" << count;
        next = r.end;
      }
      EXPECT_EQ(next, units) << units << " units in " << count;
    }
  }
}

// One value of --shard with the environment it is read in, and either the shard it must give or a
// part of the refusal. `text` is I/N, or the name of a scheduler whose variables supply the two
// numbers.
struct ShardRow {
  const char* name;
  const char* text;
  std::map<std::string, std::string> environment;
  std::optional<ombrix::Shard> shard;  // none: refused
  const char* error_part;              // for a refusal: a part of its line
};

class ShardChoices : public testing::TestWithParam<ShardRow> {};

TEST_P(ShardChoices, ReadTheSchedulersVariables) {
  const ShardRow& row = GetParam();
  // resolve_shard gets its variables through a function, so the rows do not touch the process
  // environment and the tests give the same result inside a real Slurm or Kubernetes job. A name
  // missing from the map is returned as nullopt, which means unset and is distinct from a variable
  // set to an empty text.
  const ombrix::ShardChoice choice = ombrix::resolve_shard(row.text, [&row](const char* name) {
    const auto found = row.environment.find(name);
    return found == row.environment.end() ? std::nullopt : std::optional<std::string>(found->second);
  });
  if (row.shard) {
    // This must stop the test on failure: the next two lines read through the optional, which
    // would be undefined if it were empty.
    ASSERT_TRUE(choice.shard) << choice.error;
    EXPECT_EQ(choice.shard->index, row.shard->index);
    EXPECT_EQ(choice.shard->count, row.shard->count);
  } else {
    EXPECT_FALSE(choice.shard);
    // Only a part of the message is compared, so a row pins the reason for the refusal without
    // repeating the advice that may follow it.
    EXPECT_NE(choice.error.find(row.error_part), std::string::npos) << choice.error;
  }
}

// Slurm ids need not begin at 0: id 3 with a minimum of 1 and a count of 3 is shard 3 - 1 = 2 of
// 3. Without the minimum the same id would be refused as past the count. A step of 1 is accepted
// because it changes nothing, while a step of 2 is refused, since its ids no longer number the
// shards one by one. The Kubernetes index counts from 0, so 5 of 6 is the last shard.
INSTANTIATE_TEST_SUITE_P(
    Shard, ShardChoices,
    testing::Values(
        ShardRow{"Explicit", "2/3", {}, ombrix::Shard{2, 3}, ""},
        ShardRow{"ExplicitOnly", "0/1", {}, ombrix::Shard{0, 1}, ""},
        ShardRow{"IndexPastCount", "3/3", {}, std::nullopt, "shard 3 does not exist among 3"},
        ShardRow{"NoShards", "0/0", {}, std::nullopt, "1 or more"},
        ShardRow{"NotANumber", "a/3", {}, std::nullopt, "not I/N"},
        ShardRow{"Signed", "-1/3", {}, std::nullopt, "not I/N"},
        ShardRow{"NoSlash", "2", {}, std::nullopt, "not I/N"},
        ShardRow{"Slurm",
                 "slurm",
                 {{"SLURM_ARRAY_TASK_ID", "2"}, {"SLURM_ARRAY_TASK_COUNT", "4"}},
                 ombrix::Shard{2, 4},
                 ""},
        ShardRow{
            "SlurmFromOne",
            "slurm",
            {{"SLURM_ARRAY_TASK_ID", "3"}, {"SLURM_ARRAY_TASK_MIN", "1"}, {"SLURM_ARRAY_TASK_COUNT", "3"}},
            ombrix::Shard{2, 3},
            ""},
        ShardRow{
            "SlurmStepOne",
            "slurm",
            {{"SLURM_ARRAY_TASK_ID", "0"}, {"SLURM_ARRAY_TASK_COUNT", "2"}, {"SLURM_ARRAY_TASK_STEP", "1"}},
            ombrix::Shard{0, 2},
            ""},
        ShardRow{
            "SlurmWithStep",
            "slurm",
            {{"SLURM_ARRAY_TASK_ID", "2"}, {"SLURM_ARRAY_TASK_COUNT", "3"}, {"SLURM_ARRAY_TASK_STEP", "2"}},
            std::nullopt,
            "SLURM_ARRAY_TASK_STEP is 2"},
        ShardRow{"SlurmNotAnArray", "slurm", {}, std::nullopt, "SLURM_ARRAY_TASK_ID is not set"},
        ShardRow{"SlurmNoCount",
                 "slurm",
                 {{"SLURM_ARRAY_TASK_ID", "1"}},
                 std::nullopt,
                 "SLURM_ARRAY_TASK_COUNT is not set"},
        ShardRow{
            "SlurmIdBelowMin",
            "slurm",
            {{"SLURM_ARRAY_TASK_ID", "0"}, {"SLURM_ARRAY_TASK_MIN", "1"}, {"SLURM_ARRAY_TASK_COUNT", "3"}},
            std::nullopt,
            "below SLURM_ARRAY_TASK_MIN"},
        ShardRow{"SlurmIdPastCount",
                 "slurm",
                 {{"SLURM_ARRAY_TASK_ID", "4"}, {"SLURM_ARRAY_TASK_COUNT", "4"}},
                 std::nullopt,
                 "shard 4 does not exist among 4"},
        ShardRow{"Kubernetes",
                 "k8s",
                 {{"JOB_COMPLETION_INDEX", "5"}, {"OMBRIX_SHARD_COUNT", "6"}},
                 ombrix::Shard{5, 6},
                 ""},
        ShardRow{"KubernetesNoCount",
                 "k8s",
                 {{"JOB_COMPLETION_INDEX", "5"}},
                 std::nullopt,
                 "OMBRIX_SHARD_COUNT is not set (set it to the Job's completions)"},
        ShardRow{"KubernetesNotIndexed",
                 "k8s",
                 {{"OMBRIX_SHARD_COUNT", "6"}},
                 std::nullopt,
                 "JOB_COMPLETION_INDEX is not set"},
        ShardRow{"KubernetesGarbledIndex",
                 "k8s",
                 {{"JOB_COMPLETION_INDEX", "x"}, {"OMBRIX_SHARD_COUNT", "6"}},
                 std::nullopt,
                 "JOB_COMPLETION_INDEX is \"x\", not a whole number"}),
    ombrix_test::RowName());

// ---------------------------------------------------------------- names

TEST(NameTemplate, PlaceholdersAndRefusals) {
  // The arguments after the template are the site, the realization and the extension, which here
  // give A1, 12 and tsv. The next line shows that placeholders may stand in any order and more
  // than once.
  EXPECT_EQ(ombrix::unit_file_name(ombrix::default_name_template, "A1", 12, "tsv"), "A1_r12.tsv");
  EXPECT_EQ(ombrix::unit_file_name("rain-{realization}-{site}{site}.{ext}", "x", 0, "nc"), "rain-0-xx.nc");
  // An empty text means that the template is accepted; otherwise the text is the reason. The bad
  // ones below cover no name at all, path separators, a leading dot or dash, an unknown
  // placeholder, an unclosed brace and a space.
  EXPECT_EQ(ombrix::check_name_template(ombrix::default_name_template), "");
  for (const char* bad : {"", "../{site}", "{site}/{realization}", ".{site}", "-{site}",
                          "{station}_{realization}", "{site}_r{realization", "{site} {realization}"})
    EXPECT_NE(ombrix::check_name_template(bad), "") << '"' << bad << '"';
}

struct ManifestNameRow {
  const char* name;
  const char* name_template;
  const char* extension;
  bool can_match;  // some site id and realization give a "manifest-*.jsonl" name
};

class ManifestNames : public testing::TestWithParam<ManifestNameRow> {};

// A template that could name a unit like a manifest is known from the
// template alone: site ids begin with a letter or digit, realizations are
// digits, {ext} is the format's.
TEST_P(ManifestNames, AreFoundFromTheTemplate) {
  const ManifestNameRow& row = GetParam();
  EXPECT_EQ(ombrix::can_name_a_manifest(row.name_template, row.extension), row.can_match)
      << row.name_template;
}

INSTANTIATE_TEST_SUITE_P(
    NameTemplate, ManifestNames,
    testing::Values(ManifestNameRow{"TheDefault", "{site}_r{realization}.{ext}", "tsv", false},
                    ManifestNameRow{"AManifestsOwnName", "manifest-0-of-1.jsonl", "tsv", true},
                    ManifestNameRow{"SiteAndRealizationInside", "manifest-{site}{realization}.jsonl", "nc",
                                    true},
                    ManifestNameRow{"EmptyMiddle", "manifest-.jsonl", "tsv", true},
                    ManifestNameRow{"SiteGivesThePrefix", "{site}.jsonl", "csv", true},
                    ManifestNameRow{"SiteGivesBoth", "{site}", "tsv", true},
                    ManifestNameRow{"ExtensionIsNotJsonl", "manifest-{site}.{ext}", "tsv", false},
                    ManifestNameRow{"SiteCannotBeginWithADash", "manifest{site}.jsonl", "tsv", false},
                    ManifestNameRow{"RealizationIsDigitsOnly", "manifest-{realization}jsonl", "tsv", false},
                    ManifestNameRow{"SuffixAfterTheRealization", "manifest-{realization}.jsonl", "dat", true},
                    ManifestNameRow{"PrefixCut", "manifes-{site}.jsonl", "tsv", false},
                    ManifestNameRow{"SuffixFollowedByMore", "manifest-{site}.jsonl.{ext}", "nc", false}),
    ombrix_test::RowName());

// Whether the units of a batch get names of their own. Site ids chosen to
// trip a template: ids that end in digits, hold "_r" and digits, or begin
// with a digit, so that a site's name can run into another's number.
const std::vector<std::string> tricky_sites = {"a",   "a1", "a_r1", "a_1", "1a",
                                               "11a", "r1", "a-1",  "a.1", "b"};

struct UnitNameRow {
  const char* name;
  const char* name_template;
  std::uint64_t realizations;
  const char* refusal;  // empty: every unit has a name of its own
};

void PrintTo(const UnitNameRow& row, std::ostream* os) { *os << row.name; }

class UnitNames : public testing::TestWithParam<UnitNameRow> {};

ombrix::PlanSettings name_settings(const char* name_template) {
  ombrix::PlanSettings settings;
  settings.name_template = name_template;
  settings.extension = "tsv";
  return settings;
}

std::vector<ombrix::PlanSite> plan_sites(const std::vector<std::string>& ids) {
  std::vector<ombrix::PlanSite> sites(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) sites[i].id = ids[i];
  return sites;
}

// The refusal, and for a batch small enough to build, the names themselves:
// a template passed as keeping its names apart gives no two units of the
// tricky sites one name (so the proof it was passed by is checked against
// every name), and a refused one does.
TEST_P(UnitNames, AreTheUnitsOwnOrRefused) {
  const UnitNameRow& row = GetParam();
  const std::vector<ombrix::PlanSite> sites = plan_sites(tricky_sites);
  const std::string refusal =
      ombrix::refuse_shared_unit_names(sites, row.realizations, name_settings(row.name_template));
  EXPECT_EQ(refusal, row.refusal);
  if (row.realizations > 1000) return;
  std::set<std::string> names;
  std::size_t units = 0;
  for (const ombrix::PlanSite& site : sites)
    for (std::uint64_t r = 0; r < row.realizations; ++r, ++units)
      names.insert(ombrix::unit_file_name(row.name_template, site.id, r, "tsv"));
  EXPECT_EQ(names.size() == units, refusal.empty()) << names.size() << " names for " << units << " units";
}

INSTANTIATE_TEST_SUITE_P(
    NameTemplate, UnitNames,
    testing::Values(
        UnitNameRow{"TheDefault", "{site}_r{realization}.{ext}", 150, ""},
        UnitNameRow{"TheDefaultForABillion", "{site}_r{realization}.{ext}", 1000000000, ""},
        UnitNameRow{"NumberFirstThenADot", "{realization}.{site}.{ext}", 150, ""},
        UnitNameRow{"NumberAfterALetter", "r{realization}-{site}", 1000000000, ""},
        UnitNameRow{"NumberLastAfterADash", "{site}-{realization}", 150, ""},
        UnitNameRow{"NumberBetweenTwoSites", "{site}_{realization}_{site}.{ext}", 150, ""},
        UnitNameRow{
            "SiteRunsIntoTheNumber", "{site}{realization}.{ext}", 150,
            "option --name-template: \"{site}{realization}.{ext}\" gives two units the name \"a10.tsv\": "
            "use {site} and {realization}."},
        UnitNameRow{"NumberRunsIntoTheSite", "{realization}{site}.{ext}", 12,
                    "option --name-template: \"{realization}{site}.{ext}\" gives two units the name "
                    "\"111a.tsv\": use {site} and {realization}."},
        UnitNameRow{"SiteRunsIntoTheNumberButFewUnits", "{site}{realization}.{ext}", 1, ""},
        UnitNameRow{"NoRealization", "{site}.{ext}", 2,
                    "option --name-template: \"{site}.{ext}\" gives two units the name \"a.tsv\": use {site} "
                    "and {realization}."},
        UnitNameRow{
            "NoSite", "r{realization}.{ext}", 3,
            "option --name-template: \"r{realization}.{ext}\" gives two units the name \"r0.tsv\": use "
            "{site} and {realization}."},
        UnitNameRow{"NoSiteOneRealization", "{site}.{ext}", 1, ""},
        UnitNameRow{
            "TooManyToCompare", "{site}{realization}.{ext}", 200000,
            "option --name-template: \"{site}{realization}.{ext}\" may give two of the 2000000 units one "
            "name, and that many are not compared one by one: put a character other than a digit beside "
            "{realization}, as {site}_r{realization}.{ext} does."}),
    ombrix_test::RowName());

// ---------------------------------------------------------------- the manifest reader

// A manifest line as a run writes it, for the unit `site` realization `r`.
std::string sample_line(const std::string& site, std::uint64_t r) {
  ombrix::ManifestEntry entry;
  entry.site = site;
  entry.realization = r;
  entry.seed = 9;
  entry.state = ombrix::derive_unit_state(9, site, r);
  entry.station = site;
  entry.years = 3;
  entry.calendar = "noleap";
  entry.format = "tsv";
  entry.units = "mm";
  entry.output = site + "_r" + std::to_string(r) + ".tsv";
  entry.sha256 = std::string(64, 'a');
  return ombrix::manifest_line(entry);
}

// A unit with a yearly factor names it in its profile and reads it back; a
// unit without names none, so its line is the one it always was, and the
// factor tells two units apart.
TEST(ManifestLine, YearlyFactorIsPartOfTheProfile) {
  const std::string plain = sample_line("north", 0);
  EXPECT_EQ(plain.find("year_sd"), std::string::npos);
  std::optional<ombrix::ManifestEntry> entry = ombrix::parse_manifest_line(plain);
  ASSERT_TRUE(entry);
  ombrix::ManifestEntry with = *entry;
  with.profile.year_sd = 0.25f;
  with.profile.year_ar = -0.5f;
  const std::optional<ombrix::ManifestEntry> again = ombrix::parse_manifest_line(ombrix::manifest_line(with));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->profile.year_sd, 0.25f);
  EXPECT_EQ(again->profile.year_ar, -0.5f);
  EXPECT_TRUE(again->same_unit_as(with));
  EXPECT_FALSE(again->same_unit_as(*entry));
}

// A unit's tail is in its line and tells two units apart; a line without one
// reads as before.
TEST(ManifestLine, HoldsTheTail) {
  const std::optional<ombrix::ManifestEntry> plain = ombrix::parse_manifest_line(sample_line("a", 1));
  ASSERT_TRUE(plain);
  EXPECT_FALSE(ombrix::has_tail(plain->profile));
  ombrix::ManifestEntry tailed = *plain;
  tailed.profile.tail_shape = 0.25f;
  tailed.profile.tail_quantile = 0.9f;
  const std::string line = ombrix::manifest_line(tailed);
  EXPECT_NE(line.find(R"("tail_shape":0.25,"tail_quantile":0.8999999761581421)"), std::string::npos) << line;
  const std::optional<ombrix::ManifestEntry> read = ombrix::parse_manifest_line(line);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->same_unit_as(tailed));
  EXPECT_FALSE(read->same_unit_as(*plain));
}

// The reader takes its text in pieces of any size; a line past the limit is
// skipped whole (never held), and so is a cut or foreign line, while the
// lines around them are read.
TEST(ManifestReader, SkipsOverlongAndDamagedLinesInPiecesOfAnySize) {
  const std::string overlong = R"({"site":")" + std::string(ombrix::manifest_line_limit, 'x') + "\"}\n";
  const std::string text = sample_line("A", 0) + overlong + R"({"site":"B","realiz)" + "\nnot json\n" +
                           sample_line("C", 1) + sample_line("A", 0).substr(0, 100);
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, text.size()}) {
    ombrix::ManifestReader reader;
    for (std::size_t at = 0; at < text.size(); at += piece)
      reader.add(std::string_view(text).substr(at, piece));
    reader.finish();
    std::set<std::string> outputs;
    for (const auto& [output, entry] : reader.entries()) outputs.insert(output);
    EXPECT_EQ(outputs, (std::set<std::string>{"A_r0.tsv", "C_r1.tsv"})) << "pieces of " << piece;
  }
  // A line of exactly the limit is still read (the limit excludes the line end).
  std::string padded = sample_line("D", 2);
  padded.insert(padded.size() - 2, ombrix::manifest_line_limit - padded.size() + 1, ' ');
  ASSERT_EQ(padded.size(), ombrix::manifest_line_limit + 1);
  ombrix::ManifestReader reader;
  reader.add(padded);
  reader.finish();
  EXPECT_EQ(reader.entries().size(), 1U);
}

TEST(SiteId, SafeCharactersOnly) {
  // A site id goes into a file name, so the rule keeps out path separators, spaces and bytes
  // outside ASCII. The first character is held to more: a dot, dash or underscore is fine inside
  // an id, as in B-2.north, but not at its start.
  for (const char* good : {"A", "site_07", "B-2.north", "0"}) EXPECT_TRUE(ombrix::is_site_id(good)) << good;
  for (const char* bad : {"", ".", "..", ".hidden", "-x", "_x", "a/b", "a b", "caf\xC3\xA9", "a\\b"})
    EXPECT_FALSE(ombrix::is_site_id(bad)) << bad;
  // The limit is inclusive: 64 characters pass and 65 do not.
  EXPECT_TRUE(ombrix::is_site_id(std::string(64, 'a')));
  EXPECT_FALSE(ombrix::is_site_id(std::string(65, 'a')));
}

// ---------------------------------------------------------------- the table

// A row's tail: its shape with the quantile given or 0.9; a row without the
// columns' cells has none.
TEST(SiteTable, ReadsATail) {
  const ombrix::SiteTableRead read = ombrix::parse_site_table(
      "site_id,map,gamma_shape,tail_shape,tail_quantile\nA,500,0.8,0.25,0.95\nB,500,,-0.1,\nC,500,,,\n",
      "t.csv");
  ASSERT_TRUE(read.table) << read.error;
  const auto& rows = read.table->rows;
  ASSERT_EQ(rows.size(), 3U);
  EXPECT_EQ(rows[0].profile.amounts, ombrix::AmountFamily::gamma);
  EXPECT_EQ(rows[0].profile.tail_shape, 0.25f);
  EXPECT_EQ(rows[0].profile.tail_quantile, 0.95f);
  EXPECT_EQ(rows[1].profile.tail_shape, -0.1f);
  EXPECT_EQ(rows[1].profile.tail_quantile, 0.9f);
  EXPECT_FALSE(ombrix::has_tail(rows[2].profile));
}

// A row's yearly and monthly factors, each correlation with its sd or
// alone (then drawn as none); empty cells keep them off.
TEST(SiteTable, ReadsTheFactors) {
  const ombrix::SiteTableRead read = ombrix::parse_site_table(
      "site_id,map,year_sd,year_ar,month_sd,month_ar\nA,500,0.2,0.5,0.3,-0.4\nB,500,,,0.25,\nC,500,,,,\n",
      "t.csv");
  ASSERT_TRUE(read.table) << read.error;
  const auto& rows = read.table->rows;
  ASSERT_EQ(rows.size(), 3U);
  EXPECT_EQ(rows[0].profile.year_sd, 0.2f);
  EXPECT_EQ(rows[0].profile.year_ar, 0.5f);
  EXPECT_EQ(rows[0].profile.month_sd, 0.3f);
  EXPECT_EQ(rows[0].profile.month_ar, -0.4f);
  EXPECT_EQ(rows[1].profile.year_sd, 0.0f);
  EXPECT_EQ(rows[1].profile.month_sd, 0.25f);
  EXPECT_EQ(rows[1].profile.month_ar, 0.0f);
  EXPECT_EQ(rows[2].profile.month_sd, 0.0f);
}

// A unit with a monthly factor names it; a line without reads as before.
TEST(ManifestLine, HoldsTheMonthlyFactor) {
  const std::optional<ombrix::ManifestEntry> plain = ombrix::parse_manifest_line(sample_line("a", 1));
  ASSERT_TRUE(plain);
  EXPECT_EQ(ombrix::manifest_line(*plain).find("month_sd"), std::string::npos);
  ombrix::ManifestEntry factored = *plain;
  factored.profile.month_sd = 0.25f;
  factored.profile.month_ar = 0.5f;
  const std::string line = ombrix::manifest_line(factored);
  EXPECT_NE(line.find(R"("month_sd":0.25,"month_ar":0.5)"), std::string::npos) << line;
  const std::optional<ombrix::ManifestEntry> read = ombrix::parse_manifest_line(line);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->same_unit_as(factored));
  EXPECT_FALSE(read->same_unit_as(*plain));
}

TEST(SiteTable, ReadsEitherFormWithOptionalColumns) {
  const std::string text =
      "\xEF\xBB\xBF"
      "site_id,map,factor,persistence,gamma_shape,lat,lon,elev\r\n"
      "A,500,0.1,0.3,,-33.9,18.4,12\r\n"
      "\r\n"
      "\"B\",\"700\",,,2.5,,,\r\n";
  const ombrix::SiteTableRead read = ombrix::parse_site_table(text, "t.csv");
  ASSERT_TRUE(read.table) << read.error;
  const auto& rows = read.table->rows;
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[0].id, "A");
  EXPECT_EQ(rows[0].line, 2);
  EXPECT_EQ(rows[0].numbers, (std::vector<std::string>{"500", "0.1"}));
  EXPECT_EQ(rows[0].profile.persistence, 0.3f);
  EXPECT_EQ(rows[0].profile.amounts, ombrix::AmountFamily::exponential);
  EXPECT_EQ(rows[0].lat, -33.9);
  EXPECT_EQ(rows[0].elev, 12.0);
  EXPECT_EQ(rows[1].id, "B");
  EXPECT_EQ(rows[1].line, 4);
  EXPECT_EQ(rows[1].numbers, (std::vector<std::string>{"700"}));
  EXPECT_EQ(rows[1].profile.amounts, ombrix::AmountFamily::gamma);
  EXPECT_EQ(rows[1].profile.gamma_shape, 2.5f);
  EXPECT_FALSE(rows[1].lat);

  // As a spreadsheet with a decimal comma saves it: ';' between fields.
  const ombrix::SiteTableRead semicolons = ombrix::parse_site_table("site_id;map;lat\nC;640;45.5\n", "s.csv");
  ASSERT_TRUE(semicolons.table) << semicolons.error;
  EXPECT_EQ(semicolons.table->rows[0].numbers, (std::vector<std::string>{"640"}));
  EXPECT_EQ(semicolons.table->rows[0].lat, 45.5);

  std::string eight = "rainy day volume shape,site_id";
  for (std::size_t p = 0; p + 1 < ombrix::parameter_columns.size(); ++p)
    eight += "," + std::string(ombrix::parameter_columns[p]);
  eight += ",mix_weight,mix_light\n6.1,S,0.3,174,60,2.5,11.8,176,101,0.2,0.5\n";
  const ombrix::SiteTableRead by_parameters = ombrix::parse_site_table(eight, "e.csv");
  ASSERT_TRUE(by_parameters.table) << by_parameters.error;
  // In the intake's order, whatever the columns' order.
  EXPECT_EQ(by_parameters.table->rows[0].numbers,
            (std::vector<std::string>{"0.3", "174", "60", "2.5", "11.8", "176", "101", "6.1"}));
  EXPECT_EQ(by_parameters.table->rows[0].profile.amounts, ombrix::AmountFamily::mixture);
  EXPECT_EQ(by_parameters.table->rows[0].profile.mix_weight, 0.2f);
}

// A row may name a model file instead of its numbers; the other rows keep
// theirs, and a table of models alone needs no map or parameter columns.
TEST(SiteTable, RowsMayNameAModelFile) {
  const ombrix::SiteTableRead mixed =
      ombrix::parse_site_table("site_id,map,model,lat\nA,500,,\nB,,models/b.json,47.6\n", "t.csv");
  ASSERT_TRUE(mixed.table) << mixed.error;
  const auto& rows = mixed.table->rows;
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[0].numbers, (std::vector<std::string>{"500"}));
  EXPECT_EQ(rows[0].model, "");
  EXPECT_TRUE(rows[1].numbers.empty());
  EXPECT_EQ(rows[1].model, "models/b.json");
  EXPECT_EQ(rows[1].lat, 47.6);
  const ombrix::SiteTableRead models = ombrix::parse_site_table("model,site_id\n/abs/a.json,A\n", "m.csv");
  ASSERT_TRUE(models.table) << models.error;
  EXPECT_EQ(models.table->rows[0].model, "/abs/a.json");
  const ombrix::SiteTableRead too_long = ombrix::parse_site_table(
      "site_id,model\nA," + std::string(ombrix::max_model_path_bytes + 1, 'a') + "\n", "l.csv");
  EXPECT_EQ(too_long.error, "l.csv:2: model: the file name is longer than 4096 bytes");
}

// ---------------------------------------------------------------- progress

// The terminal line: nothing in the first half second, then units and years
// done, rewritten in place at most five times a second, cleared at the end.
TEST(BatchProgress, TerminalLineCountsUnitsAndYears) {
  std::ostringstream err;
  double now = 100.0;
  ombrix::BatchProgress progress(err, ombrix::BatchProgress::Style::terminal, [&now] { return now; },
                                 {4, 40, 2, "0/1"});
  progress.add_years(10);
  EXPECT_EQ(err.str(), "");  // too soon
  now += 1.0;
  progress.unit_ended("a", 0, "a_r0.tsv", ombrix::BatchProgress::UnitStatus::written, 0);
  const std::string first = "\r1/4 units, 10/40 years, 10 years/s, 3.0 s left";
  EXPECT_EQ(err.str(), first);
  now += 0.1;
  progress.add_years(10);
  EXPECT_EQ(err.str(), first);  // within a fifth of a second: not redrawn
  now += 0.9;
  progress.unit_ended("b", 0, "b_r0.tsv", ombrix::BatchProgress::UnitStatus::kept, 0);
  const std::string second = "\r2/4 units, 20/40 years, 10 years/s, 2.0 s left";
  EXPECT_EQ(err.str(), first + second);
  progress.message("Error: unit c realization 0: full\n");
  const std::string blank = "\r" + std::string(first.size() - 1, ' ') + "\r";
  EXPECT_EQ(err.str(), first + second + blank + "Error: unit c realization 0: full\n");
  progress.finish();
  EXPECT_EQ(err.str(), first + second + blank +
                           "Error: unit c realization 0: full\n");  // nothing shown: nothing to clear
}

TEST(BatchProgress, NoneWithoutAClock) {
  std::ostringstream err;
  ombrix::BatchProgress progress(err, ombrix::BatchProgress::Style::jsonl, nullptr, {1, 10, 1, "0/1"});
  progress.unit_ended("a", 0, "a_r0.tsv", ombrix::BatchProgress::UnitStatus::written, 10);
  progress.finish();
  EXPECT_EQ(err.str(), "");
}

// ---------------------------------------------------------------- the program

std::vector<std::string> file_names(const fs::path& folder) {
  std::vector<std::string> names;
  // A folder that does not exist gives an empty list, where directory_iterator would throw. Tests
  // can therefore ask about a folder that the program may not have made.
  if (!fs::is_directory(folder)) return names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // The order in which a folder is read is unspecified, and callers compare the result with a
  // fixed list.
  std::ranges::sort(names);
  return names;
}

// The units' files of a folder (not the manifests), name to bytes.
std::map<std::string, std::string> unit_files(const fs::path& folder) {
  // Manifests are left out because their names depend on the shards, which would make equal sets
  // of unit files look different. Temporary files, whose names begin with a dot, are kept in: the
  // tests that interrupt a batch look for them or skip them on their own.
  std::map<std::string, std::string> files;
  for (const std::string& name : file_names(folder))
    if (!name.starts_with("manifest-")) files[name] = read_file(folder / name);
  return files;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A line end at the close of the text does not produce an extra empty line, so the number of
  // lines is the number of records. An empty text gives none.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // Returns the number of places where `part` begins. The search resumes one character on, so
  // overlapping matches would count too; the fragments searched for in this code cannot overlap
  // themselves.
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The order of the rows fixes the order of the units: with three realizations, units 0 to 2 are
// north and unit 3 is the first of south. East leaves its factor empty, which must read as 0.
const std::string four_sites =
    "site_id,map,factor\n"
    "north,500,0\n"
    "south,750,0.1\n"
    "east,300,\n"
    "west,620,-0.2\n";

// Runs the real program as a child process against a scratch folder. Tests write a table with
// table(), run arguments through run() or, when the batch must succeed, batch(), and compare the
// files by name and bytes. setup() is separate so that a test can alter the child first, for
// example its user or its file size limit, or start it without waiting.
class Ensemble : public ombrix_test::ScratchDirTest {
protected:
  Ensemble() : ScratchDirTest("ombrix-ensemble") {}

  ChildSpec setup(const std::vector<std::string>& arguments) const {
    ChildSpec s;
    s.argv.emplace_back(OMBRIX_EXE);
    s.argv.insert(s.argv.end(), arguments.begin(), arguments.end());
    // The child works in the scratch folder, so relative names such as --output=out or
    // --sites=s.csv refer to files there. Its streams are kept in the same place, which is why a
    // listing of the folder can show a file named stdin.
    s.directory = scratch();
    s.streams = scratch();
    return s;
  }
  ChildResult run(const std::vector<std::string>& arguments) const {
    return ombrix_test::run_child(setup(arguments));
  }
  // Writes a site table into the scratch folder; returns its path.
  std::string table(const std::string& name, const std::string& text) const {
    write_file(scratch() / name, text);
    return (scratch() / name).string();
  }
  // The files a complete batch of `arguments` writes into `folder`.
  std::map<std::string, std::string> batch(const std::string& folder,
                                           std::vector<std::string> arguments) const {
    // The arguments are taken by value, so adding the output folder does not reach the caller's
    // list, and the same list can serve several batches.
    arguments.push_back("--output=" + (scratch() / folder).string());
    const ChildResult r = run(arguments);
    // EXPECT and not ASSERT, because a fatal assertion returns from the function without a value
    // and is allowed only in functions returning void. On failure the files found are still
    // returned, and the caller's comparison reports more.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Finished\n");
    return unit_files(scratch() / folder);
  }
};

// A unit's file, alone, in a full batch, with one job or eight, in each of
// three shards run at once through GNU parallel: the same bytes.
TEST_F(Ensemble, UnitBytesDoNotDependOnHowTheWorkIsSplit) {
  const std::string sites = table("sites.csv", four_sites);
  const std::vector<std::string> common = {"--sites=" + sites, "--realizations=3", "--seed=42", "40"};
  const auto with = [&common](std::vector<std::string> more) {
    more.insert(more.begin(), common.begin(), common.end());
    return more;
  };
  const std::map<std::string, std::string> one_job = batch("one", with({"--jobs=1"}));
  ASSERT_EQ(one_job.size(), 12U);
  EXPECT_EQ(batch("eight", with({"--jobs=8"})), one_job);
  // More jobs than the two cores a job is given: the same bytes, and no word
  // on standard error from the scheduler's library.
  ChildSpec two_cores = setup(with({"--jobs=64", "--output=" + (scratch() / "two").string()}));
  two_cores.cores = 2;
  const ChildResult crowded = ombrix_test::run_child(two_cores);
  EXPECT_EQ(crowded.status, 0) << crowded.err;
  EXPECT_EQ(crowded.err, "");
  EXPECT_EQ(unit_files(scratch() / "two"), one_job);

  // South alone, in a table of its own.
  const std::string alone = table("alone.csv", "site_id,map,factor\nsouth,750,0.1\n");
  const auto south = batch("alone", {"--sites=" + alone, "--realizations=3", "--seed=42", "40"});
  ASSERT_EQ(south.size(), 3U);
  for (const auto& [name, bytes] : south) EXPECT_EQ(bytes, one_job.at(name)) << name;

  // Three shards at once.
  ChildSpec shards;
  shards.argv = {"/usr/bin/parallel", "--will-cite", "--halt", "now,fail=1", OMBRIX_EXE};
  shards.argv.insert(shards.argv.end(), common.begin(), common.end());
  shards.argv.insert(
      shards.argv.end(),
      {"--jobs=2", "--shard={}/3", "--output=" + (scratch() / "shards").string(), ":::", "0", "1", "2"});
  shards.directory = scratch();
  shards.streams = scratch();
  shards.environment = {"HOME=" + scratch().string()};
  const ChildResult r = ombrix_test::run_child(shards);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(unit_files(scratch() / "shards"), one_job);
  // One manifest per shard, each with its block of 4 units.
  for (const char* manifest : {"manifest-0-of-3.jsonl", "manifest-1-of-3.jsonl", "manifest-2-of-3.jsonl"})
    EXPECT_EQ(lines_of(read_file(scratch() / "shards" / manifest)).size(), 4U) << manifest;
  const auto first_shard = lines_of(read_file(scratch() / "shards" / "manifest-0-of-3.jsonl"));
  std::set<std::string> first_outputs;
  for (const std::string& line : first_shard) first_outputs.insert(ombrix::parse_manifest_line(line)->output);
  EXPECT_EQ(first_outputs,
            (std::set<std::string>{"north_r0.tsv", "north_r1.tsv", "north_r2.tsv", "south_r0.tsv"}));
}

// A peak model with a mixture profile, and the same as a site table's row of
// numbers (each float written so that it reads back the same).
ombrix::ModelFile peak_model() {
  ombrix::ModelFile model;
  model.parameters = RAINPARAMETERS(0.6509722f, 168.36377f, 103.7953f, 2.0f, 7.8528423f, 149.0f, 152.23225f,
                                    3.8758678f, 0.0f);
  model.profile.persistence = 0.34815988f;
  model.profile.amounts = ombrix::AmountFamily::mixture;
  model.profile.mix_weight = 0.3280927f;
  model.profile.mix_light = 0.28774136f;
  return model;
}

std::string numbers_row(const ombrix::ModelFile& model) {
  std::string header = "site_id", row = "sea";
  const auto add = [&](std::string_view column, float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    header += "," + std::string(column);
    row += "," + std::string(text);
  };
  for (std::size_t p = 0; p < 8; ++p) add(ombrix::parameter_columns[p], model.parameters.values[p]);
  add("persistence", model.profile.persistence);
  add("mix_weight", model.profile.mix_weight);
  add("mix_light", model.profile.mix_light);
  return header + "\n" + row + "\n";
}

// A row naming a model file (relative to the table's folder, which is not
// the run's) draws the very bytes of a row giving the file's numbers and
// profile, and a row of numbers beside it keeps its own.
TEST_F(Ensemble, ARowMayNameAModelFile) {
  const ombrix::ModelFile model = peak_model();
  fs::create_directories(scratch() / "tables" / "models");
  write_file(scratch() / "tables" / "models" / "sea.json", ombrix::model_file_text(model));
  const std::string by_model =
      table("tables/by_model.csv", "site_id,map,model\nsea,,models/sea.json\nnorth,500,\n");
  const std::string by_numbers = table("by_numbers.csv", numbers_row(model));
  const std::vector<std::string> common = {"--realizations=2", "--seed=21", "30"};
  const auto with = [&common](const std::string& sites) {
    std::vector<std::string> arguments{"--sites=" + sites};
    arguments.insert(arguments.end(), common.begin(), common.end());
    return arguments;
  };
  const std::map<std::string, std::string> from_model = batch("model", with(by_model));
  const std::map<std::string, std::string> from_numbers = batch("numbers", with(by_numbers));
  const std::map<std::string, std::string> north =
      batch("north", with(table("north.csv", "site_id,map\nnorth,500\n")));
  ASSERT_EQ(from_model.size(), 4U);
  for (const auto& [name, bytes] : from_numbers) EXPECT_EQ(from_model.at(name), bytes) << name;
  for (const auto& [name, bytes] : north) EXPECT_EQ(from_model.at(name), bytes) << name;
}

struct ModelRefusal {
  const char* name;
  const char* model_text;  // the file models/m.json, none when null
  const char* error;       // after "Error: TABLE:2: "
};
void PrintTo(const ModelRefusal& c, std::ostream* os) { *os << c.name; }

class ModelRowRefusals : public Ensemble, public testing::WithParamInterface<ModelRefusal> {};

// A row's model file missing, not a model or of values out of range is
// refused as --model refuses it, in one line naming the row, before any unit.
TEST_P(ModelRowRefusals, NameTheRow) {
  const ModelRefusal& c = GetParam();
  fs::create_directories(scratch() / "models");
  if (c.model_text != nullptr) write_file(scratch() / "models" / "m.json", c.model_text);
  const std::string sites = table("s.csv", "site_id,map,model\nA,500,\nB,,models/m.json\n");
  const ChildResult r = run({"--sites=" + sites, "--seed=1", "--output=out", "10"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "Error: " + sites + ":3: " + (scratch() / "models" / "m.json").string() + c.error + "\n");
  EXPECT_FALSE(fs::exists(scratch() / "out"));
}

INSTANTIATE_TEST_SUITE_P(
    Ensemble, ModelRowRefusals,
    testing::Values(
        ModelRefusal{"Missing", nullptr, ": No such file or directory"},
        ModelRefusal{"NotAModel", "{\"format\": \"ombrix model\"}", ": \"version\" is not a whole number"},
        ModelRefusal{
            "PersistenceOutOfRange",
            "{\"format\": \"ombrix model\", \"version\": 1, \"year_start\": \"08-01\", \"curves\": "
            "{\"form\": \"peak\", \"parameters\": [0.3, 174, 60, 2, 11.8, 176, 101, 6.1], \"factor\": 0}, "
            "\"profile\": {\"persistence\": 1.5}}",
            ": the profile's persistence is outside its range"},
        ModelRefusal{
            "Harmonics",
            "{\"format\": \"ombrix model\", \"version\": 1, \"year_start\": \"08-01\", \"curves\": "
            "{\"form\": \"harmonics\", \"probability_logit\": [-1, 0.5, 0], \"volume_log\": [1.5, 0, "
            "0.2]}}",
            " holds harmonics; a site's model file is of the peak form."}),
    ombrix_test::RowName());

// A site added to the table (in the middle: every later unit's number moves)
// changes no other unit's file.
TEST_F(Ensemble, AddingASiteChangesNoOtherUnit) {
  const auto before =
      batch("before", {"--sites=" + table("a.csv", four_sites), "--realizations=2", "--seed=9", "20"});
  const std::string more =
      "site_id,map,factor\nnorth,500,0\nmiddle,410,0\nsouth,750,0.1\neast,300,\nwest,620,-0.2\n";
  auto after = batch("after", {"--sites=" + table("b.csv", more), "--realizations=2", "--seed=9", "20"});
  // erase returns how many entries it removed, so the sum of 2 proves that both files of the new
  // site were made and also takes them out before the comparison. South moves from units 2 and 3
  // to units 4 and 5 here, and its files must still match.
  EXPECT_EQ(after.erase("middle_r0.tsv") + after.erase("middle_r1.tsv"), 2U);
  EXPECT_EQ(after, before);
}

// A unit's file is the series its derived state draws: the header, then the
// model's years from RNG(z, w, jsr, jcong). --realizations on a single site
// names it "site", and realization 0 is derived like every other.
TEST_F(Ensemble, UnitFileIsTheSeriesOfItsDerivedState) {
  const auto files = batch("single", {"--realizations=2", "--seed=42", "3", "500"});
  ASSERT_EQ(files.size(), 2U);
  for (const std::uint64_t r : {0ull, 1ull}) {
    RAINPARAMETERS record(500, 0.0f);
    // The generator is built once for each realization from the derived state and then runs
    // through the years, so the state at the end of one year is the start of the next. Deriving
    // the state anew each year would repeat the first.
    Ombrix generator(&record, ombrix::derive_unit_state(42, "site", r).generator());
    std::string expected(ombrix::series_header);
    // The buffer has the library's stated capacity for one year and is used again for each.
    // format_year writes into it and returns the end of what it wrote, so only that part is
    // appended; the rest holds zeros or an earlier year's text.
    std::string year_text(ombrix::year_text_capacity, '\0');
    for (int year = 0; year < 3; ++year) {
      generator.drawYear();
      char* end = ombrix::format_year(year_text.data(), year, ombrix::year_rain(generator));
      expected.append(year_text.data(), static_cast<std::size_t>(end - year_text.data()));
    }
    EXPECT_EQ(files.at("site_r" + std::to_string(r) + ".tsv"), expected) << "realization " << r;
  }
  // The same site from a table gives the same files.
  EXPECT_EQ(batch("table", {"--sites=" + table("s.csv", "site_id,map\nsite,500\n"), "--realizations=2",
                            "--seed=42", "3"}),
            files);
}

// Units draw under the run's profile and change scenario; the manifest
// names the profile and the scenario's file by its digest, and a mixture
// that would overflow a site's largest amount is refused with the site's line
// before any work.
TEST_F(Ensemble, UnitsDrawUnderTheProfileAndTheScenario) {
  const std::string change = "month,rain_factor,wetday_factor\n";
  std::string text = change;
  for (int m = 1; m <= 12; ++m) text += std::to_string(m) + ",1.2,0.9\n";
  write_file(scratch() / "change.csv", text);
  const auto files =
      batch("out", {"--realizations=1", "--seed=8", "--persistence=0.3", "--mix=0.5,0.4", "--dry-memory=0.6",
                    "--change=" + (scratch() / "change.csv").string(), "3", "500"});
  const auto plain = batch("plain", {"--realizations=1", "--seed=8", "3", "500"});
  ASSERT_EQ(files.size(), 1U);
  EXPECT_NE(files.at("site_r0.tsv"), plain.at("site_r0.tsv"));

  const auto lines = lines_of(read_file(scratch() / "out" / "manifest-0-of-1.jsonl"));
  ASSERT_EQ(lines.size(), 1U);
  const std::optional<ombrix::ManifestEntry> entry = ombrix::parse_manifest_line(lines[0]);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->scenario_sha256, ombrix::sha256_hex(text));
  EXPECT_EQ(entry->profile.persistence, 0.3f);
  EXPECT_EQ(entry->profile.amounts, ombrix::AmountFamily::mixture);
  EXPECT_EQ(entry->profile.dry_memory, 0.6f);
  // Dry memory is part of the unit: a line without it is another unit.
  ombrix::ManifestEntry without = *entry;
  without.profile.dry_memory = ombrix::no_dry_memory;
  EXPECT_FALSE(without.same_unit_as(*entry));
  EXPECT_EQ(ombrix::manifest_line(without).find("dry_memory"), std::string::npos);
  const std::optional<ombrix::ManifestEntry> again =
      ombrix::parse_manifest_line(ombrix::manifest_line(*entry));
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->same_unit_as(*entry));

  const ChildResult refused =
      run({"--sites=" + table("s.csv",
                              "site_id,rainy day probability amplitude,rainy day probability location "
                              "of maximum,rainy day probability width,rainy day probability shape,"
                              "rainy day volume amplitude,rainy day volume location of maximum,rainy "
                              "day volume width,rainy day volume shape,mix_weight,mix_light\n"
                              "ok,0.3,150,60,2,10,200,5,2,0.99,0.5\n"
                              "big,0.3,150,60,2,1e36,200,5,2,0.99,0.5\n"),
           "--seed=1", "--output=" + (scratch() / "refused").string(), "3"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_TRUE(refused.err.starts_with("Error: ")) << refused.err;
  EXPECT_NE(refused.err.find("s.csv:3: the rainy day volume curve is too large on day 191"),
            std::string::npos)
      << refused.err;
  EXPECT_FALSE(fs::exists(scratch() / "refused" / "ok_r0.tsv"));
}

// The manifest names each unit's state, run and file, with the file's digest.
TEST_F(Ensemble, ManifestDescribesEveryUnit) {
  // Nearly every option takes a value other than its usual one, so a manifest field that was left
  // at a default would show in the comparisons below.
  batch("out", {"--sites=" + table("s.csv", four_sites), "--seed=5", "--format=csv", "--units=in",
                "--start=2001-03-01", "--calendar=gregorian",
                "--name-template=rain-{site}-{realization}.{ext}", "4"});
  const auto lines = lines_of(read_file(scratch() / "out" / "manifest-0-of-1.jsonl"));
  ASSERT_EQ(lines.size(), 4U);
  std::set<std::string> outputs;
  for (const std::string& line : lines) {
    const std::optional<ombrix::ManifestEntry> entry = ombrix::parse_manifest_line(line);
    ASSERT_TRUE(entry) << line;
    // The state is derived afresh from the entry's own site, which ties the line to the unit it
    // names. The realization is 0 because no --realizations is given.
    EXPECT_EQ(entry->state, ombrix::derive_unit_state(5, entry->site, 0)) << line;
    // Looked up by site and not by line number, since the order of the lines is no part of what is
    // checked. East's empty cell must appear as a factor of 0.
    const std::map<std::string, float> factors = {
        {"north", 0.0f}, {"south", 0.1f}, {"east", 0.0f}, {"west", -0.2f}};
    EXPECT_EQ(entry->parameters[ombrix::kFactor], factors.at(entry->site)) << line;
    EXPECT_EQ(entry->profile.amounts, ombrix::AmountFamily::exponential) << line;
    // What is read back is what was written.
    const std::optional<ombrix::ManifestEntry> again =
        ombrix::parse_manifest_line(ombrix::manifest_line(*entry));
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->same_unit_as(*entry)) << line;
    EXPECT_EQ(entry->output, "rain-" + entry->site + "-0.csv");
    EXPECT_EQ(entry->years, 4);
    EXPECT_EQ(entry->start, "2001-03-01");
    EXPECT_EQ(entry->calendar, "gregorian");
    EXPECT_EQ(entry->format, "csv");
    EXPECT_EQ(entry->units, "in");
    // The digest is compared with the bytes now on disk, not with what the program meant to write.
    EXPECT_EQ(entry->sha256, ombrix::sha256_hex(read_file(scratch() / "out" / entry->output))) << line;
    outputs.insert(entry->output);
  }
  // With four lines in the manifest, four distinct outputs mean that no unit is listed twice and
  // none is left out.
  EXPECT_EQ(outputs.size(), 4U);
}

// Units are named and listed in groups: across several groups every unit's
// file is at its name, listed once by a line whose digest is of its bytes
// (csv: read back before the file is named), with one job in the units'
// order, and with four the same lines and files in any order.
TEST_F(Ensemble, ManifestListsEveryUnitOfManyGroups) {
  std::string sites = "site_id,map\n";
  std::vector<std::string> in_order;
  for (int site = 0; site < 8; ++site) {
    sites += "s" + std::to_string(site) + "," + std::to_string(400 + 50 * site) + "\n";
    for (int r = 0; r < 9; ++r)
      in_order.push_back("s" + std::to_string(site) + "_r" + std::to_string(r) + ".csv");
  }
  const std::vector<std::string> common = {"--sites=" + table("s.csv", sites),
                                           "--realizations=9",
                                           "--seed=8",
                                           "--format=csv",
                                           "--progress=jsonl",
                                           "2"};
  std::map<std::string, std::string> files_of_one;
  std::vector<std::string> lines_of_one;
  for (const char* jobs : {"--jobs=1", "--jobs=4"}) {
    SCOPED_TRACE(jobs);
    const fs::path folder = scratch() / jobs;
    auto arguments = common;
    arguments.insert(arguments.end(), {jobs, "--output=" + folder.string()});
    const ChildResult r = run(arguments);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_of(r.err, "\"status\":\"written\""), in_order.size()) << r.err;
    const auto files = unit_files(folder);
    std::vector<std::string> lines = lines_of(read_file(folder / "manifest-0-of-1.jsonl"));
    std::vector<std::string> outputs;
    for (const std::string& line : lines) {
      const std::optional<ombrix::ManifestEntry> entry = ombrix::parse_manifest_line(line);
      ASSERT_TRUE(entry) << line;
      ASSERT_TRUE(files.contains(entry->output)) << line;
      EXPECT_EQ(entry->sha256, ombrix::sha256_hex(files.at(entry->output))) << line;
      outputs.push_back(entry->output);
    }
    EXPECT_EQ(files.size(), in_order.size());
    if (files_of_one.empty()) {
      EXPECT_EQ(outputs, in_order);
      files_of_one = files;
      lines_of_one = lines;
      continue;
    }
    EXPECT_EQ(files, files_of_one);
    std::ranges::sort(lines);
    std::ranges::sort(lines_of_one);
    EXPECT_EQ(lines, lines_of_one);
  }
}

// NetCDF goes through one lock; the files are the same with one job or many.
TEST_F(Ensemble, NetcdfUnitsAreTheSameWithManyJobs) {
  const std::vector<std::string> common = {"--sites=" + table("s.csv", four_sites),
                                           "--realizations=2",
                                           "--seed=3",
                                           "--format=netcdf",
                                           "--start=1990-01-01",
                                           "--calendar=gregorian",
                                           "30"};
  auto one = common;
  one.emplace_back("--jobs=1");
  auto eight = common;
  eight.emplace_back("--jobs=8");
  const auto serial = batch("one", one);
  ASSERT_EQ(serial.size(), 8U);
  // Whole files are compared, header included, so anything that varied from run to run, such as a
  // time of creation, would fail here as well as a mix-up between the jobs.
  EXPECT_EQ(batch("eight", eight), serial);
}

// Waits until the folder's manifest has `lines` lines or the child ends.
void wait_for_manifest(const fs::path& manifest, std::size_t lines, pid_t pid) {
  // Polls once a millisecond and gives up after 60 seconds on a clock that cannot be set back.
  // Nothing is returned to say how the wait ended, so callers must check the child's exit status
  // before they rely on the batch having been interrupted.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (lines_of(read_file(manifest)).size() >= lines) return;
    if (::kill(pid, 0) != 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A batch killed outright leaves whole files only; --skip-existing then
// writes exactly the units that are missing, and redoes a damaged file.
TEST_F(Ensemble, SkipExistingFinishesAKilledBatch) {
  const std::string sites = table("s.csv", four_sites);
  // 20 units of 1000 years are enough work for the batch still to be running once three units are
  // listed. The batch to be killed uses one job to make it last, and the reference uses eight to
  // be ready sooner.
  const std::vector<std::string> arguments = {"--sites=" + sites, "--realizations=5", "--seed=11", "1000"};
  auto all_cores = arguments;
  all_cores.emplace_back("--jobs=8");
  const auto reference = batch("reference", all_cores);
  ASSERT_EQ(reference.size(), 20U);

  const fs::path folder = scratch() / "killed";
  auto killed_arguments = arguments;
  killed_arguments.insert(killed_arguments.end(), {"--jobs=1", "--output=" + folder.string()});
  ombrix_test::Child child = ombrix_test::start_child(setup(killed_arguments));
  // This check must stop the test, because the pid goes to kill below: 0 would signal the test's
  // own process group, and -1 every process it may signal.
  ASSERT_GT(child.pid, 0);
  wait_for_manifest(folder / "manifest-0-of-1.jsonl", 3, child.pid);
  ::kill(child.pid, SIGKILL);
  const ChildResult killed = ombrix_test::wait_child(child);
  // A child that ended of a signal is reported as 128 plus the signal's number, here 128 + 9 =
  // 137. A batch that finished first would give 0, and the rest of the test would prove nothing.
  ASSERT_EQ(killed.status, 128 + SIGKILL) << "the batch ended before it could be killed";

  // Whole files at the final names, the rest at most temporary ones.
  std::size_t whole = 0;
  for (const auto& [name, bytes] : unit_files(folder)) {
    // SIGKILL gives the program no chance to clean up, so the unit it was writing may remain under
    // its temporary name. Such a file is allowed, but a file at a final name must be whole.
    if (name.starts_with(".")) continue;
    EXPECT_EQ(bytes, reference.at(name)) << name;
    ++whole;
  }
  const std::size_t listed = lines_of(read_file(folder / "manifest-0-of-1.jsonl")).size();
  ASSERT_LT(listed, 20U);
  // A file takes its final name before its line enters the manifest, so a kill between the two
  // leaves one more file than lines. The opposite order could list a unit that does not exist.
  ASSERT_GE(whole, listed);

  auto again = killed_arguments;
  again.insert(again.begin(), {"--skip-existing", "--progress=jsonl"});
  ChildResult r = run(again);
  ASSERT_EQ(r.status, 0) << r.err;
  // The number kept is the number listed, not the number of whole files: a file without a manifest
  // line has no digest to be checked against, so it is written again.
  EXPECT_EQ(count_of(r.err, "\"status\":\"kept\""), listed) << r.err;
  EXPECT_EQ(count_of(r.err, "\"status\":\"written\""), 20U - listed) << r.err;
  std::map<std::string, std::string> finished;
  // Temporary files of the killed run are passed over again here; what counts is that the final
  // names hold exactly the reference files.
  for (const auto& [name, bytes] : unit_files(folder))
    if (!name.starts_with(".")) finished[name] = bytes;
  EXPECT_EQ(finished, reference);

  // One file damaged (a byte changed), one cut short: only those two are made again.
  std::string damaged = reference.at("east_r3.tsv");
  // Flips the lowest bit of one byte in the middle. The size stays the same, so only a check of
  // the contents can notice it; the second file is cut to 1000 bytes instead.
  damaged[damaged.size() / 2] ^= 1;
  write_file(folder / "east_r3.tsv", damaged);
  write_file(folder / "west_r4.tsv", reference.at("west_r4.tsv").substr(0, 1000));
  r = run(again);
  ASSERT_EQ(r.status, 0) << r.err;
  // Two made again and 18 kept add up to the 20 units. A rerun that wrote everything would restore
  // the files too, so the bytes alone would not show that the good units were left untouched.
  EXPECT_EQ(count_of(r.err, "\"status\":\"written\""), 2U) << r.err;
  EXPECT_EQ(count_of(r.err, "\"status\":\"kept\""), 18U) << r.err;
  EXPECT_EQ(read_file(folder / "east_r3.tsv"), reference.at("east_r3.tsv"));
  EXPECT_EQ(read_file(folder / "west_r4.tsv"), reference.at("west_r4.tsv"));
}

// A stop signal: the units in flight are abandoned whole, no more start, the
// manifest lists exactly the files at their names, and the process ends of
// the signal.
TEST_F(Ensemble, StopSignalLeavesWholeUnitsOnly) {
  const std::string sites = table("s.csv", four_sites);
  const std::vector<std::string> arguments = {"--sites=" + sites, "--realizations=5", "--seed=12", "1000"};
  auto all_cores = arguments;
  all_cores.emplace_back("--jobs=8");
  const auto reference = batch("reference", all_cores);
  const fs::path folder = scratch() / "stopped";
  auto stopped_arguments = arguments;
  stopped_arguments.insert(stopped_arguments.end(), {"--jobs=2", "--output=" + folder.string()});
  ombrix_test::Child child = ombrix_test::start_child(setup(stopped_arguments));
  ASSERT_GT(child.pid, 0);
  // Two lines in the manifest show that the batch is well under way, and with two jobs other units
  // are likely to be in the middle of being written when the signal arrives.
  wait_for_manifest(folder / "manifest-0-of-1.jsonl", 2, child.pid);
  ::kill(child.pid, SIGTERM);
  const ChildResult r = ombrix_test::wait_child(child);
  // 128 + 15 = 143: the status must be that of a process ended by SIGTERM, so a shell or scheduler
  // sees an interrupted batch and not an ordinary failure. A batch that finished first would give
  // 0 and stops the test here.
  ASSERT_EQ(r.status, 128 + SIGTERM) << "the batch ended before it could be stopped: " << r.err;
  EXPECT_EQ(r.out, "");
  const auto files = unit_files(folder);
  ASSERT_LT(files.size(), 20U);
  std::set<std::string> listed;
  for (const std::string& line : lines_of(read_file(folder / "manifest-0-of-1.jsonl")))
    listed.insert(ombrix::parse_manifest_line(line)->output);
  std::set<std::string> present;
  for (const auto& [name, bytes] : files) {
    // Unlike SIGKILL, this signal can be handled, so the program is expected to remove its
    // temporary files before it ends.
    EXPECT_FALSE(name.starts_with(".")) << name << " is a temporary file left behind";
    if (name.starts_with(".")) continue;
    EXPECT_EQ(bytes, reference.at(name)) << name;
    present.insert(name);
  }
  // Equality works both ways: no file without a line, and no line without a file. A later
  // --skip-existing run can then keep each unit that was finished.
  EXPECT_EQ(present, listed);
}

// A unit that fails in its group (its name appeared while it was written, a
// file of someone else's) fails alone: that file is left as it is, the
// group's other units are named and listed, and no temporary file stays.
TEST_F(Ensemble, UnitFailingInItsGroupFailsAlone) {
  const std::string sites = table("s.csv", four_sites);
  const std::vector<std::string> arguments = {"--sites=" + sites, "--realizations=2", "--seed=13", "1000"};
  auto all_cores = arguments;
  all_cores.emplace_back("--jobs=8");
  const auto reference = batch("reference", all_cores);
  ASSERT_EQ(reference.size(), 8U);
  const fs::path folder = scratch() / "out";
  auto one_job = arguments;
  one_job.insert(one_job.end(), {"--jobs=1", "--output=" + folder.string()});
  ombrix_test::Child child = ombrix_test::start_child(setup(one_job));
  ASSERT_GT(child.pid, 0);
  // While east_r1.tsv is written under its temporary name, its name appears.
  bool planted = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!planted && std::chrono::steady_clock::now() < deadline && ::kill(child.pid, 0) == 0) {
    for (const std::string& name : file_names(folder))
      if (name.starts_with(".east_r1.tsv.")) {
        const int fd =
            ::open((folder / "east_r1.tsv").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        planted = fd >= 0 && ::write(fd, "theirs\n", 7) == 7;
        if (fd >= 0) ::close(fd);
      }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const ChildResult r = ombrix_test::wait_child(child);
  ASSERT_TRUE(planted) << "the unit's temporary file was never seen: " << r.err;
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.err, "Error: unit east realization 1: \"" + (folder / "east_r1.tsv").string() +
                       "\" appeared while the series was written; it was left alone.\n");
  auto expected = reference;
  expected["east_r1.tsv"] = "theirs\n";
  EXPECT_EQ(unit_files(folder), expected);
  std::set<std::string> listed;
  for (const std::string& line : lines_of(read_file(folder / "manifest-0-of-1.jsonl")))
    listed.insert(ombrix::parse_manifest_line(line)->output);
  std::set<std::string> others;
  for (const auto& [name, bytes] : reference)
    if (name != "east_r1.tsv") others.insert(name);
  EXPECT_EQ(listed, others);
}

// A site whose numbers changed is made again by --skip-existing; the others
// are kept.
TEST_F(Ensemble, SkipExistingRedoesASiteWhoseNumbersChanged) {
  const fs::path folder = scratch() / "out";
  const std::vector<std::string> common = {"--realizations=2",
                                           "--seed=4",
                                           "--skip-existing",
                                           "--progress=jsonl",
                                           "--output=" + folder.string(),
                                           "20"};
  auto first = common;
  first.push_back("--sites=" + table("a.csv", "site_id,map\nkept,500\nchanged,600\n"));
  // The first run also has --skip-existing, although the folder does not exist yet. That must
  // succeed and write everything, so that a job can use the same command for its first try and its
  // retries.
  ASSERT_EQ(run(first).status, 0);
  auto second = common;
  second.push_back("--sites=" + table("b.csv", "site_id,map\nkept,500\nchanged,610\n"));
  const ChildResult r = run(second);
  ASSERT_EQ(r.status, 0) << r.err;
  // The fragment ties the status to one particular unit. The counts below match the status key
  // alone, so the site that happens to be called "kept" does not add to them.
  EXPECT_EQ(
      count_of(r.err, "\"site\":\"kept\",\"realization\":0,\"output\":\"kept_r0.tsv\",\"status\":\"kept\""),
      1U)
      << r.err;
  EXPECT_EQ(count_of(r.err, "\"status\":\"kept\""), 2U) << r.err;
  // Only the map of "changed" moves, from 600 to 610. Its old files are still whole and match
  // their digests, so it must be the recorded parameters that send its two units back to be
  // written.
  EXPECT_EQ(count_of(r.err, "\"status\":\"written\""), 2U) << r.err;
  const auto fresh =
      batch("fresh", {"--sites=" + (scratch() / "b.csv").string(), "--realizations=2", "--seed=4", "20"});
  // Compared with a batch that starts from nothing, so a mixture of old and new units must equal a
  // clean run of the second table.
  EXPECT_EQ(unit_files(folder), fresh);
}

// A link to nowhere as the output folder is named for what it is (mkdir says
// only "File exists"), and neither it nor its target is made or changed.
TEST_F(Ensemble, DanglingLinkAsTheFolderSaysWhatItIs) {
  fs::create_symlink("nowhere", scratch() / "units");
  const ChildResult r = run({"2", "500", "--seed=1", "--realizations=2", "--output=units"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(
      r.err,
      "Error: cannot make the output folder \"units\": it is a symbolic link to \"nowhere\", which does not "
      "exist (make that folder, or name another)\n");
  EXPECT_EQ(fs::read_symlink(scratch() / "units"), "nowhere");
  EXPECT_FALSE(fs::exists(scratch() / "nowhere"));
}

// A place of -0, from the options or from the table, is written 0: the
// manifest's place and a SWAT+ unit's header never show a negative zero.
TEST_F(Ensemble, NegativeZeroPlaceIsWrittenAsZero) {
  const std::string sites = table("z.csv", "site_id,map,lat,lon,elev\nZ,500,-0,-0.0,\n");
  const struct {
    const char* name;
    std::vector<std::string> arguments;
  } cases[] = {{"options", {"2", "500", "--realizations=1", "--lat=-0", "--lon=-0", "--elev=-0"}},
               {"table", {"2", "--sites=" + sites, "--elev=-0"}}};
  for (const auto& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    const std::string folder = std::string("zero_") + c.name;
    arguments.insert(arguments.end(),
                     {"--seed=1", "--format=swatplus", "--start=2000-01-01", "--output=" + folder});
    const ChildResult r = run(arguments);
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    const std::string manifest = read_file(scratch() / folder / "manifest-0-of-1.jsonl");
    EXPECT_NE(manifest.find("\"place\":[0.0,0.0,0.0]"), std::string::npos) << c.name << ": " << manifest;
    for (const auto& [name, text] : unit_files(scratch() / folder))
      EXPECT_EQ(text.find("-0.000"), std::string::npos) << c.name << ": " << name;
  }
}

// A shard of a billion units builds its own unit only: it starts, writes its
// unit and its manifest, and stays small (a process of this program alone is
// about 18 MB), where building every unit's name took 14 GB. The program runs
// under an address-space limit of 1 GiB, so a shard that grew with the batch
// fails at once instead of filling the machine; peak_rss stands between this
// test and the program (see there why). Under the sanitizers, which reserve
// far more address space and memory of their own, the run is only checked to
// finish.
TEST_F(Ensemble, ShardOfABillionUnitsBuildsItsOwnUnitsOnly) {
  const fs::path report = scratch() / "peak.txt";
  ChildSpec s = setup({});
#if defined(__SANITIZE_ADDRESS__)
  constexpr bool sanitized = true;
  s.argv = {PEAK_RSS_EXE, report.string(), OMBRIX_EXE};
#else
  constexpr bool sanitized = false;
  s.argv = {PEAK_RSS_EXE, report.string(), "prlimit", "--as=1073741824", OMBRIX_EXE};
#endif
  for (const char* argument :
       {"2", "500", "--seed=1", "--realizations=1000000000", "--shard=999999999/1000000000", "--output=out"})
    s.argv.emplace_back(argument);
  const ChildResult r = ombrix_test::run_child(s);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Finished\n");
  EXPECT_EQ(file_names(scratch() / "out"),
            (std::vector<std::string>{"manifest-999999999-of-1000000000.jsonl", "site_r999999999.tsv"}));
  if (sanitized) return;
  const long peak_kib = std::stol(read_file(report));
  EXPECT_LT(peak_kib, 50 * 1024) << "peak resident size " << peak_kib << " KiB";
}

// A site keeps its numbers, not its curves: a unit builds the curves it
// draws with (its record's, the scenario's on them), so what a table costs
// beyond the program is its rows' text and numbers. A site's two curves
// alone are 2 x 365 floats (2.9 KB), and a prepared scenario kept a site
// 12 KB; the peak of a one-unit shard over a large table, less that over a
// table a third its size, is measured per extra site and must stay below
// 1 KB, with and without a scenario. Memory is measured through peak_rss (see there why).
TEST_F(Ensemble, SiteTableRowsKeepNoCurves) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' own memory per allocation hides the program's";
#endif
  const auto peak_kib = [this](int rows, const std::vector<std::string>& extra) {
    std::string text = "site_id,map\n";
    for (int i = 0; i < rows; ++i) text += "S" + std::to_string(i) + ",500\n";
    const std::string sites = table("t" + std::to_string(rows) + ".csv", text);
    const fs::path report = scratch() / "peak.txt";
    const std::string folder = "out" + std::to_string(rows) + (extra.empty() ? "" : "s");
    ChildSpec s = setup({});
    s.argv = {PEAK_RSS_EXE,       report.string(), OMBRIX_EXE,           "2",
              "--sites=" + sites, "--seed=1",      "--output=" + folder, "--shard=0/" + std::to_string(rows)};
    s.argv.insert(s.argv.end(), extra.begin(), extra.end());
    const ChildResult r = ombrix_test::run_child(s);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(file_names(scratch() / folder).size(), 2u);  // the one unit and the manifest
    return std::stol(read_file(report));
  };
  // A scenario is checked on every site (a solve a year drawn), so that
  // table is smaller.
  const struct {
    std::vector<std::string> extra;
    int small, large;
  } cases[] = {{{}, 20000, 60000}, {{"--scale-rain=1.1"}, 3000, 9000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra.empty() ? "no scenario" : c.extra.front());
    const long small = peak_kib(c.small, c.extra);
    const long large = peak_kib(c.large, c.extra);
    const double per_site = static_cast<double>(large - small) * 1024.0 / (c.large - c.small);
    EXPECT_LT(per_site, 1024.0) << small << " KiB over " << c.small << " sites, " << large << " KiB over "
                                << c.large;
  }
}

// Without --force or --skip-existing a unit's file is never replaced, and the
// refusal comes before any unit is drawn.
TEST_F(Ensemble, ExistingFileIsRefusedBeforeAnyWork) {
  const std::string sites = table("s.csv", four_sites);
  const fs::path folder = scratch() / "out";
  fs::create_directory(folder);
  // The file in the way belongs to the last site. A program that looked for it only on reaching
  // that unit would have written three others by then.
  write_file(folder / "west_r0.tsv", "mine\n");
  const ChildResult r = run({"--sites=" + sites, "--seed=1", "--output=" + folder.string(), "5"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "Error: \"" + (folder / "west_r0.tsv").string() +
                       "\" exists: --force replaces it, --skip-existing keeps it when it is whole.\n");
  // The folder holds what it held before: no unit and no manifest either.
  EXPECT_EQ(file_names(folder), std::vector<std::string>{"west_r0.tsv"});
  EXPECT_EQ(read_file(folder / "west_r0.tsv"), "mine\n");
}

// Every unit is a new file, so --force goes with the default tsv format in a
// batch (the refusal above names it), and replaces the unit it finds.
TEST_F(Ensemble, ForceReplacesATsvUnit) {
  const std::string sites = table("s.csv", four_sites);
  const fs::path folder = scratch() / "out";
  fs::create_directory(folder);
  write_file(folder / "west_r0.tsv", "mine\n");
  const ChildResult r = run({"--sites=" + sites, "--seed=1", "--force", "--output=" + folder.string(), "5"});
  EXPECT_EQ(r.status, 0) << r.err;
  const auto fresh = batch("fresh", {"--sites=" + sites, "--seed=1", "5"});
  EXPECT_EQ(unit_files(folder), fresh);
}

// The error text begins right after the table's name and colon: with a space when the fault
// belongs to the table as a whole, or with a line number when it belongs to a row.
struct TableRow {
  const char* name;
  const char* text;
  const char* error;  // after "Error: TABLE:"
};

// Ensemble already derives from the test base class, so only the parameter interface is added.
// testing::TestWithParam would bring in that base a second time.
class MalformedTables : public Ensemble, public testing::WithParamInterface<TableRow> {};

// Every row is checked before the first unit: the message names the line,
// the status is 2, and the output folder is not even made.
TEST_P(MalformedTables, AreRefusedWithTheirLine) {
  const TableRow& row = GetParam();
  const std::string sites = table("sites.csv", row.text);
  const ChildResult r = run({"--sites=" + sites, "--seed=1", "--output=out", "10"});
  EXPECT_EQ(r.status, 2);
  // The whole of stderr is compared, so there must be one message and nothing after it, whatever
  // else is wrong with the table.
  EXPECT_EQ(r.err, "Error: " + sites + ":" + row.error + "\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(scratch() / "out"));
}

INSTANTIATE_TEST_SUITE_P(
    Ensemble, MalformedTables,
    testing::Values(
        TableRow{"Empty", "", " no header: the first line names the columns (site_id, map, ...)."},
        TableRow{"HeaderOnly", "site_id,map\n", " the table holds no site, only its header."},
        TableRow{"NoSiteId", "map\n500\n", "1: no site_id column."},
        TableRow{"NoRecordColumns", "site_id,factor\nA,0\n", "1: no map column and no parameter columns."},
        TableRow{
            "UnknownColumn", "site_id,map,colour\nA,500,red\n",
            "1: unknown column \"colour\" (site_id, map or the eight parameters as --params names them, "
            "factor, persistence, mix_weight, mix_light, gamma_shape, lat, lon, elev, model, tail_shape, "
            "tail_quantile, dry_memory, year_sd, year_ar, month_sd, month_ar)."},
        TableRow{"ColumnTwice", "site_id,map,map\nA,500,500\n", "1: the column \"map\" is named twice."},
        TableRow{"MapAndParameters", "site_id,map,rainy day volume shape\nA,500,6\n",
                 "1: both map and parameter columns: give map or the eight parameters."},
        TableRow{"SomeParameters", "site_id,rainy day probability amplitude\nA,0.3\n",
                 "1: the parameter column \"rainy day probability location of maximum\" is missing."},
        TableRow{"ShortRow", "site_id,map,factor\nA,500,0\nB,600\n", "3: 2 fields where the header has 3."},
        TableRow{
            "UnsafeSiteId", "site_id,map\nA,500\n../up,500\n",
            "3: the site id \"../up\" is not 1 to 64 of A-Z a-z 0-9 . _ - starting with a letter or digit."},
        TableRow{"SiteIdWithALineEnd", "site_id,map\nA,500\n\"B\nC\",600\n",
                 "3: the site id \"B\\x0AC\" is not 1 to 64 of A-Z a-z 0-9 . _ - starting with a letter or "
                 "digit."},
        TableRow{"SiteIdWithAByteOrderMark",
                 "site_id,map\nA,500\n\xEF\xBB\xBF"
                 "B,600\n",
                 "3: the site id \"\\xEF\\xBB\\xBF"
                 "B\" is not 1 to 64 of A-Z a-z 0-9 . _ - starting with a "
                 "letter or digit."},
        TableRow{"SiteIdWithANoBreakSpace",
                 "site_id,map\nA\xC2\xA0"
                 "1,500\n",
                 "2: the site id \"A\\xC2\\xA0"
                 "1\" is not 1 to 64 of A-Z a-z 0-9 . _ - starting with a "
                 "letter or digit."},
        TableRow{"SiteIdTwice", "site_id,map\nA,500\n\nA,600\n", "4: the site id \"A\" is given twice."},
        TableRow{"MapNotANumber", "site_id,map\nA,five hundred\n",
                 "2: map: \"five hundred\" is not a number."},
        TableRow{"MapEmpty", "site_id,map\nA,\n", "2: map: the cell is empty."},
        TableRow{
            "MapBelowOne", "site_id,map\nA,500\nB,0.5\n",
            "3: the mean annual precipitation (0.5) must be at least 1: the model takes the logarithm of its "
            "whole part."},
        TableRow{"MapOutsideTheUsableRange", "site_id,map\nA,20\n",
                 "2: the mean annual precipitation (20) lies below the model's usable range, 23 to 8617: the "
                 "rainy "
                 "day volume curve derived from it is not a finite number on day 0."},
        TableRow{
            "NegativeVolume",
            "site_id,rainy day probability amplitude,rainy day probability location of maximum,rainy day "
            "probability width,rainy day probability shape,rainy day volume amplitude,rainy day volume "
            "location "
            "of maximum,rainy day volume width,rainy day volume shape\nA,0.3,174,60,2.5,-11.8,176,101,6.1\n",
            "2: the rainy day volume curve is negative on day 0 (-4.412572e-06 mm): rain cannot be negative; "
            "check its amplitude."},
        TableRow{"PersistenceOne", "site_id,map,persistence\nA,500,1\n",
                 "2: persistence: \"1\" is not a number from 0 to below 1."},
        TableRow{"MixtureAndGamma", "site_id,map,mix_weight,gamma_shape\nA,500,0.2,2\n",
                 "2: mix_weight or mix_light with gamma_shape: a row's amounts are a mixture or a gamma, not "
                 "both."},
        TableRow{"MonthSdAboveOne", "site_id,map,month_sd\nA,500,1.5\n",
                 "2: month_sd: \"1.5\" is not a number from 0 to 1."},
        TableRow{"MonthArOne", "site_id,map,month_sd,month_ar\nA,500,0.2,1\n",
                 "2: month_ar: \"1\" is not a number above -1 to below 1."},
        TableRow{"YearArRoundsToOne", "site_id,map,year_sd,year_ar\nA,500,0.2,0.99999999\n",
                 "2: year_ar: \"0.99999999\" is not a number above -1 and below 1."},
        TableRow{"FactorBesideAModel", "site_id,model,month_sd\nA,m.json,0.2\n",
                 "2: model: the row names a model file and gives numbers or a profile too; the file holds "
                 "them."},
        TableRow{"TailShapeHalf", "site_id,map,tail_shape\nA,500,0.5\n",
                 "2: tail_shape: \"0.5\" is not a number from -0.5 to below 0.5."},
        TableRow{"TailQuantileOne", "site_id,map,tail_shape,tail_quantile\nA,500,0.2,1\n",
                 "2: tail_quantile: \"1\" is not a number above 0 to below 1."},
        TableRow{"TailQuantileWithoutShape", "site_id,map,tail_quantile\nA,500,0.9\n",
                 "2: tail_quantile without tail_shape: a tail needs its shape."},
        TableRow{
            "TailQuantileTooHigh", "site_id,map,tail_shape,tail_quantile\nA,500,0.2,0.9999999\n",
            "2: tail_quantile: \"0.9999999\" leaves too few draws above it for single precision: at most "
            "1 - 2^-18."},
        TableRow{"GammaShapeZero", "site_id,map,gamma_shape\nA,500,0\n",
                 "2: gamma_shape: \"0\" is not a finite number above 0."},
        TableRow{"GammaShapeTooSmallForFloats", "site_id,map,gamma_shape\nA,500,1e-7\n",
                 "2: gamma_shape: \"1e-7\" is too small for single-precision rain: more than 1 rainy day in "
                 "10^6 would get 0 mm."},
        TableRow{"MixHeavyComponentTooRare", "site_id,map,mix_weight,mix_light\nA,500,0.999999,1e-6\n",
                 "2: mix_weight: \"0.999999\" leaves a component too rare for a single-precision draw: each "
                 "needs a weight of at least 2^-18 (3.8e-06), or 0."},
        TableRow{"MixLightTooSmallForFloats", "site_id,map,mix_weight,mix_light\nA,500,0.5,1e-9\n",
                 "2: mix_light: \"1e-9\" is below 2^-24 (6e-08): single precision loses its rain."},
        TableRow{"LatitudeTooFar", "site_id,map,lat\nA,500,91\n",
                 "2: lat: \"91\" is not a number from -90 to 90."},
        TableRow{"ModelBesideNumbers", "site_id,map,model\nA,500,\nB,600,b.json\n",
                 "3: model: the row names a model file and gives numbers or a profile too; the file holds "
                 "them."},
        TableRow{"ModelBesideAProfile", "site_id,model,persistence\nA,a.json,0.3\n",
                 "2: model: the row names a model file and gives numbers or a profile too; the file holds "
                 "them."},
        TableRow{"NeitherModelNorRecord", "site_id,model\nA,a.json\nB,\n",
                 "3: model: the cell is empty, and the table has no map or parameter columns to give the "
                 "row's record."},
        TableRow{"ModelNameWithALineEnd", "site_id,model\n\"A\",\"a\nb.json\"\n",
                 "2: model: \"a\\x0Ab.json\" holds a control character."},
        TableRow{"QuoteNotClosed", "site_id,map\nA,500\n\"B,600\n",
                 "3: a quoted field is not closed (a \" is missing)."}),
    ombrix_test::RowName());

struct RefusalRow {
  const char* name;
  std::vector<std::string> arguments;
  const char* error;
};

class BatchRefusals : public Ensemble, public testing::WithParamInterface<RefusalRow> {};

TEST_P(BatchRefusals, NeedWhatEveryUnitShares) {
  const RefusalRow& row = GetParam();
  // The table is written for every row, also for those that do not name it, so the final listing
  // of the folder is the same for all of them.
  table("s.csv", four_sites);
  const ChildResult r = run(row.arguments);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, std::string(row.error) + "\n");
  // Only the table and the child's stdin file may be there. Neither the output folder nor a
  // manifest appears, so the arguments are refused before anything is created.
  EXPECT_EQ(file_names(scratch()), (std::vector<std::string>{"s.csv", "stdin"}));
}

// NamesCollide leaves {realization} out of the template, so north's two realizations would share
// north.tsv. /dev/zero is a table that never ends: the refusal shows that reading stops at a limit
// instead of filling the memory. FolderIsAFile names the table itself as the output folder, and
// the listing afterwards shows that it is still there.
INSTANTIATE_TEST_SUITE_P(
    Ensemble, BatchRefusals,
    testing::Values(
        RefusalRow{"NoFolder",
                   {"--sites=s.csv", "--seed=1", "10"},
                   "Error: --sites and --realizations write a file for each unit: name their folder with "
                   "--output=DIR."},
        RefusalRow{
            "NoSeed",
            {"--realizations=2", "--output=out", "10", "500"},
            "Error: --sites and --realizations derive every unit's state from the master seed: give it with "
            "--seed=N."},
        RefusalRow{
            "NumbersBesideTheTable",
            {"--sites=s.csv", "--seed=1", "--output=out", "10", "500"},
            "Error: with --sites the numbers are the number of years alone (YEARS); the table gives each "
            "site's."},
        RefusalRow{"YearsNotFinite",
                   {"--sites=s.csv", "--seed=1", "--output=out", "inf"},
                   "Error: the number of years (inf) is not a finite number."},
        RefusalRow{
            "NamesCollide",
            {"--sites=s.csv", "--realizations=2", "--seed=1", "--output=out", "--name-template={site}.{ext}",
             "10"},
            "Error: option --name-template: \"{site}.{ext}\" gives two units the name \"north.tsv\": use "
            "{site} and {realization}."},
        RefusalRow{"TemplateLeavesTheFolder",
                   {"--sites=s.csv", "--seed=1", "--output=out", "--name-template=../{site}", "10"},
                   "Error: option --name-template: the name template \"../{site}\" begins with '.' or '-'."},
        RefusalRow{"ShardOutOfRange",
                   {"--sites=s.csv", "--seed=1", "--output=out", "--shard=3/3", "10"},
                   "Error: --shard=3/3: shard 3 does not exist among 3 (they count from 0)."},
        RefusalRow{"KubernetesWithoutCount",
                   {"--sites=s.csv", "--seed=1", "--output=out", "--shard=k8s", "10"},
                   "Error: --shard=k8s: JOB_COMPLETION_INDEX is not set (not a pod of an Indexed Job?)."},
        RefusalRow{"FormatNeedsStart",
                   {"--sites=s.csv", "--seed=1", "--output=out", "--format=swmm", "10"},
                   "Error: --format=swmm writes calendar dates: give the first day with --start=YYYY-MM-DD."},
        RefusalRow{
            "NoRealizations",
            {"--realizations=0", "--seed=1", "--output=out", "10", "500"},
            "Error: option --realizations needs a whole number from 1 to 1000000000: --realizations=N."},
        RefusalRow{"NoJobs",
                   {"--sites=s.csv", "--jobs=0", "--seed=1", "--output=out", "10"},
                   "Error: option --jobs needs a whole number of workers, 1 or more: --jobs=N."},
        RefusalRow{"ProgressOfNoKind",
                   {"--sites=s.csv", "--progress=xml", "--seed=1", "--output=out", "10"},
                   "Error: option --progress needs one of auto, none, jsonl: --progress=NAME."},
        RefusalRow{"ShardWithoutABatch",
                   {"--shard=0/2", "--seed=1", "10", "500"},
                   "Error: option --shard goes with --sites=FILE or --realizations=N."},
        RefusalRow{"SkipExistingWithoutABatch",
                   {"--skip-existing", "--seed=1", "10", "500"},
                   "Error: option --skip-existing goes with --sites=FILE or --realizations=N."},
        RefusalRow{"TableWithoutAnEnd",
                   {"--sites=/dev/zero", "--seed=1", "--output=out", "10"},
                   "Error: /dev/zero: larger than 64 MiB, more than any table of sites needs."},
        RefusalRow{"TableMissing",
                   {"--sites=none.csv", "--seed=1", "--output=out", "10"},
                   "Error: none.csv: cannot be opened: No such file or directory."},
        RefusalRow{"FolderIsAFile",
                   {"--sites=s.csv", "--seed=1", "--output=s.csv", "10"},
                   "Error: --output=s.csv is not a folder: the units' files go into one."},
        RefusalRow{"ReportIsForOneSeries",
                   {"--sites=s.csv", "--seed=1", "--output=out", "--report", "10"},
                   "Error: option --report goes with a single series, not with --sites or --realizations."}),
    ombrix_test::RowName());

// Names can meet across sites when the template runs site and realization
// together: site "a1" realization 0 and site "a" realization 10.
TEST_F(Ensemble, NamesThatMeetAcrossSitesAreRefused) {
  const std::string sites = table("s.csv", "site_id,map\na1,500\na,600\n");
  // 11 realizations are the fewest that include number 10, which the collision needs. The template
  // holds both placeholders, so looking for them is not enough; the finished names must be
  // compared across sites.
  const ChildResult r = run({"--sites=" + sites, "--realizations=11", "--seed=1", "--output=out",
                             "--name-template={site}{realization}.{ext}", "10"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "Error: option --name-template: \"{site}{realization}.{ext}\" gives two units the name "
            "\"a10.tsv\": use "
            "{site} and {realization}.\n");
  EXPECT_FALSE(fs::exists(scratch() / "out"));
}

// A folder the program may not write to: refused before any unit, nothing made.
TEST_F(Ensemble, UnwritableFolderIsReportedAndNothingIsWritten) {
  // Changing to another user needs root, and root itself would not be stopped by the folder's
  // permissions, so without root the test has nothing to show.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  // The other user must be able to enter the scratch folder and read the table. Otherwise the
  // program would fail on those, and not on the output folder.
  for (const fs::path& p : {scratch()}) fs::permissions(p, fs::perms(0755));
  const std::string sites = table("s.csv", four_sites);
  fs::permissions(sites, fs::perms(0644));
  const fs::path folder = scratch() / "locked";
  fs::create_directory(folder);
  // Others may enter and list this folder but not write to it, so the program finds a valid folder
  // and fails only when it opens its manifest, the first file it needs there.
  fs::permissions(folder, fs::perms(0755));
  ChildSpec s = setup({"--sites=" + sites, "--seed=1", "--output=" + folder.string(), "10"});
  s.user = 65534;
  const ChildResult r = ombrix_test::run_child(s);
  // Status 3 stands for a failure of the file system, here and for the full disk; arguments and
  // tables that are refused give 2.
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "Error: cannot open the manifest \"" + (folder / "manifest-0-of-1.jsonl").string() +
                       "\": Permission denied\n");
  EXPECT_TRUE(file_names(folder).empty());
}

// A full disk (a file size limit): every unit reports its failure, none is
// left at its name or under a temporary one, and the manifest lists none.
TEST_F(Ensemble, FullDiskLeavesNoUnitHalfWritten) {
  const std::string sites = table("s.csv", four_sites);
  const fs::path folder = scratch() / "full";
  ChildSpec s = setup({"--sites=" + sites, "--seed=1", "--jobs=3", "--output=" + folder.string(), "100"});
  // Each unit needs about four times the limit, so every one fails partway through its file. By
  // default, passing the limit ends a process with SIGXFSZ, so the messages below also show that
  // the program survives the signal and sees the failed write.
  s.file_size_limit = 50'000;  // a unit of 100 years is about 200 KB
  const ChildResult r = ombrix_test::run_child(s);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "");
  // A failed unit does not stop the batch: each of the four sites must have its own message, with
  // the final name of the file and not the temporary one.
  for (const char* site : {"north", "south", "east", "west"})
    EXPECT_NE(r.err.find(std::string("Error: unit ") + site + " realization 0: cannot write to \"" +
                         (folder / site).string() + "_r0.tsv\": File too large\n"),
              std::string::npos)
        << r.err;
  EXPECT_EQ(file_names(folder), std::vector<std::string>{"manifest-0-of-1.jsonl"});
  // The manifest exists because it is opened before the units are drawn, but it stays empty, so a
  // later --skip-existing run will make all of them again.
  EXPECT_EQ(read_file(folder / "manifest-0-of-1.jsonl"), "");
}

// ---------------------------------------------------------------- the folder and its manifest

// A manifest ends in whole lines: a last line cut by a run killed mid-write
// gets its line end before the next line, and an append cut short by a full
// disk (a file size limit) is cut back off again. The unit whose line could
// not be written failed, and its file is removed.
TEST_F(Ensemble, ManifestHoldsWholeLinesAfterACutAndAFullDisk) {
  const std::string sites = table("s.csv", four_sites);
  const fs::path folder = scratch() / "out";
  fs::create_directory(folder);
  const std::string cut = sample_line("old", 0).substr(0, 200);
  write_file(folder / "manifest-0-of-1.jsonl", cut);
  ChildResult r = run({"--sites=" + sites, "--seed=1", "--output=" + folder.string(), "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = lines_of(read_file(folder / "manifest-0-of-1.jsonl"));
  ASSERT_EQ(lines.size(), 5U);
  EXPECT_EQ(lines[0], cut);
  for (std::size_t i = 1; i < lines.size(); ++i)
    EXPECT_TRUE(ombrix::parse_manifest_line(lines[i])) << lines[i];

  // Three times those lines, then a limit the units' files (about 3.3 KB)
  // stay under and every next line (about 600 bytes) passes.
  const std::string full = read_file(folder / "manifest-0-of-1.jsonl");
  const fs::path second = scratch() / "second";
  fs::create_directory(second);
  const std::string planted = full + full + full;
  write_file(second / "manifest-0-of-1.jsonl", planted);
  ChildSpec s = setup({"--sites=" + sites, "--seed=1", "--jobs=2", "--output=" + second.string(), "1"});
  s.file_size_limit = planted.size() + 300;
  r = ombrix_test::run_child(s);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(count_of(r.err, "cannot write the manifest \"" + (second / "manifest-0-of-1.jsonl").string() +
                                "\": File too large\n"),
            4U)
      << r.err;
  EXPECT_EQ(read_file(second / "manifest-0-of-1.jsonl"), planted);
  EXPECT_EQ(file_names(second), std::vector<std::string>{"manifest-0-of-1.jsonl"});
}

// A small file system of its own (tmpfs), mounted for one test and taken
// away again; mounting needs root (or the right to mount).
class SmallDisk {
public:
  SmallDisk(const fs::path& at, const char* size) : at_(at) {
    fs::create_directory(at);
    const std::string options = std::string("size=") + size;
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  // Fills the disk, then frees `pages` pages of 4 KiB again.
  void fill_but(int pages) const {
    const int fd = ::open((at_ / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string page(4096, 'x');
    while (::write(fd, page.data(), page.size()) > 0) {
    }
    struct stat status {};
    ASSERT_EQ(::fstat(fd, &status), 0);
    ASSERT_EQ(::ftruncate(fd, (status.st_size / 4096 - pages) * 4096), 0);
    ::close(fd);
  }

private:
  fs::path at_;
  bool mounted_ = false;
};

// A full disk: a unit's file takes the last page, its manifest line then
// finds none. The line's part that fitted is cut off again, so the manifest
// keeps its bytes (whole lines), and the unit, failed, leaves no file.
TEST_F(Ensemble, FullDiskCutsNoManifestLine) {
  const SmallDisk disk(scratch() / "disk", "256k");
  if (!disk.mounted())
    GTEST_SKIP() << "a tmpfs cannot be mounted here (needs root): " << std::strerror(errno);
  const fs::path folder = scratch() / "disk" / "out";
  fs::create_directory(folder);
  // Whole lines filling most of a page: the next line needs another.
  std::string planted;
  for (std::uint64_t r = 0; planted.size() + 700 < 4096; ++r) planted += sample_line("old", r);
  write_file(folder / "manifest-0-of-1.jsonl", planted);
  disk.fill_but(1);
  const ChildResult r = run(
      {"--sites=" + table("s.csv", four_sites), "--seed=1", "--jobs=1", "--output=" + folder.string(), "1"});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("cannot write the manifest \"" + (folder / "manifest-0-of-1.jsonl").string() +
                       "\": No space left on device\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(read_file(folder / "manifest-0-of-1.jsonl"), planted);
  EXPECT_EQ(file_names(folder), std::vector<std::string>{"manifest-0-of-1.jsonl"});
}

// NetCDF on a full disk (a 64 KiB tmpfs; 300 years make a file of about
// 150 KB), for one series and for a batch of three units on two jobs: HDF5
// runs out of room making a file's header or writing its chunks, and each
// file gets one line naming the system's reason, nothing else (no HDF5 error
// stack, no crash as the library cleans up at exit), status 3, and nothing
// left on the disk but the batch's empty manifest.
TEST_F(Ensemble, NetcdfOnAFullDiskIsOneLineAFile) {
  const SmallDisk disk(scratch() / "disk", "64k");
  if (!disk.mounted())
    GTEST_SKIP() << "a tmpfs cannot be mounted here (needs root): " << std::strerror(errno);
  const fs::path folder = scratch() / "disk";
  const std::vector<std::string> netcdf = {"300", "500", "--seed=1", "--format=netcdf", "--start=2000-01-01"};
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> errors;
    std::vector<std::string> left;
  } cases[] = {
      {"series",
       {"--output=" + (folder / "rain.nc").string()},
       {"Error: cannot write \"" + (folder / "rain.nc").string() + "\": No space left on device"},
       {}},
      {"batch",
       {"--realizations=3", "--jobs=2", "--output=" + (folder / "units").string()},
       {"Error: unit site realization 0: cannot write \"" + (folder / "units/site_r0.nc").string() +
            "\": No space left on device",
        "Error: unit site realization 1: cannot write \"" + (folder / "units/site_r1.nc").string() +
            "\": No space left on device",
        "Error: unit site realization 2: cannot write \"" + (folder / "units/site_r2.nc").string() +
            "\": No space left on device"},
       {"units", "units/manifest-0-of-1.jsonl"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = netcdf;
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const ChildResult r = run(arguments);
    EXPECT_EQ(r.status, 3) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.name;
    std::vector<std::string> lines = lines_of(r.err);
    std::ranges::sort(lines);  // units on two jobs fail in any order
    EXPECT_EQ(lines, c.errors) << c.name;
    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
      left.push_back(fs::relative(entry.path(), folder).string());
    std::ranges::sort(left);
    EXPECT_EQ(left, c.left) << c.name;
    EXPECT_EQ(read_file(folder / "units" / "manifest-0-of-1.jsonl"), "") << c.name;
    fs::remove_all(folder / "units");
  }
}

struct PlantedRow {
  const char* name;
  // What is planted at the manifest's name, in the folder: "link" (to a file
  // outside it), "fifo", "folder".
  const char* planted;
  bool skip_existing;
  int status;
  const char* error;  // after "Error: " and the manifest's quoted path
};

class PlantedManifests : public Ensemble, public testing::WithParamInterface<PlantedRow> {};

// Whatever is planted at a manifest's name is neither read nor written
// through: --skip-existing refuses it (status 2) before any work, and a run
// that would append to it fails (status 3) before any unit; the file a link
// points to is untouched, and a FIFO never stalls the run.
TEST_P(PlantedManifests, AreRefusedAndNeverFollowed) {
  const PlantedRow& row = GetParam();
  const fs::path folder = scratch() / "out";
  fs::create_directory(folder);
  const fs::path manifest = folder / "manifest-0-of-1.jsonl";
  write_file(scratch() / "victim.txt", "mine\n");
  const std::string kind = row.planted;
  if (kind == "link") fs::create_symlink("../victim.txt", manifest);
  if (kind == "fifo") {
    ASSERT_EQ(::mkfifo(manifest.c_str(), 0600), 0);
  }
  if (kind == "folder") fs::create_directory(manifest);
  std::vector<std::string> arguments = {"--sites=" + table("s.csv", four_sites), "--seed=1",
                                        "--output=" + folder.string(), "3"};
  if (row.skip_existing) arguments.emplace_back("--skip-existing");
  ombrix_test::Child child = ombrix_test::start_child(setup(arguments));
  ASSERT_GT(child.pid, 0);
  // A run that stalls (on a FIFO) is ended here rather than hanging the test.
  if (!ombrix_test::read_until(child, "\n", true, 20.0)) ::kill(child.pid, SIGKILL);
  const ChildResult r = ombrix_test::wait_child(child);
  EXPECT_EQ(r.status, row.status) << r.err;
  EXPECT_EQ(r.err, "Error: the manifest \"" + manifest.string() + "\" " + row.error + "\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(scratch() / "victim.txt"), "mine\n");
  EXPECT_EQ(file_names(folder), std::vector<std::string>{"manifest-0-of-1.jsonl"});
}

INSTANTIATE_TEST_SUITE_P(
    Ensemble, PlantedManifests,
    testing::Values(PlantedRow{"LinkIsNotAppendedThrough", "link", false, 3,
                               "is a symbolic link; it is never written through one"},
                    PlantedRow{"LinkIsNotRead", "link", true, 2,
                               "is a symbolic link; manifests are read only as regular files."},
                    PlantedRow{"FifoIsNotRead", "fifo", true, 2,
                               "is not a regular file; manifests are read only as regular files."},
                    PlantedRow{"FifoIsNotAppendedTo", "fifo", false, 3,
                               "is not a regular file; it is never written as one"},
                    PlantedRow{"FolderIsNotRead", "folder", true, 2,
                               "is not a regular file; manifests are read only as regular files."}),
    ombrix_test::RowName());

// The folder is opened once: moved away and replaced by a link mid-run, the
// remaining units still go into the folder that was opened, beside the
// manifest that lists them, and nothing goes where the link points.
TEST_F(Ensemble, FolderSwappedForALinkMidRunRedirectsNoUnit) {
  const fs::path folder = scratch() / "out";
  const fs::path moved = scratch() / "moved";
  const fs::path elsewhere = scratch() / "elsewhere";
  fs::create_directory(elsewhere);
  ombrix_test::Child child =
      ombrix_test::start_child(setup({"--sites=" + table("s.csv", four_sites), "--realizations=8", "--seed=2",
                                      "--jobs=1", "--output=" + folder.string(), "2000"}));
  ASSERT_GT(child.pid, 0);
  wait_for_manifest(folder / "manifest-0-of-1.jsonl", 2, child.pid);
  fs::rename(folder, moved);
  fs::create_directory_symlink(elsewhere, folder);
  const ChildResult r = ombrix_test::wait_child(child);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(file_names(elsewhere).empty());
  const auto files = unit_files(moved);
  EXPECT_EQ(files.size(), 32U);
  std::set<std::string> listed;
  for (const std::string& line : lines_of(read_file(moved / "manifest-0-of-1.jsonl"))) {
    const std::optional<ombrix::ManifestEntry> entry = ombrix::parse_manifest_line(line);
    ASSERT_TRUE(entry) << line;
    EXPECT_EQ(entry->sha256, ombrix::sha256_hex(files.at(entry->output))) << line;
    listed.insert(entry->output);
  }
  EXPECT_EQ(listed.size(), 32U);
}

// A folder removed mid-run, and another made at its name, is no success:
// every later unit fails with the system's reason (the folder that was opened
// is gone), the status is 3, no "Finished", and nothing lands in the new
// folder.
TEST_F(Ensemble, FolderRemovedMidRunFailsTheLaterUnits) {
  const fs::path folder = scratch() / "out";
  ombrix_test::Child child =
      ombrix_test::start_child(setup({"--sites=" + table("s.csv", four_sites), "--realizations=8", "--seed=2",
                                      "--jobs=1", "--output=" + folder.string(), "2000"}));
  ASSERT_GT(child.pid, 0);
  wait_for_manifest(folder / "manifest-0-of-1.jsonl", 2, child.pid);
  // Units appear while it is removed: try until it is gone.
  for (int tries = 0; tries < 100 && fs::exists(folder); ++tries) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  fs::create_directory(folder);
  const ChildResult r = ombrix_test::wait_child(child);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("No such file or directory\n"), std::string::npos) << r.err;
  EXPECT_TRUE(file_names(folder).empty());
}

// After --force the manifest names each file once, as it is now; two runs of
// one shard at once take turns, so every line's digest is its file's.
TEST_F(Ensemble, ForceLeavesOneTrueLinePerFile) {
  const std::string sites = table("s.csv", four_sites);
  const fs::path folder = scratch() / "out";
  const auto lines_by_output = [&folder] {
    std::map<std::string, std::vector<ombrix::ManifestEntry>> by_output;
    for (const std::string& line : lines_of(read_file(folder / "manifest-0-of-1.jsonl"))) {
      std::optional<ombrix::ManifestEntry> entry = ombrix::parse_manifest_line(line);
      EXPECT_TRUE(entry) << line;
      if (entry) by_output[entry->output].push_back(*entry);
    }
    return by_output;
  };
  ASSERT_EQ(run({"--sites=" + sites, "--realizations=2", "--format=csv", "--seed=1",
                 "--output=" + folder.string(), "20"})
                .status,
            0);
  const ChildResult r = run({"--sites=" + sites, "--realizations=2", "--format=csv", "--seed=2", "--force",
                             "--output=" + folder.string(), "20"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto by_output = lines_by_output();
  EXPECT_EQ(by_output.size(), 8U);
  for (const auto& [output, entries] : by_output) {
    ASSERT_EQ(entries.size(), 1U) << output;
    EXPECT_EQ(entries[0].seed, 2U) << output;
  }

  std::vector<ombrix_test::Child> runs;
  for (const char* seed : {"--seed=3", "--seed=4"})
    runs.push_back(
        ombrix_test::start_child(setup({"--sites=" + sites, "--realizations=2", "--format=csv", seed,
                                        "--force", "--jobs=2", "--output=" + folder.string(), "200"})));
  for (ombrix_test::Child& child : runs) {
    ASSERT_GT(child.pid, 0);
    const ChildResult done = ombrix_test::wait_child(child);
    EXPECT_EQ(done.status, 0) << done.err;
  }
  by_output = lines_by_output();
  EXPECT_EQ(by_output.size(), 8U);
  for (const auto& [output, entries] : by_output) {
    ASSERT_EQ(entries.size(), 1U) << output;
    EXPECT_EQ(entries[0].sha256, ombrix::sha256_hex(read_file(folder / output))) << output;
  }
}

// A template that can give a unit a manifest's name is refused before
// anything is written.
TEST_F(Ensemble, TemplateOfAManifestsNameIsRefusedBeforeAnyWork) {
  const ChildResult r = run({"--sites=" + table("s.csv", four_sites), "--seed=1", "--output=out",
                             "--name-template=manifest-{site}{realization}.jsonl", "10"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(
      r.err,
      "Error: option --name-template: \"manifest-{site}{realization}.jsonl\" can give a unit a manifest's "
      "name (manifest-*.jsonl); the manifests' names are the folder's own.\n");
  EXPECT_FALSE(fs::exists(scratch() / "out"));
}

// --progress=jsonl: one start line, a line per unit, an end line, all JSON.
TEST_F(Ensemble, JsonProgressCountsUnitsAndYears) {
  const ChildResult r = run({"--sites=" + table("s.csv", four_sites), "--seed=1", "--output=out", "--jobs=2",
                             "--progress=jsonl", "--shard=1/2", "7"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = lines_of(r.err);
  // The start line, one line for each of the two units, and the end line. The second of two shards
  // over four units holds the last two, east and west, and 2 units of 7 years make 14.
  ASSERT_EQ(lines.size(), 4U) << r.err;
  EXPECT_EQ(lines.front(), "{\"event\":\"start\",\"units\":2,\"years\":14,\"jobs\":2,\"shard\":\"1/2\"}");
  // The second unit's line must show the totals complete. Its site is not checked, because with
  // two jobs either unit may end last.
  EXPECT_NE(lines[2].find("\"units_done\":2,\"units\":2,\"years_done\":14,\"years\":14,"), std::string::npos)
      << lines[2];
  // Only the beginning of the end line is compared: its counts are fixed, and what follows them is
  // left open.
  EXPECT_TRUE(
      lines.back().starts_with("{\"event\":\"end\",\"written\":2,\"kept\":0,\"failed\":0,\"stopped\":0,"))
      << lines.back();
  EXPECT_EQ(file_names(scratch() / "out"),
            (std::vector<std::string>{"east_r0.tsv", "manifest-1-of-2.jsonl", "west_r0.tsv"}));
}

// The site table's parameter columns are the names --params prints.
TEST_F(Ensemble, ParameterColumnsAreTheParamsNames) {
  const ChildResult r = run({"--params", "10", "500"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = lines_of(r.out);
  // The loop below reads lines by index, so too short an output must stop the test here.
  ASSERT_GE(lines.size(), 8U);
  // The space after the name makes the comparison cover the whole name, so a column that was
  // merely the beginning of a longer printed name would fail. The order is checked as well, since
  // line p must carry column p.
  for (std::size_t p = 0; p < ombrix::parameter_columns.size(); ++p)
    EXPECT_TRUE(lines[p].starts_with(std::string(ombrix::parameter_columns[p]) + " ")) << lines[p];
}

}  // namespace
