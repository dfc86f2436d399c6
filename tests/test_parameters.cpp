// Deriving the eight curve parameters from the mean annual precipitation.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "model/Ombrix.h"
#include "support/bits.h"

namespace {

using ombrix_test::bits;

struct DerivationCase {
  int map;
  float factor;
  std::uint32_t expected[8];  // float bits of fields 0..7
};

void PrintTo(const DerivationCase& c, std::ostream* os) { *os << "MAP " << c.map << " factor " << c.factor; }

// Map500, Map500Factor0p3, Map500FactorMinus0p3: the rows stay exactly as
// tests/reference/reference_model.py prints them, so the name is made here.
std::string row_name(const testing::TestParamInfo<DerivationCase>& row) {
  std::string name = "Map" + std::to_string(row.param.map);
  if (row.param.factor == 0.0f) return name;
  char factor[32];
  std::snprintf(factor, sizeof factor, "%g", static_cast<double>(row.param.factor));
  name += "Factor";
  for (const char* c = factor; *c != '\0'; ++c)
    name += *c == '-' ? "Minus" : *c == '.' ? "p" : std::string(1, *c);
  return name;
}

class Derivation : public ::testing::TestWithParam<DerivationCase> {};

// Every field to the bit: one wrong precision step (ln M narrowed, a formula
// rounded twice, a fused multiply-add) changes some of them.
TEST_P(Derivation, MatchesIndependentReference) {
  const DerivationCase& c = GetParam();
  const RAINPARAMETERS p(c.map, c.factor);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(bits(p[i]), c.expected[i]) << "field " << i << ": got " << std::hexfloat << p[i] << ", want "
                                         << std::bit_cast<float>(c.expected[i]);
  }
  EXPECT_EQ(bits(p[8]), bits(c.factor));
}

// Values from tests/reference/reference_model.py, an independent plain-Python
// rendering of the derivation (float32 rounding after every formula); the
// CTest reference.tables fails when these rows differ from what it prints.
INSTANTIATE_TEST_SUITE_P(
    Reference, Derivation,
    ::testing::Values(DerivationCase{90,
                                     0.0f,
                                     {0x3e13a4b0u, 0x43329587u, 0x42525073u, 0x4014228du, 0x40aa7163u,
                                      0x43387fb7u, 0x42deff2du, 0x413bff1fu}},
                      DerivationCase{150,
                                     0.0f,
                                     {0x3e2c27aau, 0x4331f55eu, 0x425c1b97u, 0x401ae0c8u, 0x40e9084du,
                                      0x433755bbu, 0x42d7d535u, 0x411dd27eu}},
                      DerivationCase{500,
                                     0.0f,
                                     {0x3e9d91dau, 0x432e4f1cu, 0x427330b6u, 0x40231759u, 0x413d7607u,
                                      0x43308b7du, 0x42cae6a6u, 0x40c34087u}},
                      DerivationCase{900,
                                     0.0f,
                                     {0x3eef4673u, 0x432a2362u, 0x427e7595u, 0x401eaa30u, 0x41602dbfu,
                                      0x4328c8edu, 0x42c8ee05u, 0x4088cf17u}},
                      // Outside the calibrated range: derived by the same formulas.
                      DerivationCase{2000,
                                     0.0f,
                                     {0x3f67fb8bu, 0x431eab23u, 0x4286e256u, 0x4004288eu, 0x418695bfu,
                                      0x431371e2u, 0x42d0ccd0u, 0x3fb6afe0u}},
                      DerivationCase{1,
                                     0.0f,
                                     {0x3dde919au, 0x43338319u, 0x41f81697u, 0x3f911b12u, 0xc1402a9cu,
                                      0x433a39b9u, 0x43133762u, 0x4222dabcu}},
                      DerivationCase{500,
                                     0.3f,
                                     {0x3e75eedfu, 0x432e4f1cu, 0x427330b6u, 0x40231759u, 0x41764ca3u,
                                      0x43308b7du, 0x42cae6a6u, 0x40c34087u}},
                      DerivationCase{500,
                                     -0.3f,
                                     {0x3edc8915u, 0x432e4f1cu, 0x427330b6u, 0x40231759u, 0x41049f6bu,
                                      0x43308b7du, 0x42cae6a6u, 0x40c34087u}},
                      DerivationCase{150,
                                     0.1f,
                                     {0x3e1ddcd9u, 0x4331f55eu, 0x425c1b97u, 0x401ae0c8u, 0x41002af7u,
                                      0x433755bbu, 0x42d7d535u, 0x411dd27eu}},
                      DerivationCase{900,
                                     -0.2f,
                                     {0x3f15742eu, 0x432a2362u, 0x427e7595u, 0x401eaa30u, 0x413357ccu,
                                      0x4328c8edu, 0x42c8ee05u, 0x4088cf17u}}),
    row_name);

TEST(Derivation, FactorMovesOnlyTheTwoAmplitudes) {
  for (int map : {90, 500, 900}) {
    const RAINPARAMETERS base(map, 0.0f);
    for (float f : {0.3f, -0.3f, 0.9f}) {
      const RAINPARAMETERS scaled(map, f);
      for (int i : {1, 2, 3, 5, 6, 7})
        EXPECT_EQ(bits(scaled[i]), bits(base[i])) << "MAP " << map << " field " << i;
      // The volume amplitude is (1 + f) times the unscaled one, rounded once.
      EXPECT_EQ(bits(scaled[4]), bits(static_cast<float>((1.0 + f) * base[4])))
          << "MAP " << map << " f " << f;
      EXPECT_NE(bits(scaled[0]), bits(base[0])) << "MAP " << map << " f " << f;
    }
  }
}

TEST(NineValues, StoredUnchanged) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float in[9] = {-0.5f, 0.0f, -0.0f, 1e30f, nan, -182.0f, 0.0f, 7.25f, 0.9f};
  const RAINPARAMETERS p(in[0], in[1], in[2], in[3], in[4], in[5], in[6], in[7], in[8]);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(bits(p[i]), bits(in[i])) << "field " << i;
}

}  // namespace
