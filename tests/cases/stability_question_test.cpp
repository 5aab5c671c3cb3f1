// SPDX-License-Identifier: GPL-2.0-or-later
// The stability drivers answer the question asked, on the plane channel without base flow
// (advection off), whose perturbation exp(i beta z) decays by the exact Stokes multiplier
// exp(-nu (pi^2 + beta^2) tau) of its slowest mode sin(pi y) over tau = steps x dt:
// - a stopping criterion never cuts an operator application short (a frozen flow's change
//   is zero at every step), for `lsa`, `tg`, `arnoldi` with `step` and `transgrowth` with
//   `stab`;
// - NEV and NCV outside what the eigenvalue solver accepts are settled by one rule with
//   one warning, whichever command gives them, instead of ending the run or moving them
//   without a word;
// - a restart file of another analysis (viscosity, interval, NEV, wavenumber) in the same
//   directory is named and not resumed: the answer is that of the new question.
// And the restart file's layout: a file with the magic "#!DORAR001" resumes an iteration
// bit for bit, and a file of the earlier layout, which does not record what the operator is
// built from, is read and started afresh over, as is one written by a program whose steps
// computed another discrete operator.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iomanip>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "case_name.hpp"
#include "cases/eigenvalue_table.hpp"
#include "cases/flow_run.hpp"
#include "core/operator_version.hpp"

namespace {

using dorun::testing::FlowRun;
using dorun::testing::has_line;

constexpr double kDt = 0.005, kPi2 = std::numbers::pi * std::numbers::pi;

// One run of a case: the reciprocal viscosity in the configuration, the console input.
struct Stage {
  double rkv;
  std::string console;
};

struct QuestionCase {
  const char* name;
  std::vector<Stage> stages;       // run one after the other in one directory
  const char* table;               // eigenvalue table of the last stage, or "" for a `stab` file
  double beta;                     // wavenumber of the last stage
  int steps;                       // forward steps of one operator application of the last stage
  bool energy;                     // forward and adjoint: the squared multiplier
  std::size_t rows;                // eigenvalues in the table (0: not checked)
  std::vector<std::string> lines;  // console lines of the last stage
};

const std::string kStokes = "pert 1\ninit\nadvect off\n";

std::vector<QuestionCase> question_cases() {
  const std::string frozen_crit = kStokes + "freeze\nstopcrit 1e-6\n";
  const std::string note =
      "     Note: The stopping criterion is not applied while perturbation fields are "
      "integrated: each integration runs its full interval.";
  const std::string lsa = "lsa -nev 1 -ncv 8 -tol -10 -Nsteps ";
  const std::string other =
      "     The Arnoldi restart file \"lsa_field01_arnoldi_restart.dat\" was "
      "written for another analysis, so it is not resumed:";
  const std::string afresh = "     The Arnoldi iteration of perturbation field 1 starts afresh.";
  return {
      // Fault 1: the stopping criterion inside operator applications.
      {"LsaFrozenWithStopcrit",
       {{10, frozen_crit + lsa + "50\n"}},
       "lsa_field01_eigenvalues.dat",
       1,
       50,
       false,
       1,
       {note}},
      {"TgFrozenWithStopcrit",
       {{10, frozen_crit + "tg -nev 1 -ncv 8 -tol -10 -Nsteps 30\n"}},
       "tg_field01_eigenvalues.dat",
       1,
       30,
       true,
       1,
       {note}},
      {"ArnoldiByHandWithStopcrit",
       {{10, frozen_crit + "loop 100\nstep 50\narnoldi 1 8 hand_ -10\nendl\n"}},
       "hand_field01_eigenvalues.dat",
       1,
       50,
       false,
       1,
       {note}},
      // The base flow's march stopped before `pert`: `transgrowth` still integrates.
      {"TransgrowthAfterAnEarlierStop",
       {{10, "init\nstopcrit 1e-6\nstep 5\n" + kStokes +
                 "freeze\nloop 60\ntransgrowth 20\nstab growth.dat\nendl\n"}},
       "",
       1,
       20,
       true,
       0,
       {note}},
      // Fault 2: NCV below NEV + 2 (or NEV below 1), one rule and one warning for every
      // command.
      {"LsaNcvBelowNevPlusTwo",
       {{10, kStokes + "lsa -nev 5 -ncv 0 -tol -10 -Nsteps 50\n"}},
       "lsa_field01_eigenvalues.dat",
       1,
       50,
       false,
       5,
       {"     Warning: NEV 5 with NCV 0 is outside what the eigenvalue solver accepts (1 <= NEV, "
        "NEV + 2 <= NCV <= 918, the Arnoldi vector length): NEV 5 and NCV 11 are used."}},
      {"LsaNcvOneBelowNevPlusTwo",
       {{10, kStokes + "lsa -nev 3 -ncv 4 -tol -10 -Nsteps 50\n"}},
       "lsa_field01_eigenvalues.dat",
       1,
       50,
       false,
       3,
       {"     Warning: NEV 3 with NCV 4 is outside what the eigenvalue solver accepts (1 <= NEV, "
        "NEV + 2 <= NCV <= 918, the Arnoldi vector length): NEV 3 and NCV 7 are used."}},
      {"LsaNoEigenvaluesSought",
       {{10, kStokes + "lsa -nev 0 -ncv 8 -tol -10 -Nsteps 50\n"}},
       "lsa_field01_eigenvalues.dat",
       1,
       50,
       false,
       1,
       {"     Warning: NEV 0 with NCV 8 is outside what the eigenvalue solver accepts (1 <= NEV, "
        "NEV + 2 <= NCV <= 918, the Arnoldi vector length): NEV 1 and NCV 8 are used."}},
      {"TgNcvBelowNevPlusTwo",
       {{10, kStokes + "freeze\ntg -ns 20 -nev 5 -ncv 6 -tol -8\n"}},
       "tg_field01_eigenvalues.dat",
       1,
       20,
       true,
       5,
       {"     Warning: NEV 5 with NCV 6 is outside what the eigenvalue solver accepts (1 <= NEV, "
        "NEV + 2 <= NCV <= 918, the Arnoldi vector length): NEV 5 and NCV 11 are used."}},
      {"SvdNcvBelowNevPlusTwo",
       {{10, kStokes + "svd -nev 2 -ncv 3 -tol -10 -Nsteps 50\n"}},
       "svd_field01_eigenvalues.dat",
       1,
       50,
       false,
       2,
       {"     Warning: NEV 2 with NCV 3 is outside what the eigenvalue solver accepts (1 <= NEV, "
        "NEV + 2 <= NCV <= 918, the Arnoldi vector length): NEV 2 and NCV 5 are used."}},
      {"ArnoldiNcvBelowNevPlusTwo",
       {{10, kStokes + "loop 200\nstep 50\narnoldi 2 1 hand_ -10\nendl\n"}},
       "hand_field01_eigenvalues.dat",
       1,
       50,
       false,
       2,
       {"     Warning: NEV 2 with NCV 1 is outside what the eigenvalue solver accepts (1 <= NEV, "
        "NEV + 2 <= NCV <= 918, the Arnoldi vector length): NEV 2 and NCV 5 are used."}},
      // Fault 3: a restart file of another question in the same directory.
      {"OtherViscosity",
       {{10, kStokes + lsa + "50\n"}, {12, kStokes + lsa + "50\n"}},
       "lsa_field01_eigenvalues.dat",
       1,
       50,
       false,
       1,
       {other, "       rkv (reciprocal viscosity): 10 in the file, 12 now", afresh}},
      {"OtherInterval",
       {{10, kStokes + lsa + "50\n"}, {10, kStokes + lsa + "100\n"}},
       "lsa_field01_eigenvalues.dat",
       1,
       100,
       false,
       1,
       {other, "       steps per integration: 50 forward in the file, 100 forward now", afresh}},
      {"OtherNev",
       {{10, kStokes + lsa + "50\n"}, {10, kStokes + "lsa -nev 2 -ncv 8 -tol -10 -Nsteps 50\n"}},
       "lsa_field01_eigenvalues.dat",
       1,
       50,
       false,
       2,
       {other, "       NEV (eigenvalues sought): 1 in the file, 2 now", afresh}},
      {"OtherWavenumber",
       {{10, kStokes + lsa + "50\n"}, {10, "pert 2\ninit\nadvect off\n" + lsa + "50\n"}},
       "lsa_field01_eigenvalues.dat",
       2,
       50,
       false,
       1,
       {other, "       wavenumber: 1 in the file, 2 now", afresh}},
      // Resumed by hand before the interval is known: its first operator application shows
      // another interval, and the iteration starts afresh from it.
      {"OtherIntervalByHand",
       {{10, kStokes + "loop 3\nstep 50\narnoldi 1 8 lsa_ -10\nendl\n"},
        {10, kStokes + "loop 100\nstep 100\narnoldi 1 8 lsa_ -10\nendl\n"}},
       "lsa_field01_eigenvalues.dat",
       1,
       100,
       false,
       1,
       {"       steps per integration: 50 forward in the file, 100 forward now", afresh}},
      // Driven by hand, then by `lsa` in the same run with another interval: the iteration
      // of the new question starts from the vector the last call handed out.
      {"LsaAfterArnoldiCallsOfAnotherInterval",
       {{10, kStokes + "loop 3\nstep 50\narnoldi 1 8 lsa_ -10\nendl\n" + lsa + "100\n"}},
       "lsa_field01_eigenvalues.dat",
       1,
       100,
       false,
       1,
       {"       steps per integration: 50 forward in the file, 100 forward now", afresh}},
  };
}

class StabilityQuestion : public ::testing::TestWithParam<QuestionCase> {};

TEST_P(StabilityQuestion, AnswersTheQuestionAsked) {
  const QuestionCase& c = GetParam();
  FlowRun r("stokes_channel");
  std::string out;
  for (const Stage& s : c.stages) {
    r.set_cfg("gvar_rkv", "gvar_rkv " + std::to_string(s.rkv));
    out = r.run(s.console);
    ASSERT_EQ(r.status(), 0) << out;
  }
  const double nu = 1.0 / c.stages.back().rkv;
  const double amplitude = std::exp(-nu * (kPi2 + c.beta * c.beta) * c.steps * kDt);
  const double exact = c.energy ? amplitude * amplitude : amplitude;
  double leading = 0.0;
  if (*c.table != '\0') {
    const auto ev = dorun::testing::eigenvalue_table(r, c.table);
    ASSERT_FALSE(ev.empty()) << out;
    if (c.rows != 0) EXPECT_EQ(ev.size(), c.rows);
    for (const auto& z : ev) leading = std::max(leading, std::abs(z));
  } else {
    const std::vector<double> last = r.last_row("growth.dat");
    ASSERT_EQ(last.size(), 2u) << out;
    leading = last[1];
  }
  // The start-up of each integration (its first steps at orders 1 and 2) is all that
  // stands between the eigenvalue and the exact decay.
  EXPECT_NEAR(leading / exact, 1.0, 1e-4) << leading << " vs " << exact;
  for (const std::string& line : c.lines) EXPECT_TRUE(has_line(out, line)) << line << "\n" << out;
}

INSTANTIATE_TEST_SUITE_P(Faults, StabilityQuestion, ::testing::ValuesIn(question_cases()),
                         dorun::CaseName());

// --- What the operator is built from ------------------------------------------------------

// One item of what the operator is built from changed alone between two runs in one
// directory: the second names it and starts afresh, with the answer of the changed case in
// a fresh directory, which is the flow's known answer.
struct BuiltFromChange {
  const char* name;
  const char* case_dir;
  std::function<void(FlowRun&)> first, second;  // the case as run first, then changed
  std::string console, changed_console;         // the runs' input (the second's, if other)
  std::string line;                             // the console line naming the change
  std::function<double()> known;                // the changed case's leading multiplier
  double tolerance;                             // of the known multiplier
};

class StabilityRecord : public ::testing::TestWithParam<BuiltFromChange> {};

double leading_multiplier(const FlowRun& r) {
  double mu = 0.0;
  for (const auto& z : dorun::testing::eigenvalue_table(r, "lsa_field01_eigenvalues.dat"))
    mu = std::max(mu, std::abs(z));
  return mu;
}

TEST_P(StabilityRecord, EachChangedItemStartsAfresh) {
  const BuiltFromChange& c = GetParam();
  const std::string& changed = c.changed_console.empty() ? c.console : c.changed_console;
  FlowRun r(c.case_dir);
  c.first(r);
  const std::string before = r.run(c.console);
  ASSERT_EQ(r.status(), 0) << before;
  const double old = leading_multiplier(r);
  c.second(r);
  const std::string out = r.run(changed);
  ASSERT_EQ(r.status(), 0) << out;
  EXPECT_TRUE(has_line(out, c.line)) << c.line << "\n" << out;
  EXPECT_TRUE(has_line(out, "     The Arnoldi iteration of perturbation field 1 starts afresh."))
      << out;
  FlowRun fresh(c.case_dir);
  c.first(fresh);
  c.second(fresh);
  const std::string alone = fresh.run(changed);
  ASSERT_EQ(fresh.status(), 0) << alone;
  const double now = leading_multiplier(r);
  EXPECT_NEAR(now / leading_multiplier(fresh), 1.0, 1e-8) << out;
  const double known = c.known();
  EXPECT_NEAR(now / known, 1.0, c.tolerance) << now << " vs " << known;
  EXPECT_GT(std::fabs(old / known - 1.0), 10 * c.tolerance) << "the change does not show";
}

// The channel's mesh with every y coordinate scaled: the same elements and numbering, the
// channel H high.
void channel_of_height(FlowRun& r, double height) {
  std::ifstream in(dorun::testing::kCases / "stokes_channel" / "channel.msh");
  std::ostringstream mesh;
  int nodes = 0;
  in >> nodes;
  mesh << nodes << "\n" << std::setprecision(17);
  for (int i = 0; i < nodes; ++i) {
    double x = 0.0, y = 0.0;
    int id = 0;
    in >> x >> y >> id;
    mesh << x << " " << y * height << " " << id << "\n";
  }
  mesh << in.rdbuf();
  std::ofstream(r.dir() / "channel.msh") << mesh.str();
}

const auto kAsItIs = [](FlowRun&) {};
const std::string kStokesLsa = kStokes + "lsa -nev 1 -ncv 8 -tol -10 -Nsteps 50\n";
const std::string kPoiseuille = "pert 2.04\ninit\nlsa -nev 1 -ncv 8 -Nsteps 100 -tol -9\n";

// Poiseuille flow 4 y (1 - y) in the periodic channel (rkv 10) is steady under the pressure
// gradient 0.8 or the body force 0.8 alone: stepped, it gives the multiplier of the frozen
// flow (without them it decays, and so does the multiplier).
double frozen_poiseuille() {
  FlowRun frozen("poiseuille");
  const std::string out = frozen.run("freeze\n" + kPoiseuille);
  EXPECT_EQ(frozen.status(), 0) << out;
  return leading_multiplier(frozen);
}

std::vector<BuiltFromChange> built_from_changes() {
  const double tau = 50 * kDt, h = 1.25;
  return {
      // Stokes modes of the channel without base flow: only the mesh tells the heights
      // apart, and the slowest mode decays by exp(-nu (pi^2 / H^2 + beta^2) tau).
      {"Mesh", "stokes_channel", kAsItIs, [h](FlowRun& r) { channel_of_height(r, h); }, kStokesLsa,
       "",
       "       the mesh differs from the one in the file (node coordinates, curved sides or "
       "numbering)",
       [=] { return std::exp(-0.1 * (kPi2 / (h * h) + 1.0) * tau); }, 1e-4},
      {"PressureGradient", "poiseuille", kAsItIs, kAsItIs, "pgrad 0 0\n" + kPoiseuille,
       "pgrad 0.8 0\n" + kPoiseuille,
       "       pressure gradient (pgrad): 0 0 0 in the file, 0.8 0 0 now", frozen_poiseuille, 1e-9},
      {"BodyForce", "poiseuille",
       [](FlowRun& r) { r.set_cfg("gvar_dt", "gvar_dt 0.01\ngvar_lorenz 0 0"); },
       [](FlowRun& r) { r.set_cfg("gvar_lorenz", "gvar_lorenz 0.8 0"); }, kPoiseuille, "",
       "       the base flow's forcing differs from the one in the file (body force or "
       "Womersley inflow)",
       frozen_poiseuille, 1e-9},
  };
}

INSTANTIATE_TEST_SUITE_P(Items, StabilityRecord, ::testing::ValuesIn(built_from_changes()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The restart file's layout ----------------------------------------------------------

// A smooth start of the field in place of the clock-seeded random one, so that runs repeat
// to the last digit: u and v from a saved base flow, w (not in that file) masked to zero;
// advection off.
std::string smooth_start(FlowRun& r) {
  r.set_cfg("gvar_rkv",
            "gvar_rkv 10\ngvar_init_field 'y*(1-y)*(1+y+cos(3.141592653589793*x))' "
            "'y*(1-y)*(1+sin(x))'");
  return "init\nsave -f start.dat\npert 1\ninit\nmask -k 1 -a 0\nload -k 1 -f start.dat\ninit\n"
         "advect off\n";
}

const std::string kLsa = "lsa -nev 2 -ncv 8 -tol -12 -Nsteps 50\n";
const std::string kEarlierVersion =
    "       the file was written by an earlier version, which did not record the mesh, the "
    "configuration and the forcing the analysis is built from";
// Four Arnoldi calls by hand with the integration `lsa` does between two of its calls.
const std::string kFourCalls = "loop 4\narnoldi 2 8 lsa_ -12\nstep 50\nendl\n";

// Where the stored question begins: after the magic, the vector length and the block sizes.
constexpr std::size_t kQuestionAt = 10 + 4 + 8 * 4;

std::int32_t le_i32(const std::string& b, std::size_t at) {
  std::uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= std::uint32_t(static_cast<unsigned char>(b[at + i])) << (8 * i);
  return static_cast<std::int32_t>(u);
}

// The file rewritten in the earlier layout: its opening text line, the vector length and
// block sizes, then the solver run, with no record of the analysis.
std::string earlier_layout(const std::string& file) {
  const std::size_t run_start = kQuestionAt + 4 + std::size_t(le_i32(file, kQuestionAt));
  return "Dorun Arnoldi restart file, version 1\n" + file.substr(10, kQuestionAt - 10) +
         file.substr(run_start);
}

// A file of the current layout resumes its iteration bit for bit; one of the earlier layout
// does not record what the operator is built from, so its iteration starts afresh, saying
// why, from the same start: the table of the uninterrupted run, to every digit, either way.
TEST(StabilityRestartFile, ResumesBitForBitAndAnEarlierLayoutStartsAfresh) {
  FlowRun whole("stokes_channel");
  const std::string start = smooth_start(whole);
  whole.run(start + kLsa);
  ASSERT_EQ(whole.status(), 0);
  const std::string reference = whole.file("lsa_field01_eigenvalues.dat");
  ASSERT_EQ(dorun::testing::eigenvalue_table(whole, "lsa_field01_eigenvalues.dat").size(), 2u);

  for (const bool earlier : {false, true}) {
    FlowRun cut("stokes_channel");
    smooth_start(cut);
    const std::string first = cut.run(start + kFourCalls);
    ASSERT_EQ(cut.status(), 0) << first;
    const std::string name = "lsa_field01_arnoldi_restart.dat";
    std::string file = cut.file(name);
    ASSERT_GT(file.size(), 100u);
    EXPECT_EQ(file.substr(0, 10), "#!DORAR001");
    if (earlier) std::ofstream(cut.dir() / name, std::ios::binary) << earlier_layout(file);
    const std::string out = cut.run(start + kLsa);
    ASSERT_EQ(cut.status(), 0) << out;
    EXPECT_EQ(out.find("     Resuming the Arnoldi iteration from file \"" + name + "\"") !=
                  std::string::npos,
              !earlier)
        << out;
    EXPECT_EQ(has_line(out, kEarlierVersion), earlier) << out;
    // Every digit of the eigenvalues (17 significant, enough for the bits).
    EXPECT_EQ(cut.file("lsa_field01_eigenvalues.dat"), reference) << earlier;
    EXPECT_EQ(cut.file(name).substr(0, 10), "#!DORAR001");
  }
}

// The stored question's items (name, value).
using Items = std::vector<std::pair<std::string, std::string>>;

std::string le_bytes(std::int32_t v) {
  std::string b(4, '\0');
  for (int i = 0; i < 4; ++i) b[i] = char((std::uint32_t(v) >> (8 * i)) & 0xff);
  return b;
}

// The file with its question rewritten by edit; the solver run after it is kept byte for
// byte (its checksum covers only itself).
std::string with_question(const std::string& file, const std::function<void(Items&)>& edit) {
  const std::size_t end = kQuestionAt + 4 + std::size_t(le_i32(file, kQuestionAt));
  std::size_t at = kQuestionAt + 8;
  auto text = [&] {
    const std::size_t len = std::size_t(le_i32(file, at));
    std::string t = file.substr(at + 4, len);
    at += 4 + len;
    return t;
  };
  Items items(std::size_t(le_i32(file, kQuestionAt + 4)));
  for (auto& [name, value] : items) {
    name = text();
    value = text();
  }
  edit(items);
  std::string q = le_bytes(std::int32_t(items.size()));
  for (const auto& [name, value] : items)
    q += le_bytes(std::int32_t(name.size())) + name + le_bytes(std::int32_t(value.size())) + value;
  return file.substr(0, kQuestionAt) + le_bytes(std::int32_t(q.size())) + q + file.substr(end);
}

// Sets the item's value (nullptr: drops the item); false when the question has no such item.
bool set_item(Items& items, const std::string& name, const char* value) {
  for (auto it = items.begin(); it != items.end(); ++it)
    if (it->first == name) {
      if (value)
        it->second = value;
      else
        items.erase(it);
      return true;
    }
  return false;
}

// A converged `tg` of one version of the program left in the directory, whose steps
// computed another operator than today's: modelled by a record of rkv 10 whose question
// says rkv 12, the viscosity of the run that finds it. Its version is rewritten as another
// program's (or dropped, as in the records of programs that did not write one): the record
// is set aside and the analysis integrates afresh, giving the from-scratch answer, the
// Stokes decay at rkv 12. A record of today's version, unedited, is resumed as it stands.
struct VersionCase {
  const char* name;
  std::string version;  // the record's version ("-": none; "": today's, unedited)
  std::string line;     // the note naming why the record is set aside ("": resumed)
};

void PrintTo(const VersionCase& c, std::ostream* os) {
  *os << c.name;
}

class StabilityRecordVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(StabilityRecordVersion, AnotherVersionStartsAfresh) {
  const VersionCase& c = GetParam();
  const std::string tg = "freeze\ntg -nev 1 -ncv 8 -tol -10 -Nsteps 30\n";
  const std::string name = "tg_field01_arnoldi_restart.dat";
  const bool resumed = c.version.empty();
  FlowRun r("stokes_channel");
  const std::string start = smooth_start(r);
  const std::string first = r.run(start + tg);
  ASSERT_EQ(r.status(), 0) << first;
  const std::string old_table = r.file("tg_field01_eigenvalues.dat");
  const std::string file = r.file(name);
  ASSERT_GT(file.size(), 100u);
  std::string held;
  with_question(file, [&](Items& items) {
    for (const auto& [item, value] : items)
      if (item == "discrete operator version") held = value;
  });
  EXPECT_EQ(held, std::to_string(dorun::kDiscreteOperatorVersion));
  if (!resumed) {
    const std::string edited = with_question(file, [&](Items& items) {
      EXPECT_TRUE(set_item(items, "rkv (reciprocal viscosity)", "12"));
      EXPECT_TRUE(set_item(items, "discrete operator version",
                           c.version == "-" ? nullptr : c.version.c_str()));
    });
    std::ofstream(r.dir() / name, std::ios::binary) << edited;
    r.set_cfg("gvar_rkv", "gvar_rkv 12");
  }
  const std::string out = r.run(start + tg);
  ASSERT_EQ(r.status(), 0) << out;
  EXPECT_EQ(out.find("     Resuming the Arnoldi iteration from file \"" + name + "\"") !=
                std::string::npos,
            resumed)
      << out;
  EXPECT_EQ(out.find("goes to the integration") != std::string::npos, !resumed) << out;
  if (resumed) {
    EXPECT_EQ(r.file("tg_field01_eigenvalues.dat"), old_table);
    return;
  }
  EXPECT_TRUE(has_line(out, "     The Arnoldi restart file \"" + name +
                                "\" was written for another analysis, so it is not resumed:"))
      << out;
  EXPECT_TRUE(has_line(out, c.line)) << c.line << "\n" << out;
  EXPECT_TRUE(has_line(out, "     The Arnoldi iteration of perturbation field 1 starts afresh."))
      << out;
  FlowRun fresh("stokes_channel");
  smooth_start(fresh);
  fresh.set_cfg("gvar_rkv", "gvar_rkv 12");
  const std::string alone = fresh.run(start + tg);
  ASSERT_EQ(fresh.status(), 0) << alone;
  EXPECT_EQ(r.file("tg_field01_eigenvalues.dat"), fresh.file("tg_field01_eigenvalues.dat"));
  // The growth of the energy over the interval: the squared Stokes decay of sin(pi y).
  const auto ev = dorun::testing::eigenvalue_table(r, "tg_field01_eigenvalues.dat");
  ASSERT_EQ(ev.size(), 1u);
  const double exact = std::exp(-2.0 * (kPi2 + 1.0) * 30 * kDt / 12.0);
  EXPECT_NEAR(std::abs(ev[0]) / exact, 1.0, 1e-4);
  EXPECT_NE(r.file("tg_field01_eigenvalues.dat"), old_table);
}

std::vector<VersionCase> version_cases() {
  const std::string now = std::to_string(dorun::kDiscreteOperatorVersion);
  const std::string newer = std::to_string(dorun::kDiscreteOperatorVersion + 1);
  auto other = [&](const std::string& v) {
    return "       the file was written by a version whose steps compute another discrete "
           "operator (operator version " +
           v + " in the file, " + now + " now)";
  };
  return {
      {"Today", "", ""},
      {"Older", "0", other("0")},
      {"Newer", newer, other(newer)},
      {"WithoutVersion", "-",
       "       the file was written by an earlier version, which did not record the version "
       "of the discrete operator its steps compute"},
  };
}

INSTANTIATE_TEST_SUITE_P(Records, StabilityRecordVersion, ::testing::ValuesIn(version_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Arnoldi calls by hand that end with a call, then `lsa` in the same run: its first call
// finds the vector the last call handed out not yet integrated and hands it out again (it
// was taken as its own image, an eigenvalue of exactly 1), so the table is that of the
// uninterrupted iteration to every digit.
TEST(StabilityRestartFile, ArnoldiCallsThenLsaGiveTheUninterruptedTable) {
  FlowRun whole("stokes_channel");
  const std::string start = smooth_start(whole);
  whole.run(start + "step 50\n" + kLsa);
  ASSERT_EQ(whole.status(), 0);
  const std::string reference = whole.file("lsa_field01_eigenvalues.dat");
  const auto ev = dorun::testing::eigenvalue_table(whole, "lsa_field01_eigenvalues.dat");
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_LT(std::abs(ev[0]), 0.99);

  FlowRun mixed("stokes_channel");
  smooth_start(mixed);
  const std::string out = mixed.run(start + "loop 4\nstep 50\narnoldi 2 8 lsa_ -12\nendl\n" + kLsa);
  ASSERT_EQ(mixed.status(), 0) << out;
  EXPECT_TRUE(has_line(out,
                       "     The perturbation fields were not integrated since the previous "
                       "Arnoldi call: field 1 keeps the vector it was handed."))
      << out;
  EXPECT_EQ(mixed.file("lsa_field01_eigenvalues.dat"), reference) << out;
}

// A damaged file is never started afresh over when it may hold the analysis asked: the run
// stops with the reason and the file stays as it was. One that answers another question is
// named and replaced without reading its damaged iteration.
TEST(StabilityRestartFile, DamagedFileStopsTheRunUnlessItAnswersAnotherQuestion) {
  FlowRun r("stokes_channel");
  const std::string start = smooth_start(r);
  ASSERT_EQ((r.run(start + kFourCalls), r.status()), 0);
  const std::string name = "lsa_field01_arnoldi_restart.dat";
  std::string file = r.file(name);
  ASSERT_GT(file.size(), 100u);
  file[file.size() - 100] = char(file[file.size() - 100] ^ 0x10);  // inside the solver run
  std::ofstream(r.dir() / name, std::ios::binary) << file;
  const std::string same = r.run(start + kLsa);
  EXPECT_EQ(r.status(), 1) << same;
  EXPECT_NE(same.find("     ***** ERROR! The Arnoldi restart file \"" + name +
                      "\" cannot be used: the Arnoldi run is corrupted (checksum mismatch) *****"),
            std::string::npos)
      << same;
  EXPECT_TRUE(r.file(name) == file);  // (binary: not printed)

  r.set_cfg("gvar_rkv", "gvar_rkv 12");
  const std::string other = r.run(start + kLsa);
  ASSERT_EQ(r.status(), 0) << other;
  EXPECT_TRUE(has_line(other, "       rkv (reciprocal viscosity): 10 in the file, 12 now"))
      << other;
  const auto ev = dorun::testing::eigenvalue_table(r, "lsa_field01_eigenvalues.dat");
  ASSERT_EQ(ev.size(), 2u);
  const double exact = std::exp(-(kPi2 + 1.0) * 50 * kDt / 12.0);
  EXPECT_NEAR(std::abs(ev[0]) / exact, 1.0, 1e-4);
}

}  // namespace
