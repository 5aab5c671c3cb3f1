// SPDX-License-Identifier: GPL-2.0-or-later
// Each stage of the perturbation step and the whole step against its transposed
// application: <A x, y> = <x, A^T y> in the mass-matrix inner product of the step's
// unknowns (the energy's in planar runs; an axisymmetric run's driver adds the radius), for
// random x in each input of the stage alone and random y in its outputs, on a table of
// runs: planar, axisymmetric (with the axis), swirl, a rotating frame, a scalar, an open
// side, symmetry sides and a closed box at wavenumber 0 (a singular pressure system). One
// test walks every stage of the table on every path of a step (warm, below the run's
// order, a start's whole step, its half steps and its second step) and every pass, in the
// slots the stage's record declares, and checks that it touches no other.
#include "stability/pert_stages.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/interpreter.hpp"
#include "cases/flow_run.hpp"
#include "cases/relaxing_snapshots.hpp"
#include "config/get_cfg_info.hpp"
#include "operators/solver_prep.hpp"
#include "run/run.hpp"
#include "run/views.hpp"
#include "scratch_dir.hpp"
#include "timeint/level_history.hpp"
#include "timeint/ti_step_internal.hpp"

namespace dorun {
namespace {

namespace fs = std::filesystem;

struct StageCase {
  const char* name;
  const char* dir;                                       // under tests/cases or examples
  std::vector<std::pair<std::string, std::string>> cfg;  // lines replaced (key, new line)
  std::string setup;                                     // commands
  bool stir = false;         // the frozen base velocity replaced by a smooth one that moves
  std::string prepare = "";  // commands run once before in a copy of the case (snapshots)
};

using namespace pert_slot;

const char* slot_name(Slot x) {
  static const char* const names[] = {
      "levels 0",        "levels 1",        "levels 2",        "estimate",     "new level",
      "pass before",     "explicit",        "intermediate",    "unweighted u", "whole step",
      "scalar levels 0", "scalar levels 1", "scalar levels 2", "new scalar"};
  return names[int(x)];
}

class PertStages : public ScratchDirTest, public ::testing::WithParamInterface<StageCase> {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    const StageCase& c = GetParam();
    const fs::path from = std::string(c.dir) == "transient_growth" ? testing::kExamples / c.dir
                                                                   : testing::kCases / c.dir;
    for (const auto& f : fs::directory_iterator(from))
      if (f.is_regular_file()) fs::copy_file(f.path(), f.path().filename());
    if (!c.prepare.empty()) {
      testing::FlowRun before(from.parent_path(), c.dir);
      for (const auto& [key, line] : c.cfg) before.set_cfg(key, line);
      const std::string made = before.run(c.prepare);
      ASSERT_EQ(before.status(), 0) << made;
      for (const auto& f : fs::directory_iterator(before.dir()))
        if (f.is_regular_file() && !fs::exists(f.path().filename()))
          fs::copy_file(f.path(), f.path().filename());
    }
    std::ifstream in("dorun.cfg");
    std::ostringstream cfg;
    std::vector<bool> used(c.cfg.size(), false);
    for (std::string line; std::getline(in, line);) {
      for (std::size_t i = 0; i < c.cfg.size(); ++i)
        if (line.rfind(c.cfg[i].first, 0) == 0) {
          line = c.cfg[i].second;
          used[i] = true;
        }
      cfg << line << "\n";
    }
    for (std::size_t i = 0; i < c.cfg.size(); ++i)
      if (!used[i]) cfg << c.cfg[i].second << "\n";
    in.close();
    write("dorun.cfg", cfg.str());
    run_ = std::make_unique<dorun::Run>();
    std::istringstream none;
    run_->input.set_output(log_);
    get_cfg_info(run_->state, run_->mesh, run_->cfg, run_->functions, run_->usrvars, run_->input,
                 run_->flow, none);
    std::istringstream console(c.setup);
    Interpreter ip(*run_, console, log_);
    ip.read_commands();
    ASSERT_GE(run_->state.nfloq_modes, 1) << log_.str();
    ASSERT_STREQ(transposed_adjoint_unsupported(run_->state, run_->mesh), "") << c.name;
    dorun::Run& r = *run_;
    if (c.stir) stir(r);
    const std::span<const double> w =
        r.state.wvel_active ? std::span<const double>(r.flow.w.g3()) : std::span<const double>();
    velocity_gradients(r.state, mesh_ops_of(r), r.flow, r.flow.u.g3(), r.flow.v.g3(), w);
    mesh_solve_ = std::make_unique<MeshSolve>(mesh_solve_of(r));
    problem_ = std::make_unique<Problem>(problem_of(r));
    fields_ = std::make_unique<Fields>(fields_of(r));
    d_ = element_derivatives(*mesh_solve_);
    nsets_ = r.state.wvel_active ? 2 : 1;
    for (PertCotangents* x : {&c3_, &lev_[0], &lev_[1], &lev_[2], &before_, &whole_}) sized(*x);
  }

  // u = 0.3 sin(2x + y), v = 0.2 y cos(x - 2y) (zero on an axis y = 0), with swirl w = 0.1
  // cos(x + y): the transpose is
  // that of the step about any base flow, a solution or not.
  static void stir(dorun::Run& r) {
    const MeshData& me = r.mesh;
    for (std::size_t i = 0; i < std::size_t(me.nelemental); ++i) {
      const double x = me.geom.local_x[i], y = me.geom.local_y[i];
      r.flow.u.g3()[std::size_t(me.global_number_u[i])] = 0.3 * std::sin(2 * x + y);
      r.flow.v.g3()[std::size_t(me.global_number_v[i])] = 0.2 * y * std::cos(x - 2 * y);
      if (r.state.wvel_active)
        r.flow.w.g3()[std::size_t(me.global_number_w[i])] = 0.1 * std::cos(x + y);
    }
  }

  void sized(PertCotangents& xs) const {
    const MeshData& me = run_->mesh;
    for (int s = 0; s < 2; ++s) {
      const bool held = s < nsets_;
      xs[s].u.assign(held ? std::size_t(me.nglobal_u) : 0, 0.0);
      xs[s].v.assign(held ? std::size_t(me.nglobal_v) : 0, 0.0);
      xs[s].w.assign(held ? std::size_t(me.nglobal_w) : 0, 0.0);
      xs[s].s.assign(run_->state.scalar_active && held ? std::size_t(me.nglobal_s) : 0, 0.0);
    }
  }

  // The call of a step of order q from `held` levels (the scalar at its own order); half 1,
  // 2: a start's first or second half step, which read the whole step's new level.
  // two_passes: the open sides take the two passes where they could take the fixed point.
  PertStepCall call(int q, int held, int half = 0, bool two_passes = false) {
    dorun::Run& r = *run_;
    PertStepCall c{r.state, r.state.timers, *mesh_solve_, *problem_, *fields_, work_};
    c.open_way = two_passes ? OpenSideWay::two_passes : OpenSideWay::fixed_point;
    c.k = 1;
    c.m = r.pert.floq_modes[0];
    c.nsets = nsets_;
    c.q = q;
    c.q_s = std::min(q, r.state.ti_order_s);
    c.dt = r.state.dt;
    c.split = half != 0 ? 2 : 1;
    c.half = half;
    c.whole = &whole_;
    c.levels_held = held;
    c.friction = 0.0;
    c.u_est = r.flow.u.g3();
    c.v_est = r.flow.v.g3();
    if (r.state.wvel_active) c.w_est = r.flow.w.g3();
    if (r.state.scalar_active) c.s_est = r.flow.s.g3();
    c.d = &d_;
    c.c3 = &c3_;
    c.lev = {&lev_[0], &lev_[1], &lev_[2]};
    return c;
  }

  // The vectors of slot `slot`, set s (u, v, w; or the scalar's), forward or adjoint.
  std::vector<std::span<double>> vectors(Slot slot, int s, bool forward) {
    PertFields& pf = run_->pert;
    PertSetWork& sw = work_.set[s];
    if (slot >= kSLev0) {
      // The scalar's real part with the first set, its imaginary part with the second.
      PertLevels& sp = s == 0 ? pf.sp : pf.sp_imag;
      if (slot == kSNew) return {forward ? sp.g[3].col(1) : std::span<double>(c3_[s].s)};
      const int j = slot - kSLev0;
      return {forward ? sp.g[std::size_t(2 - j)].col(1) : std::span<double>(lev_[j][s].s)};
    }
    const pert_stage::SetView set = pert_stage::set_view(pf, s, work_);
    const auto level = [&](int g) -> std::vector<std::span<double>> {
      return {set.u->g[std::size_t(g)].col(1), set.v->g[std::size_t(g)].col(1),
              set.w->g[std::size_t(g)].col(1)};
    };
    const auto co = [](PertCotangent& x) -> std::vector<std::span<double>> {
      return {x.u, x.v, x.w};
    };
    switch (slot) {
      case kLev0:
      case kLev1:
      case kLev2:
        return forward ? level(2 - slot) : co(lev_[slot][s]);
      case kEst:
        return forward ? level(3) : std::vector<std::span<double>>{sw.est_u, sw.est_v, sw.est_w};
      case kNew:
        return forward ? level(3) : co(c3_[s]);
      case kBefore:
        return forward ? level(3) : co(before_[s]);
      case kWhole: {
        if (!forward) return co(whole_[s]);
        std::vector<std::span<double>> whole;
        for (int comp = 0; comp < 3; ++comp)
          whole.push_back(pf.start_whole[std::size_t(3 * s + comp)]);
        return whole;
      }
      case kAdv:
        return {sw.adv_u, sw.adv_v, sw.adv_w};
      case kInter:
        return {sw.u_gi, sw.v_gi, sw.w_gi};
      case kUnweighted:
        return {sw.u_gi_unweighted};
      default:
        return {};
    }
  }

  std::vector<std::span<const double>> masses(Slot slot) const {
    const SolverPrep& sp = run_->solver;
    if (slot >= kSLev0) return {sp.inv_mg_s};
    if (slot == kUnweighted) return {sp.inv_mg_u};
    return {sp.inv_mg_u, sp.inv_mg_v, sp.inv_mg_w};
  }

  // Every slot of both directions sized and zero.
  void clear() {
    const MeshData& me = run_->mesh;
    for (int s = 0; s < nsets_; ++s) {
      PertSetWork& sw = work_.set[s];
      for (auto* v : {&sw.adv_u, &sw.u_gi, &sw.est_u, &sw.u_gi_unweighted})
        v->assign(std::size_t(me.nglobal_u), 0.0);
      for (auto* v : {&sw.adv_v, &sw.v_gi, &sw.est_v}) v->assign(std::size_t(me.nglobal_v), 0.0);
      for (auto* v : {&sw.adv_w, &sw.w_gi, &sw.est_w}) v->assign(std::size_t(me.nglobal_w), 0.0);
    }
    for (PertCotangents* x : {&c3_, &lev_[0], &lev_[1], &lev_[2], &before_, &whole_}) sized(*x);
    PertFields& pf = run_->pert;
    for (int s = 0; s < 2; ++s) {
      const pert_stage::SetView set = pert_stage::set_view(pf, s, work_);
      int comp = 0;
      for (const PertLevels* l : {set.u, set.v, set.w})
        pf.start_whole[std::size_t(3 * s + comp++)].assign(
            s < nsets_ ? std::size_t(l->g[3].rows) : 0, 0.0);
    }
    for (int slot : {kLev0, kLev1, kLev2, kNew, kSLev0, kSLev1, kSLev2, kSNew})
      for (int s = 0; s < nsets_; ++s)
        for (std::span<double> v : vectors(Slot(slot), s, true)) std::ranges::fill(v, 0.0);
  }

  void fill(Slot slot, bool forward, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> uni(-0.5, 0.5);
    for (int s = 0; s < nsets_; ++s)
      for (std::span<double> v : vectors(slot, s, forward))
        for (double& x : v) x = uni(gen);
  }

  std::vector<double> read(Slot slot, bool forward) {
    std::vector<double> out;
    for (int s = 0; s < nsets_; ++s)
      for (std::span<double> v : vectors(slot, s, forward))
        out.insert(out.end(), v.begin(), v.end());
    return out;
  }

  double dot(Slot slot, const std::vector<double>& a, const std::vector<double>& b) const {
    std::vector<std::span<const double>> inv;
    for (int s = 0; s < nsets_; ++s)
      for (std::span<const double> m : masses(slot)) inv.push_back(m);
    double sum = 0.0;
    std::size_t i = 0;
    for (std::span<const double> m : inv)
      for (std::size_t j = 0; j < m.size() && i < a.size(); ++j, ++i) sum += a[i] * b[i] / m[j];
    return sum;
  }

  // The largest defect |<A x, y> - <x, A^T y>| / (|A x| |y|) over the inputs, each taken
  // alone (an input the run's stage does not read, such as the estimate of an advection
  // about a fluid at rest, left out; one at least must be read); A applied by `forward`,
  // A^T by `transposed`. An input whose |A x| is round-off of the largest is measured
  // against the largest: the projection of a box open on every side reads the levels only
  // through the sides' terms, which its fixed point takes out to round-off.
  template <class F, class T>
  double defect(const std::vector<Slot>& in, const std::vector<Slot>& out, bool must_read,
                F forward, T transposed) {
    std::vector<std::vector<double>> y(out.size());
    clear();
    for (std::size_t o = 0; o < out.size(); ++o) fill(out[o], false, 100 + unsigned(o));
    for (std::size_t o = 0; o < out.size(); ++o) y[o] = read(out[o], false);
    transposed();
    std::vector<std::vector<double>> aty(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) aty[i] = read(in[i], false);
    double worst = 0.0;
    int read_inputs = 0;
    struct Measured {
      double gap, ax2, y2;
    };
    std::vector<Measured> measured;
    for (std::size_t i = 0; i < in.size(); ++i) {
      clear();
      fill(in[i], true, 1 + unsigned(i));
      const std::vector<double> x = read(in[i], true);
      forward();
      double lhs = 0.0, ax2 = 0.0, y2 = 0.0;
      for (std::size_t o = 0; o < out.size(); ++o) {
        const std::vector<double> ax = read(out[o], true);
        lhs += dot(out[o], ax, y[o]);
        ax2 += dot(out[o], ax, ax);
        y2 += dot(out[o], y[o], y[o]);
      }
      const double rhs = dot(in[i], x, aty[i]);
      if (ax2 == 0.0) continue;
      ++read_inputs;
      measured.push_back({lhs - rhs, ax2, y2});
    }
    double largest = 0.0;
    for (const Measured& m : measured) largest = std::max(largest, m.ax2);
    for (const Measured& m : measured)
      worst = std::max(
          worst, std::fabs(m.gap) / std::sqrt((m.ax2 < 1e-24 * largest ? largest : m.ax2) * m.y2));
    EXPECT_TRUE(!must_read || in.empty() || read_inputs > 0) << "no input changes an output";
    return worst;
  }

  double stage_defect(const char* name, const std::vector<Slot>& in, const std::vector<Slot>& out,
                      int q, int held) {
    SCOPED_TRACE(name);
    for (const PertStage& st : pert_stages())
      if (std::string(st.name) == name) {
        return defect(
            in, out, true,
            [&] {
              PertStepCall c = call(q, held);
              if (st.acts(c)) st.forward(c);
            },
            [&] {
              PertStepCall c = call(q, held);
              if (st.acts(c)) st.transposed(c);
            });
      }
    ADD_FAILURE() << "no stage " << name;
    return 1.0;
  }

  // One pass stage; with open sides their terms from the new level of the pass before
  // (open_from_before) or from the levels.
  double pass_defect(const char* name, const std::vector<Slot>& in, const std::vector<Slot>& out,
                     const ViscousFrom& term, bool must_read = true,
                     bool open_from_before = false) {
    SCOPED_TRACE(name);
    for (const PertPassStage& st : pert_pass_stages())
      if (std::string(st.name) == name) {
        return defect(
            in, out, must_read,
            [&] {
              PertStepCall c = call(3, 3);
              PassCall p{term};
              p.open_from_before = open_from_before;
              st.forward(c, p);
            },
            [&] {
              PertStepCall c = call(3, 3);
              for (int s = 0; s < nsets_; ++s) {
                PassCall p{term, s, &c3_[s], &before_[s]};
                p.open_from_before = open_from_before;
                st.transposed(c, p);
              }
            });
      }
    ADD_FAILURE() << "no pass stage " << name;
    return 1.0;
  }

  // The whole step of order q from `held` levels (or a start's half step), as the drivers
  // take it.
  double step_defect(int q, int held, int half = 0, bool two_passes = false) {
    const bool scalar = run_->state.scalar_active;
    std::vector<Slot> in = {kLev0, kLev1, kLev2}, out = {kNew};
    if (half != 0) in.push_back(kWhole);
    if (scalar) {
      in.insert(in.end(), {kSLev0, kSLev1, kSLev2});
      out.push_back(kSNew);
    }
    const auto run_all = [&](bool forward) {
      PertStepCall c = call(q, held, half, two_passes);
      if (forward) {
        for (const PertStage& st : pert_stages())
          if (st.acts(c)) st.forward(c);
      } else {
        const std::span<const PertStage> list = pert_stages();
        for (auto st = list.rbegin(); st != list.rend(); ++st)
          if (st->acts(c)) st->transposed(c);
      }
    };
    return defect(
        in, out, true, [&] { run_all(true); }, [&] { run_all(false); });
  }

  // The slots of a stage's declaration that the run holds (the scalar's in runs with one).
  std::vector<Slot> held_slots(std::vector<Slot> slots) const {
    if (!run_->state.scalar_active) std::erase_if(slots, [](Slot x) { return x >= kSLev0; });
    return slots;
  }
  std::vector<Slot> reads(const StageSlots& d) const {
    return held_slots(std::vector<Slot>(d.reads.begin(), d.reads.end()));
  }
  std::vector<Slot> outputs(const StageSlots& d) const {
    std::vector<Slot> out;
    for (const SlotWrite& x : d.writes)
      if (x.how != Write::work) out.push_back(x.slot);
    return held_slots(out);
  }
  // Whether slots a and b are the same storage in the direction given (the estimate, the
  // new level and the pass before's are all _G3 in the forward application).
  bool same_storage(Slot a, Slot b, bool forward) {
    const auto va = vectors(a, 0, forward), vb = vectors(b, 0, forward);
    return !va.empty() && !vb.empty() && va[0].data() == vb[0].data();
  }

  // Every slot of the run filled at random (the direction's own), the application run: the
  // slots the stage does not declare keep their values (forward: those it does not write;
  // transposed: those whose adjoints it neither reads nor writes). Forward, an output set
  // is the same whatever it held before, and one added to gains the same amount.
  template <class F, class T>
  void touches_only_declared(const StageSlots& d, F forward, T transposed) {
    std::vector<Slot> all = held_slots({kLev0, kLev1, kLev2, kEst, kNew, kBefore, kAdv, kInter,
                                        kUnweighted, kWhole, kSLev0, kSLev1, kSLev2, kSNew});
    const auto declared = [&](Slot x, bool fwd) {
      for (const SlotWrite& w : d.writes)
        if (same_storage(x, w.slot, fwd)) return true;
      if (!fwd)
        for (Slot r : d.reads)
          if (same_storage(x, r, fwd)) return true;
      return false;
    };
    for (bool fwd : {true, false}) {
      clear();
      for (std::size_t i = 0; i < all.size(); ++i) fill(all[i], fwd, 500 + unsigned(i));
      std::vector<std::vector<double>> before;
      for (Slot x : all) before.push_back(read(x, fwd));
      fwd ? forward() : transposed();
      for (std::size_t i = 0; i < all.size(); ++i)
        if (!declared(all[i], fwd)) {
          EXPECT_TRUE(read(all[i], fwd) == before[i])
              << (fwd ? "forward" : "transposed") << " changes slot " << slot_name(all[i])
              << ", which it does not declare";
        }
    }
    const std::vector<Slot> in = reads(d);
    for (const SlotWrite& w : d.writes) {
      if (w.how == Write::work || (w.slot >= kSLev0 && !run_->state.scalar_active)) continue;
      if (std::ranges::any_of(in, [&](Slot r) { return same_storage(r, w.slot, true); }))
        continue;  // its value before is an input
      std::array<std::vector<double>, 2> after, prior;
      for (int pass = 0; pass < 2; ++pass) {
        clear();
        for (std::size_t i = 0; i < in.size(); ++i) fill(in[i], true, 700 + unsigned(i));
        if (pass == 1) fill(w.slot, true, 999);
        prior[std::size_t(pass)] = read(w.slot, true);
        forward();
        after[std::size_t(pass)] = read(w.slot, true);
      }
      if (after[1] == prior[1]) continue;  // not written on this path
      double worst = 0.0, scale = 1e-300;
      for (std::size_t i = 0; i < after[0].size(); ++i) {
        const double gained = after[1][i] - (w.how == Write::add ? prior[1][i] : 0.0);
        worst = std::max(worst, std::fabs(gained - after[0][i]));
        scale = std::max(scale, std::fabs(after[0][i]) + std::fabs(prior[1][i]));
      }
      EXPECT_LT(worst, 1e-13 * scale) << "slot " << slot_name(w.slot)
                                      << (w.how == Write::add ? " added to" : " set") << " reads "
                                      << "what it held before";
    }
  }

  std::unique_ptr<dorun::Run> run_;
  std::ostringstream log_;
  std::unique_ptr<MeshSolve> mesh_solve_;
  std::unique_ptr<Problem> problem_;
  std::unique_ptr<Fields> fields_;
  ElementDerivatives d_;
  PertStepWork work_;
  PertCotangents c3_, before_, whole_;
  std::array<PertCotangents, 3> lev_;
  int nsets_ = 1;
};

constexpr double kTol = 1e-12;

TEST_P(PertStages, EachStageMeetsItsTranspose) {
  const bool scalar = run_->state.scalar_active;
  EXPECT_LT(stage_defect("estimate", {kLev0, kLev1, kLev2}, {kEst}, 3, 3), kTol);
  EXPECT_LT(stage_defect("explicit terms", {kEst}, {kAdv}, 3, 3), kTol);
  EXPECT_LT(stage_defect("body forces", scalar ? std::vector<Slot>{kSNew} : std::vector<Slot>{},
                         {kAdv}, 3, 3),
            kTol);
  EXPECT_LT(stage_defect("intermediate field", {kLev0, kLev1, kLev2, kAdv}, {kInter}, 3, 3), kTol);
  if (scalar) {
    EXPECT_LT(stage_defect("scalar substep", {kSLev0, kSLev1, kSLev2, kEst}, {kSNew}, 3, 3), kTol);
  }
  for (int held : {3, 1})
    EXPECT_LT(stage_defect("projection", {kLev0, kLev1, kLev2, kAdv, kInter}, {kNew}, 3, held),
              kTol)
        << held << " levels held";
}

TEST_P(PertStages, EachStageOfTheProjectionMeetsItsTranspose) {
  const ViscousFrom levels{2, false}, new_level{1, true};
  // Without the viscous substep an axisymmetric run's axis takes u before its radius factor.
  const bool axis_u = run_->state.axisymmetric && !run_->state.diffusion_on;
  const std::vector<Slot> intermediate =
      axis_u ? std::vector<Slot>{kInter, kUnweighted} : std::vector<Slot>{kInter};
  EXPECT_LT(pass_defect("radius factor", {kInter}, intermediate, levels), kTol);
  EXPECT_LT(pass_defect("pressure substep", {kInter, kAdv, kLev0, kLev1, kLev2}, {kInter}, levels),
            kTol);
  // The new level of the pass before reaches the pressure through the high-order sides
  // where the pressure is free (none in the open box).
  EXPECT_LT(pass_defect("pressure substep", {kBefore, kLev1}, {kInter}, new_level, false), kTol);
  // With open sides the viscous substep's flux reads the levels, or the new level of the
  // pass before, and the pressure's held values alike.
  std::vector<Slot> viscous_in = intermediate;
  viscous_in.insert(viscous_in.end(), {kLev0, kLev1, kLev2});
  EXPECT_LT(pass_defect("viscous substep", viscous_in, {kNew}, levels), kTol);
  EXPECT_LT(pass_defect("viscous substep", {kBefore}, {kNew}, levels, false, true), kTol);
  EXPECT_LT(pass_defect("pressure substep", {kBefore}, {kInter}, levels, false, true), kTol);
  if (open_sides_act(call(3, 3))) {
    // Both read the velocity there (a fault in either transpose shows), a later pass the
    // pass before's new level and the levels.
    const std::vector<Slot> later{kBefore, kLev0, kLev1, kLev2};
    EXPECT_LT(pass_defect("viscous substep", later, {kNew}, levels, true, true), kTol);
    EXPECT_LT(pass_defect("pressure substep", later, {kInter}, levels, true, true), kTol);
  }
  if (run_->mesh.var_bmaps.symmetry_bndry_present) {
    EXPECT_LT(pass_defect("symmetry and axis conditions", {kNew}, {kNew}, levels), kTol);
  }
}

TEST_P(PertStages, TheWholeStepMeetsItsTranspose) {
  for (int q : {1, 2, 3})
    for (int held : {3, 1}) EXPECT_LT(step_defect(q, held), kTol) << "order " << q << ", " << held;
  // A warm step whose open sides take the two passes has their transpose.
  EXPECT_LT(step_defect(3, 3, 0, true), kTol) << "two passes at the run's order";
}

// A warm step at the run's order makes one pass of the projection, forward and transposed:
// one pressure and one viscous solve (of every set at once forward, of each set
// transposed). With open sides the first step also makes the sides' influence, in either
// direction, and the later steps take the sides' fixed point from their one pass.
TEST_P(PertStages, WarmStepAtTheRunsOrderSolvesOnce) {
  const RunState& st = run_->state;
  const struct {
    const char* name;
    bool forward;
    long long solves;
  } directions[] = {{"forward", true, 1}, {"transposed", false, nsets_}};
  for (const auto& d : directions) {
    SCOPED_TRACE(d.name);
    for (auto& kept : run_->pert.open_influences) kept.clear();
    for (int step = 0; step < 3; ++step) {
      SCOPED_TRACE("step " + std::to_string(step + 1));
      clear();
      fill(d.forward ? kInter : kNew, d.forward, 7);
      work_.pressure_solves = work_.viscous_solves = 0;
      PertStepCall c = call(3, 3);
      d.forward ? projection_forward(c) : projection_transposed(c);
      if (step == 0 && open_sides_act(c)) {
        EXPECT_GT(work_.pressure_solves, d.solves);
        continue;
      }
      EXPECT_EQ(work_.pressure_solves, st.pressure_on ? d.solves : 0);
      EXPECT_EQ(work_.viscous_solves, st.diffusion_on ? d.solves : 0);
    }
  }
}

// The paths a step takes: a warm step, steps below the run's order, a start's whole first
// step (in passes), its half steps (which read the whole step's new level) and its second
// step.
struct StepPath {
  const char* name;
  int q, held, half;
  bool two_passes = false;  ///< open sides: the two passes at the run's order
};
constexpr StepPath kStepPaths[] = {
    {"a warm step", 3, 3, 0},
    {"a warm step of two passes", 3, 3, 0, true},
    {"order 2 from 3 levels", 2, 3, 0},
    {"order 1 from 3 levels", 1, 3, 0},
    {"a start's whole first step", 1, 1, 0},
    {"a start's first half step", 1, 1, 1},
    {"a start's second half step", 1, 1, 2},
    {"a start's second step", 2, 2, 0},
};

// Every stage of the table, on every path and every pass of its projection, against its
// transpose in the slots its record declares, and touching no other slot.
TEST_P(PertStages, EveryStageOnEveryPathMeetsItsTransposeInTheSlotsItDeclares) {
  for (const StepPath& path : kStepPaths) {
    SCOPED_TRACE(path.name);
    for (const PertStage& st : pert_stages()) {
      SCOPED_TRACE(st.name);
      const auto fwd = [&] {
        PertStepCall c = call(path.q, path.held, path.half, path.two_passes);
        if (st.acts(c)) st.forward(c);
      };
      const auto tr = [&] {
        PertStepCall c = call(path.q, path.held, path.half, path.two_passes);
        if (st.acts(c)) st.transposed(c);
      };
      EXPECT_LT(defect(reads(st.slots), outputs(st.slots), false, fwd, tr), kTol);
      touches_only_declared(st.slots, fwd, tr);
    }
    const int passes = projection_passes(call(path.q, path.held, path.half, path.two_passes));
    for (int pass = 0; pass < passes; ++pass)
      for (const PertPassStage& st : pert_pass_stages()) {
        SCOPED_TRACE(std::string(st.name) + ", pass " + std::to_string(pass + 1));
        const auto fwd = [&] {
          PertStepCall c = call(path.q, path.held, path.half, path.two_passes);
          st.forward(c, pass_call(c, pass));
        };
        const auto tr = [&] {
          PertStepCall c = call(path.q, path.held, path.half, path.two_passes);
          for (int s = 0; s < nsets_; ++s) {
            PassCall p = pass_call(c, pass);
            p.set = s;
            p.in = &c3_[s];
            p.before = &before_[s];
            st.transposed(c, p);
          }
        };
        EXPECT_LT(defect(reads(st.slots), outputs(st.slots), false, fwd, tr), kTol);
        touches_only_declared(st.slots, fwd, tr);
      }
    if (path.half != 0) {
      EXPECT_LT(step_defect(path.q, path.held, path.half, path.two_passes), kTol);
    }
  }
}

// A base scalar with a gradient across the convection cells.
const std::pair<std::string, std::string> kScalarProfile = {"gvar_init_scalar_field",
                                                            "gvar_init_scalar_field 'x+0.1*y'"};

INSTANTIATE_TEST_SUITE_P(
    Runs, PertStages,
    ::testing::Values(
        StageCase{"PlanarChannel", "transient_growth", {}, "pert 2.04\ninit\nfreeze\n"},
        StageCase{"PlanarSwirl", "transient_growth", {}, "wvel\npert 2.04\ninit\nfreeze\n", true},
        StageCase{"AxisymmetricPipe", "hagen_poiseuille", {}, "axi\npert 1\ninit\nfreeze\n"},
        StageCase{"AxisymmetricPipeWithoutTheViscousSubstep",
                  "hagen_poiseuille",
                  {},
                  "axi\ndiff\npert 1\ninit\nfreeze\n",
                  true},
        StageCase{"SwirlBetweenCylinders",
                  "couette_axi",
                  {{"gvar_init_field",
                    "gvar_init_field '0.3*(y-1)*(2-y)' 0.0 '-y/3+4/(3*y)' "
                    "'y^2/18-(8/9)*log(y)-8/(9*y^2)'"}},
                  "axi\nwvel\nfreeze\npert 1\ninit\n"},
        StageCase{"SwirlInARotatingFrame",
                  "couette_axi",
                  {},
                  "axi\nwvel\naxirotate 1.5\nfreeze\npert 2\ninit\n"},
        StageCase{"PlanarRotatingFrame",
                  "rotating_box",
                  {},
                  "pert 2\ninit\nfreeze\nrotate 0.2 0.7 3\n",
                  true},
        StageCase{"ScalarBetweenRigidPlates",
                  "rayleigh_benard",
                  {},
                  "pert 3.117\ninit\nfreeze\nbouss -1 600\n",
                  true},
        StageCase{"OpenSide", "channel_outlet", {}, "pert 1\ninit\nfreeze\n"},
        // Closed by walls and symmetry sides at wavenumber 0: the pressure's system is
        // singular (no pressure held) and solved bordered.
        StageCase{"ClosedBoxAtWavenumberZero",
                  "rayleigh_benard",
                  {kScalarProfile},
                  "pert 0\ninit\nfreeze\nbouss -1 600\n",
                  true},
        // The outlet of a pipe through the axis, off azimuthal number 0 (v / r and w / r of
        // the divergence there), and a planar outlet with swirl and a moving base.
        StageCase{"AxisymmetricOutlet", "pipe_outlet", {}, "axi\npert 2\ninit\nfreeze\n", true},
        StageCase{
            "OpenSideWithSwirl", "channel_outlet", {}, "wvel\npert 1.5\ninit\nfreeze\n", true},
        // A box open on every side, with a scalar: where two open sides meet the corner
        // keeps the plain conditions, in the transposes too.
        StageCase{"OpenCorners",
                  "rayleigh_benard",
                  {{"btag 1 vel", "btag 1 vel 3"},
                   {"btag 2 vel", "btag 2 vel 3"},
                   {"btag 3 vel", "btag 3 vel 3"},
                   {"btag 4 vel", "btag 4 vel 3"},
                   {"btag 1 p", "btag 1 p 3"},
                   {"btag 2 p", "btag 2 p 3"},
                   {"btag 3 p", "btag 3 p 3"},
                   {"btag 4 p", "btag 4 p 3"}},
                  "wvel\npert 3.117\ninit\nfreeze\nbouss -1 600\n",
                  true},
        StageCase{"SymmetrySides",
                  "rayleigh_benard",
                  {{"btag 2 vel", "btag 2 vel 5"}, {"btag 4 vel", "btag 4 vel 5"}, kScalarProfile},
                  "pert 3.117\ninit\nfreeze\nbouss -1 600\n",
                  true},
        StageCase{"AxisymmetricScalarWithSymmetrySide",
                  "rayleigh_benard_axi",
                  {kScalarProfile},
                  "axi\npert 1\ninit\nfreeze\nbouss -1 600\n",
                  true},
        StageCase{"AxisymmetricScalarOfAnotherOrder",
                  "rayleigh_benard_axi",
                  {kScalarProfile},
                  "order -v 3 -s 2\naxi\npert 1\ninit\nfreeze\nbouss -1 600\n",
                  true},
        // A scalar with swirl, planar and axisymmetric: its parts coupled by i m rho W s'.
        StageCase{"ScalarWithSwirl",
                  "rayleigh_benard",
                  {kScalarProfile},
                  "wvel\npert 3.117\ninit\nfreeze\nbouss -1 600\n",
                  true},
        StageCase{"AxisymmetricScalarWithSwirl",
                  "rayleigh_benard_axi",
                  {kScalarProfile},
                  "order -v 3 -s 2\naxi\nwvel\npert 1\ninit\nfreeze\nbouss -1 600\n",
                  true},
        StageCase{"AxisymmetricScalarOfAReconstructedFlow",
                  "rayleigh_benard_axi",
                  {testing::kRelaxingScalar},
                  "axi\npert 1\ninit\n" + testing::kRelaxingReconload,
                  true,
                  "axi\n" + testing::relaxing_snapshots()},
        // A reconstructed flow with the `rotate` frame set, which acts about a frozen flow
        // only: neither direction takes its terms.
        StageCase{"ReconstructedFlowInTheRotateFrame",
                  "rayleigh_benard",
                  {testing::kRelaxingScalar},
                  "pert 3.117\ninit\nrotate 0.5 0.25 3\n" + testing::kRelaxingReconload,
                  true,
                  testing::relaxing_snapshots()}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace dorun
