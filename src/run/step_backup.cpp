// SPDX-License-Identifier: GPL-2.0-or-later
#include "run/step_backup.hpp"

#include <utility>
#include <vector>

#include "run/run.hpp"
#include "timeint/ti_step_internal.hpp"

namespace dorun {

// op(the run's member, its copy) for every member kept.
template <class R, class B, class Op>
void StepBackup::each_kept(R& run, B& b, Op op) {
  op(run.state, b.state_);
  if (!b.rotated_) {
    op(run.flow.u, b.levels_[0]);
    op(run.flow.v, b.levels_[1]);
    op(run.flow.w, b.levels_[2]);
    op(run.flow.s, b.levels_[3]);
  }
  op(run.flow.p_g, b.p_g_);
  if (b.with_pert_ && !b.pert_rotated_) op(run.pert, b.pert_);
  if (b.with_modes_ && !b.modes_rotated_) {
    op(run.sef.u, b.modes_[0]);
    op(run.sef.v, b.modes_[1]);
    op(run.sef.w, b.modes_[2]);
    op(run.sef.s, b.modes_[3]);
  }
  if (b.with_modes_) op(run.sef.pf, b.pf_);
  op(run.recon.ahead, b.ahead_);
  op(run.arnoldi.growth_exponent, b.growth_exponent_);
}

namespace {

template <class R>
auto base_levels(R& run) {
  return std::array{&run.flow.u, &run.flow.v, &run.flow.w, &run.flow.s};
}
const double* block(const std::optional<std::vector<double>>& g) {
  return g ? g->data() : nullptr;
}
const Complex* block(const ModeArray& g) {
  return g.a.data();
}
const double* block(const PertArray& g) {
  return g.a.data();
}
template <class P>
auto pert_levels(P& p) {
  return std::array{&p.up, &p.vp, &p.wp_imag, &p.sp, &p.up_imag, &p.vp_imag, &p.wp, &p.sp_imag};
}
template <class R>
auto mode_levels(R& run) {
  return std::array{&run.sef.u, &run.sef.v, &run.sef.w, &run.sef.s};
}
template <class L, std::size_t N, class P>
void note_blocks(const std::array<L*, N>& lv, std::array<std::array<P, 4>, N>& blocks) {
  for (std::size_t f = 0; f < lv.size(); ++f)
    for (std::size_t q = 0; q < 4; ++q) blocks[f][q] = block(lv[f]->g[q]);
}
// Every block back to the place it held when noted.
template <class L, std::size_t N, class P>
void put_blocks_back(const std::array<L*, N>& lv, const std::array<std::array<P, 4>, N>& blocks) {
  for (std::size_t f = 0; f < lv.size(); ++f) {
    auto& g = lv[f]->g;
    for (std::size_t q = 0; q < g.size(); ++q)
      for (std::size_t j = q; j < g.size(); ++j)
        if (block(g[j]) == blocks[f][q]) {
          std::swap(g[q], g[j]);
          break;
        }
  }
}

// The perturbation levels but the oldest, moved out of the fields for as long as it lives
// (so that a copy of the fields leaves them out) and moved back when it ends, also when
// the copy fails.
class LevelsSetAside {
 public:
  explicit LevelsSetAside(const std::array<PertLevels*, 8>& lv) : lv_(lv) {
    for (std::size_t f = 0; f < lv_.size(); ++f)
      for (std::size_t q = 1; q < 4; ++q) held_[f][q - 1] = std::move(lv_[f]->g[q]);
  }
  ~LevelsSetAside() {
    for (std::size_t f = 0; f < lv_.size(); ++f)
      for (std::size_t q = 1; q < 4; ++q) lv_[f]->g[q] = std::move(held_[f][q - 1]);
  }
  LevelsSetAside(const LevelsSetAside&) = delete;
  LevelsSetAside& operator=(const LevelsSetAside&) = delete;

 private:
  std::array<PertLevels*, 8> lv_;
  std::array<std::array<PertArray, 3>, 8> held_;
};

// The open sides' influences of the perturbation fields, set aside while the rest is copied:
// each is the answer of the step's operators for its key alone, which no step changes once
// made (one a failed step made is as good as any), so that they stay with the run. Copied
// with the rest they cost each step a copy of every field's W and answers (a tenth of the
// outlet channel's step with a perturbation field).
class InfluencesSetAside {
 public:
  explicit InfluencesSetAside(PertFields& pert)
      : pert_(pert), held_(std::move(pert.open_influences)) {}
  ~InfluencesSetAside() { pert_.open_influences = std::move(held_); }
  InfluencesSetAside(const InfluencesSetAside&) = delete;
  InfluencesSetAside& operator=(const InfluencesSetAside&) = delete;

 private:
  PertFields& pert_;
  std::vector<OpenSideInfluences> held_;
};

// A copy into storage that the copy of the step before left: the levels' values over the
// threads (a copy as long as the step's own vector passes), anything else by assignment.
void keep(const std::optional<std::vector<double>>& from, std::optional<std::vector<double>>& to) {
  if (from && to && to->size() == from->size())
    copy_into(*from, *to);
  else
    to = from;
}
// The oldest level is the storage the step writes its new level into, which no step reads
// before: its copy only keeps the storage's place (with the length the level has).
void keep(const TimeLevels& from, TimeLevels& to) {
  for (std::size_t q = 1; q < from.g.size(); ++q) keep(from.g[q], to.g[q]);
  if (!from.g[0])
    to.g[0].reset();
  else if (!to.g[0] || to.g[0]->size() != from.g[0]->size())
    to.g[0] = from.g[0];
}
bool same_shape(const ModeArray& a, const ModeArray& b) {
  return a.present == b.present && a.n == b.n && a.m == b.m && a.a.size() == b.a.size();
}
bool same_shapes(const std::array<ModeArray, 4>& g) {
  return same_shape(g[0], g[1]) && same_shape(g[0], g[2]) && same_shape(g[0], g[3]);
}
// The values of from over the threads into to, of the same shape.
void copy_values(const ModeArray& from, ModeArray& to) {
  const std::size_t n = 2 * from.a.size();
  copy_into({reinterpret_cast<const double*>(from.a.data()), n},
            {reinterpret_cast<double*>(to.a.data()), n});
}
// The pressure modes: into the storage of the copy before.
void keep(const ModeArray& from, ModeArray& to) {
  if (same_shape(from, to))
    copy_values(from, to);
  else
    to = from;
}
template <class T>
void keep(const T& from, T& to) {
  to = from;
}

}  // namespace

void StepBackup::take(Run& run, LevelChange levels) {
  with_pert_ = run.state.floq_active;
  with_modes_ = run.state.isfourier3d;
  // The plane levels of an SE/Fourier run are left alone by its step: no rotation at all.
  rotated_ = levels == LevelChange::rotated || with_modes_;
  modes_rotated_ = with_modes_ && levels == LevelChange::rotated;
  // A rotation moves blocks and never their values: where each block stood is all that
  // undoing it needs (with the oldest level's values, that the step writes over, of the
  // modes).
  if (rotated_) {
    note_blocks(base_levels(run), blocks_);
    levels_ = {};  // the copies of a start-up before, of no more use
  }
  if (modes_rotated_) {
    // The oldest mode level is the storage the step writes its new level into, having
    // read none of it: its values move here whole and the run takes this copy's storage
    // of the step before in exchange (a first step, or a new mode count, copies once).
    // A field the step does not rotate (a scalar not integrated), or whose levels differ in
    // shape (kept from a larger mode count), is copied as it stands.
    auto lv = mode_levels(run);
    for (std::size_t f = 0; f < lv.size(); ++f) {
      ModeArray& oldest = lv[f]->g[0];
      ModeArray& spare = oldest_modes_[f];
      const bool exchange = (f < 3 || run.state.scalar_active) && same_shapes(lv[f]->g);
      if (!same_shape(spare, oldest))
        spare = oldest;
      else if (!exchange)
        copy_values(oldest, spare);
      if (exchange) std::swap(oldest, spare);
    }
    note_blocks(lv, mode_blocks_);
    modes_ = {};
  }
  // Perturbation levels that are only rotated: their blocks' places, and the fields with
  // the oldest level alone.
  pert_rotated_ = with_pert_ && levels == LevelChange::rotated;
  if (pert_rotated_) {
    note_blocks(pert_levels(run.pert), pert_blocks_);
    const LevelsSetAside aside(pert_levels(run.pert));
    const InfluencesSetAside influences(run.pert);
    pert_ = run.pert;
  }
  // Member by member, so that the storage of the earlier copies is reused.
  each_kept(run, *this, [](const auto& kept, auto& copy) { keep(kept, copy); });
  run.ti.step_work.open_sides.influences.save_counts(base_counts_);
  run.sef.open_fixed_point.ways.save_counts(mode_counts_);
  const std::vector<OpenSideInfluences>& pert = run.pert.open_influences;
  pert_counts_.resize(pert.size());
  for (std::size_t k = 0; k < pert.size(); ++k) pert[k].save_counts(pert_counts_[k]);
}

void StepBackup::restore(Run& run) noexcept {
  if (rotated_) put_blocks_back(base_levels(run), blocks_);
  if (modes_rotated_) put_blocks_back(mode_levels(run), mode_blocks_);
  if (pert_rotated_) {
    // The rotated levels back in place join the copy of the rest, which then changes places
    // with the fields the step left.
    const auto lv = pert_levels(run.pert);
    put_blocks_back(lv, pert_blocks_);
    const auto kept = pert_levels(pert_);
    for (std::size_t f = 0; f < lv.size(); ++f)
      for (std::size_t q = 1; q < 4; ++q) kept[f]->g[q] = std::move(lv[f]->g[q]);
    pert_.open_influences = std::move(run.pert.open_influences);
    std::swap(run.pert, pert_);
  }
  each_kept(run, *this, [](auto& kept, auto& copy) { std::swap(kept, copy); });
  // The oldest mode levels' values, exchanged for the storage the step wrote into.
  if (modes_rotated_) {
    auto lv = mode_levels(run);
    for (std::size_t f = 0; f < lv.size(); ++f) std::swap(lv[f]->g[0], oldest_modes_[f]);
  }
  // The base flow's influences stay with the run as the perturbations' do
  // (InfluencesSetAside), the answers of the operators for their keys; every owner's counts
  // go back to those before the step (restore_counts), which counted nothing.
  OpenSideInfluences influences = std::move(run.ti.step_work.open_sides.influences);
  run.ti.step_work = StepWork{};
  run.ti.step_work.open_sides.influences = std::move(influences);
  run.ti.step_work.open_sides.influences.restore_counts(base_counts_);
  run.sef.open_fixed_point.ways.restore_counts(mode_counts_);
  std::vector<OpenSideInfluences>& pert = run.pert.open_influences;
  for (std::size_t k = 0; k < pert.size() && k < pert_counts_.size(); ++k)
    pert[k].restore_counts(pert_counts_[k]);
  if (with_modes_) run.sef.adv = SefAdvectionWork{};  // sized, or its transforms made, in part
}

}  // namespace dorun
