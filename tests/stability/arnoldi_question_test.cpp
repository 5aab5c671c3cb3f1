// SPDX-License-Identifier: GPL-2.0-or-later
// The Arnoldi driver's checks before an iteration: NEV and NCV settled together into what the
// eigenvalue solver accepts, and the record of the analysis in the restart file (stored and
// read back, damaged records refused, differences named).
#include "stability/arnoldi_question.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "../case_name.hpp"
#include "fourier/se_fourier.hpp"
#include "run/views.hpp"
#include "stability/arnoldi_vectors.hpp"

namespace dorun {
namespace {

struct SizesCase {
  const char* name;
  int nev, ncv, n;  // as given, and the vector length
  int want_nev, want_ncv;
  bool warned;
};

class SettleSizes : public ::testing::TestWithParam<SizesCase> {};

TEST_P(SettleSizes, IntoTheSolversRangeWithOneWarning) {
  const SizesCase& c = GetParam();
  int nev = c.nev, ncv = c.ncv;
  std::ostringstream out;
  ASSERT_TRUE(settle_arnoldi_sizes(nev, ncv, c.n, out));
  EXPECT_EQ(nev, c.want_nev);
  EXPECT_EQ(ncv, c.want_ncv);
  EXPECT_GE(ncv - nev, 2);
  EXPECT_LE(ncv, c.n);
  const std::string text = out.str();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), c.warned ? 1 : 0) << text;
  if (c.warned)
    EXPECT_EQ(text, "     Warning: NEV " + std::to_string(c.nev) + " with NCV " +
                        std::to_string(c.ncv) +
                        " is outside what the eigenvalue solver accepts (1 <= NEV, NEV + 2 <= "
                        "NCV <= " +
                        std::to_string(c.n) + ", the Arnoldi vector length): NEV " +
                        std::to_string(c.want_nev) + " and NCV " + std::to_string(c.want_ncv) +
                        " are used.\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, SettleSizes,
    ::testing::Values(SizesCase{"Accepted", 1, 6, 100, 1, 6, false},
                      SizesCase{"SmallestAccepted", 1, 3, 3, 1, 3, false},
                      SizesCase{"NcvBelowNevPlusTwo", 5, 6, 100, 5, 11, true},
                      SizesCase{"NcvBelowNevPlusTwoShortVector", 5, 6, 9, 5, 9, true},
                      SizesCase{"NevBelowOne", 0, 6, 100, 1, 6, true},
                      SizesCase{"NcvAboveTheVectorLength", 1, 2147483647, 36, 1, 36, true},
                      SizesCase{"NevTooLargeForTheVector", 40, 6, 36, 34, 36, true},
                      SizesCase{"NevZeroNcvZero", 0, 0, 100, 1, 3, true}),
    CaseName());

TEST(SettleSizes, RefusesAVectorTooShortForAnyIteration) {
  int nev = 1, ncv = 6;
  std::ostringstream out;
  EXPECT_FALSE(settle_arnoldi_sizes(nev, ncv, 2, out));
  EXPECT_EQ(out.str(),
            "     Error! The perturbation fields have 2 unknowns that are not Dirichlet values: an "
            "Arnoldi iteration needs at least 3.\n");
}

ArnoldiQuestion sample_question() {
  return {{kQuestionNev, "2"},
          {kQuestionNcv, "8"},
          {kQuestionInterval, "50 forward, then 50 adjoint"},
          {"rkv (reciprocal viscosity)", "1760"},
          {"quasi-two-dimensional friction", ""}};
}

TEST(ArnoldiQuestionRecord, ReadsBackWhatWasStoredAndRefusesADamagedRecord) {
  const ArnoldiQuestion q = sample_question();
  BinaryOut out;
  put_question(out, q);
  put_i32(out, 77);  // what follows the record is left unread
  {
    BinaryIn in = BinaryIn::from_bytes(out.bytes());
    ArnoldiQuestion back;
    std::string why;
    ASSERT_TRUE(get_question(in, back, why)) << why;
    ASSERT_EQ(back.size(), q.size());
    for (std::size_t i = 0; i < q.size(); ++i) {
      EXPECT_EQ(back[i].name, q[i].name);
      EXPECT_EQ(back[i].value, q[i].value);
    }
    EXPECT_EQ(in.remaining(), 4);
  }
  // Cut anywhere inside, or with a count that passes the bytes there are: refused.
  const std::string bytes = out.bytes().substr(0, out.bytes().size() - 4);
  for (std::size_t cut : {std::size_t(0), std::size_t(3), std::size_t(9), bytes.size() - 1}) {
    BinaryIn in = BinaryIn::from_bytes(bytes.substr(0, cut));
    ArnoldiQuestion back;
    std::string why;
    EXPECT_FALSE(get_question(in, back, why)) << cut;
    EXPECT_FALSE(why.empty());
  }
  std::string huge = bytes;
  huge[4] = '\xff', huge[5] = '\xff', huge[6] = '\xff', huge[7] = '\x7f';  // the item count
  BinaryIn in = BinaryIn::from_bytes(huge);
  ArnoldiQuestion back;
  std::string why;
  EXPECT_FALSE(get_question(in, back, why));
}

TEST(ArnoldiQuestionRecord, NamesOnlyTheSettingsBothHoldThatDiffer) {
  const ArnoldiQuestion file = sample_question();
  ArnoldiQuestion now = sample_question();
  EXPECT_TRUE(question_differences(file, now).empty());
  now[3].value = "1650";
  now.erase(now.begin() + 2);                    // interval not known yet: not compared
  now.push_back({"scalar diffusivity", "0.7"});  // not in the file: not compared
  EXPECT_EQ(question_differences(file, now),
            std::vector<std::string>{"rkv (reciprocal viscosity): 1760 in the file, 1650 now"});
  set_question_interval(now, "50 forward");
  ASSERT_NE(question_value(now, kQuestionInterval), nullptr);
  EXPECT_EQ(*question_value(now, kQuestionInterval), "50 forward");
  EXPECT_EQ(question_differences(file, now).size(), 2u);
  EXPECT_EQ(question_interval_text({1000, 0}), "1000 forward");
  EXPECT_EQ(question_interval_text({20, 20}), "20 forward, then 20 adjoint");
}

// The owners a question is made of, empty but for what a case sets.
struct Owners {
  RunState state;
  ConfigData cfg;
  FunctionStore functions;
  MeshData mesh;
  FlowVectors flow;
  WomersleyData womersley;
  PertFields pert;
  Reconvel recon;
  SeFourier sef;  // the fields group holds the modes
};

struct BuiltFromCase {
  const char* name;
  std::function<void(Owners&)> change;
  std::string line;  // the one difference named
};

class ArnoldiQuestionBuiltFrom : public ::testing::TestWithParam<BuiltFromCase> {};

// What the steps read beyond the named settings, each changed alone, is named by what it is.
TEST_P(ArnoldiQuestionBuiltFrom, EachChangeIsNamedInOneLine) {
  const auto make = [](Owners& o) {
    o.state.movref_active = true;
    o.cfg.movref_fn_u = s_createfn(o.functions, "0.5*t", "t");
    o.mesh.nelem = 1;
    o.mesh.geom.local_x = {0.0, 1.0};
    o.mesh.geom.local_y = {0.0, 0.0};
  };
  Owners file, now;
  make(file);
  make(now);
  const ArnoldiQuestion asked =
      arnoldi_question(file.state, file.mesh, problem_of(file), file.womersley, file.recon,
                       fields_read_of(file), 1, 1, 6, -7, {10, 0});
  EXPECT_TRUE(question_differences(
                  asked, arnoldi_question(now.state, now.mesh, problem_of(now), now.womersley,
                                          now.recon, fields_read_of(now), 1, 1, 6, -7, {10, 0}))
                  .empty());
  GetParam().change(now);
  EXPECT_EQ(question_differences(
                asked, arnoldi_question(now.state, now.mesh, problem_of(now), now.womersley,
                                        now.recon, fields_read_of(now), 1, 1, 6, -7, {10, 0})),
            std::vector<std::string>{GetParam().line});
}

const std::string kConfiguration =
    "the configuration differs from the one in the file (a function or setting the steps read)";
const std::string kMesh =
    "the mesh differs from the one in the file (node coordinates, curved sides or numbering)";

INSTANTIATE_TEST_SUITE_P(
    Items, ArnoldiQuestionBuiltFrom,
    ::testing::Values(BuiltFromCase{"MovingFrameFunction",
                                    [](Owners& o) {
                                      s_destroyfn(o.functions, o.cfg.movref_fn_u);
                                      o.cfg.movref_fn_u = s_createfn(o.functions, "0.6*t", "t");
                                    },
                                    kConfiguration},
                      BuiltFromCase{"IterationsPerStep", [](Owners& o) { o.state.iterate_max = 3; },
                                    kConfiguration},
                      BuiltFromCase{"NodeCoordinate",
                                    [](Owners& o) { o.mesh.geom.local_y[1] = 0.5; }, kMesh},
                      BuiltFromCase{"PressureGradient", [](Owners& o) { o.state.pgrad_x = 0.8; },
                                    "pressure gradient (pgrad): 0 0 0 in the file, 0.8 0 0 now"}),
    CaseName());

}  // namespace
}  // namespace dorun
