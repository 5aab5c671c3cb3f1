// SPDX-License-Identifier: GPL-2.0-or-later
// Re-spacing of stored levels to a new time step across every family of a planar run:
// base flow, scalar and both component sets of every perturbation field, under the swirl
// and scalar switches; the reports of missing or short families and the unusable old step.
#include "run/interp_new_dt.hpp"

#include <gtest/gtest.h>

#include <complex>
#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include "run/run.hpp"

namespace dorun {
namespace {

constexpr int kNu = 5, kNv = 4, kNw = 3, kNs = 6;

// A value quadratic in time, different for every family, field and node.
double quadratic(double t, int family, int k, int i) {
  return 1.0 + 0.5 * family + 0.25 * k - 0.1 * i + (2.0 - 0.3 * family + i) * t -
         (1.5 + 0.2 * k) * t * t;
}

// A planar run with every level of every array built (swirl and scalar on when built);
// the switches are set afterwards by each test.
void build(Run& run, bool second_set) {
  MeshData& m = run.mesh;
  m.nglobal_u = kNu, m.nglobal_v = kNv, m.nglobal_w = kNw, m.nglobal_p = 2, m.nglobal_s = kNs;
  alloc_flow_vectors(run.flow, FlowVectorNeeds{.nglobal_u = kNu,
                                               .nglobal_v = kNv,
                                               .nglobal_w = kNw,
                                               .nglobal_p = 2,
                                               .nglobal_s = kNs,
                                               .wvel_active = true,
                                               .scalar_active = true});
  run.pert.floq_modes = {1.0, 2.5};
  realloc_floq_vectors(run.pert, m, second_set, true);
}

struct Family {
  const char* name;
  bool (*guard)(const RunState&);  // re-spaced only under this switch
  std::vector<double>* level[4];   // levels 0..3 of a base field, or
  PertLevels* pert;                // the perturbation component
};

bool always(const RunState&) {
  return true;
}
bool swirl(const RunState& s) {
  return s.wvel_active;
}
bool scalar(const RunState& s) {
  return s.scalar_active;
}
bool swirl_and_scalar(const RunState& s) {
  return s.wvel_active && s.scalar_active;
}

std::vector<Family> families(Run& run) {
  FlowVectors& f = run.flow;
  PertFields& p = run.pert;
  auto base = [](const char* n, bool (*g)(const RunState&), TimeLevels& l) {
    return Family{n, g, {&*l.g[0], &*l.g[1], &*l.g[2], &*l.g[3]}, nullptr};
  };
  auto pert = [](const char* n, bool (*g)(const RunState&), PertLevels& l) {
    return Family{n, g, {}, &l};
  };
  return {base("u", always, f.u),
          base("v", always, f.v),
          base("w", swirl, f.w),
          base("s", scalar, f.s),
          pert("up", always, p.up),
          pert("vp", always, p.vp),
          pert("wp_imag", always, p.wp_imag),
          pert("up_imag", swirl, p.up_imag),
          pert("vp_imag", swirl, p.vp_imag),
          pert("wp", swirl, p.wp),
          pert("sp", scalar, p.sp),
          pert("sp_imag", swirl_and_scalar, p.sp_imag)};
}

std::vector<double> values(const Family& f, int level, int k) {
  if (!f.pert) return *f.level[level];
  const auto c = f.pert->g[level].col(k);
  return {c.begin(), c.end()};
}

void set_values(Family& f, int level, int k, double t, int family) {
  if (!f.pert) {
    std::vector<double>& v = *f.level[level];
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = quadratic(t, family, 0, int(i));
    return;
  }
  const auto c = f.pert->g[level].col(k);
  for (std::size_t i = 0; i < c.size(); ++i) c[i] = quadratic(t, family, k, int(i));
}

// Levels 1..3 sampled from the quadratics at -2 dt, -dt and 0; level 0 at a time no level
// should move to.
void fill(Run& run, double dt) {
  std::vector<Family> fs = families(run);
  for (std::size_t j = 0; j < fs.size(); ++j) {
    const int ncols = fs[j].pert ? run.pert.nfields() : 1;
    for (int k = 1; k <= ncols; ++k)
      for (int l = 0; l <= 3; ++l) set_values(fs[j], l, k, l == 0 ? 7.0 : (l - 3) * dt, int(j));
  }
}

// A run with every array built and filled for the old step dt.
void filled(Run& run, double dt) {
  build(run, true);
  fill(run, dt);
}

// Re-spaced families follow their quadratic at the new times; the others, and every _G3
// and _G0, keep their bits.
TEST(InterpFieldsToNewDt, EveryFamilyUnderItsSwitchesFollowsItsQuadratic) {
  const struct {
    bool swirl, scalar;
    double old_dt, new_dt;
  } cases[] = {{false, false, 0.1, 0.05},
               {true, false, 0.1, 0.2},
               {false, true, 0.1, 0.05},
               {true, true, 0.1, 0.2},
               {true, true, 0.02, 0.013}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "swirl " << c.swirl << " scalar " << c.scalar << " dt "
                                      << c.old_dt << " -> " << c.new_dt);
    dorun::Run run;
    build(run, true);
    run.state.wvel_active = c.swirl;
    run.state.scalar_active = c.scalar;
    fill(run, c.old_dt);
    dorun::Run before;
    build(before, true);
    fill(before, c.old_dt);
    std::ostringstream out;
    interp_fields_to_new_dt(run, c.old_dt, c.new_dt, out);
    EXPECT_EQ(out.str(), "\n");
    std::vector<Family> now = families(run), was = families(before);
    for (std::size_t j = 0; j < now.size(); ++j) {
      const bool moved = now[j].guard(run.state);
      for (int k = 1; k <= (now[j].pert ? 2 : 1); ++k) {
        SCOPED_TRACE(::testing::Message() << now[j].name << " field " << k);
        for (int l : {0, 3}) EXPECT_EQ(values(now[j], l, k), values(was[j], l, k)) << l;
        for (int l : {1, 2}) {
          const std::vector<double> v = values(now[j], l, k);
          if (!moved) {
            EXPECT_EQ(v, values(was[j], l, k)) << l;
            continue;
          }
          for (std::size_t i = 0; i < v.size(); ++i)
            EXPECT_NEAR(v[i], quadratic((l - 3) * c.new_dt, int(j), now[j].pert ? k : 0, int(i)),
                        1e-13)
                << l << ' ' << i;
        }
      }
    }
    EXPECT_EQ(*run.flow.p_g, *before.flow.p_g);
  }
}

// The second set of perturbation arrays built while swirl was off holds no rows: with swirl
// switched on since, it is reported for every field (after the missing base w levels) and
// left alone, while every complete family is re-spaced; the one empty line comes last.
TEST(InterpFieldsToNewDt, MissingAndShortFamiliesAreReportedBeforeAnyChange) {
  dorun::Run run;
  build(run, false);
  run.flow.w = TimeLevels{};  // never created: swirl came on after the start
  run.state.wvel_active = true;
  run.state.scalar_active = true;
  for (PertLevels* l : {&run.pert.up, &run.pert.sp})
    for (int lev = 1; lev <= 3; ++lev)
      for (int k = 1; k <= 2; ++k)
        for (double& x : l->g[lev].col(k)) x = quadratic(-(3 - lev) * 0.1, 0, k, 0);
  std::ostringstream out;
  interp_fields_to_new_dt(run, 0.1, 0.05, out);
  std::string expected;
  auto missing = [&](const std::string& name) {
    for (int l = 1; l <= 3; ++l)
      expected +=
          "     ERROR: Field \"" + name + "_g" + std::to_string(l) + "\" is not associated...\n";
  };
  missing("w");
  for (int k = 1; k <= 2; ++k) {
    missing("up_imag");
    missing("vp_imag");
    missing("wp");
    missing("sp_imag");
  }
  EXPECT_EQ(out.str(), expected + "\n");
  EXPECT_EQ(run.pert.up_imag.g[1].rows, 0);
  for (PertLevels* l : {&run.pert.up, &run.pert.sp})
    for (int k = 1; k <= 2; ++k) {
      EXPECT_DOUBLE_EQ(l->g[2].col(k)[0], quadratic(-0.05, 0, k, 0));
      EXPECT_DOUBLE_EQ(l->g[1].col(k)[0], quadratic(-0.1, 0, k, 0));
    }
}

// Levels a zero step apart have no slope: the quotient would make every level NaN.
TEST(InterpFieldsToNewDt, ZeroOldStepLeavesEveryLevel) {
  dorun::Run run, before;
  filled(run, 0.1);
  filled(before, 0.1);
  std::ostringstream out;
  interp_fields_to_new_dt(run, 0.0, 0.05, out);
  EXPECT_EQ(out.str(),
            "     The previous time step is not a positive number: the stored time levels are "
            "left as they are.\n\n");
  EXPECT_EQ(*run.flow.u.g[1], *before.flow.u.g[1]);
  EXPECT_EQ(run.pert.up.g[1].a, before.pert.up.g[1].a);
  EXPECT_EQ(run.pert.up.g[2].a, before.pert.up.g[2].a);
}

// An SE/Fourier run with four planes re-spaces modes 0 to 2 of u, v, w (and of the scalar,
// whose steps share the multistep scheme), real and imaginary parts alike, and leaves the
// planar level vectors and the perturbation arrays, which it does not step, as they are.
TEST(InterpFieldsToNewDt, SeFourierModesFollowTheirQuadraticAndNothingElseMoves) {
  dorun::Run run, before;
  filled(run, 0.1);
  filled(before, 0.1);
  run.state.isfourier3d = true;
  run.state.nfourier_planes = 4;
  run.state.scalar_active = true;
  SeFourier& s = run.sef;
  const int nm = s.nmodes(4);
  ASSERT_EQ(nm, 3);
  auto mode_value = [](double t, int f, int k, int i) {
    return std::complex<double>(quadratic(t, f, k, i), quadratic(t, f + 7, k, i));
  };
  ModeLevels* fields[] = {&s.u, &s.v, &s.w, &s.s};
  const int rows[] = {kNu, kNv, kNw, kNs};
  for (int f = 0; f < 4; ++f)
    for (int l = 0; l <= 3; ++l) {
      fields[f]->g[l].create(rows[f], nm);
      for (int k = 0; k < nm; ++k)
        for (int i = 0; i < rows[f]; ++i)
          fields[f]->g[l].col(k)[i] = mode_value(l == 0 ? 7.0 : (l - 3) * 0.1, f, k, i);
    }
  std::ostringstream out;
  interp_fields_to_new_dt(run, 0.1, 0.05, out);
  EXPECT_EQ(out.str(), "\n");
  for (int f = 0; f < 4; ++f)
    for (int l = 0; l <= 3; ++l)
      for (int k = 0; k < nm; ++k)
        for (int i = 0; i < rows[f]; ++i) {
          const double t = l == 0 ? 7.0 : (l == 3 ? 0.0 : (l - 3) * 0.05);
          EXPECT_LT(std::abs(fields[f]->g[l].col(k)[i] - mode_value(t, f, k, i)), 1e-13)
              << f << ' ' << l << ' ' << k << ' ' << i;
        }
  std::vector<Family> now = families(run), was = families(before);
  for (std::size_t j = 0; j < now.size(); ++j)
    for (int l = 0; l <= 3; ++l)
      for (int k = 1; k <= (now[j].pert ? 2 : 1); ++k)
        EXPECT_EQ(values(now[j], l, k), values(was[j], l, k)) << now[j].name << ' ' << l;
}

}  // namespace
}  // namespace dorun
