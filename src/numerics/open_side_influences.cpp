// SPDX-License-Identifier: GPL-2.0-or-later
#include "numerics/open_side_influences.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace dorun {

bool OpenSideCosts::too_large() const {
  return !(influence_bytes() <= std::max(kOpenSideMemoryShare * solver_bytes, kOpenSideFreeBytes));
}

bool OpenSideCosts::too_large_for_stability() const {
  return !(influence_bytes() <=
           std::max(kOpenSideStableMemoryShare * solver_bytes, kOpenSideStableFreeBytes));
}

double open_side_two_pass_growth(int order, double share, double lambda) {
  const double f = lambda * (1.0 - share + share * lambda);
  if (order <= 1) return std::abs(f);
  // z^o = f (c_1 z^(o-1) + ... + c_o): the companion matrix of z^o - f c_1 z^(o-1) - ...,
  // of at most 3 x 3 and so held on the stack (a step of two passes asks every time).
  static constexpr double kExtrapolation[2][3] = {{2.0, -1.0, 0.0}, {3.0, -3.0, 1.0}};
  const int o = std::min(order, 3);
  const double* c = kExtrapolation[o - 2];
  using Companion = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, 0, 3, 3>;
  Companion m = Companion::Zero(o, o);
  for (int j = 0; j < o; ++j) m(0, j) = f * c[j];
  for (int i = 1; i < o; ++i) m(i, i - 1) = 1.0;
  return m.eigenvalues().cwiseAbs().maxCoeff();
}

bool OpenSideTwoPassWatch::take(int order, double share, const OpenSideTwoPassSign& s) {
  if (unstable) return false;
  // One error, W along it what it was at the step before (round-off's changes from step to
  // step), that grows by a step's rate or at a W whose passes grow it: the run of such
  // steps goes on, else a new one starts from this step's error.
  const bool one = std::isfinite(s.d) && std::isfinite(s.lambda) && s.d > 0.0 && last > 0.0 &&
                   std::abs(s.lambda - lambda) <= kOpenSideLambdaAgrees * std::abs(s.lambda);
  const bool grows =
      s.d > kOpenSideUnstableRate * last || open_side_two_pass_growth(order, share, s.lambda) > 1.0;
  lambda = s.lambda;
  last = s.d;
  if (!(one && grows)) {
    growing = 0;
    d = s.d;
    return false;
  }
  ++growing;
  // Unstable once the run is long enough and the error has grown tenfold along it: a
  // steady error, or one that settles, never does.
  unstable = growing >= kOpenSideUnstableSteps && s.d > kOpenSideUnstableGrowth * d;
  return unstable;
}

long open_side_pay_off(const OpenSideCosts& costs) {
  if (costs.nq == 0) return 0;
  if (costs.too_large()) return -1;
  const double p = costs.product_passes();
  if (!(p < 1.0)) return -1;
  // Each step of two passes adds one pass; each with the fixed point, p.
  return long(std::ceil((double(costs.nq) + 1.0) / (1.0 - p)));
}

long open_side_build_step(const OpenSideCosts& costs) {
  const long at = open_side_pay_off(costs);
  return at > 0 && costs.small() ? 0 : at;
}

OpenSideChoice choose_open_side_way(const OpenSideCosts& costs, long steps, bool built,
                                    bool refused, OpenSideAhead ahead, bool unstable) {
  if (refused) return {OpenSideWay::two_passes, OpenSideWhy::singular};
  // The fixed point, made now where it is not kept: the way follows from the count alone,
  // the influence kept only saving its build.
  const auto fixed = [&](OpenSideWhy why) -> OpenSideChoice {
    return {built ? OpenSideWay::fixed_point : OpenSideWay::build, why};
  };
  // Two passes that grow the error are no way at all: the fixed point, whatever it costs,
  // where its storage can be had.
  if (unstable) {
    return costs.too_large_for_stability()
               ? OpenSideChoice{OpenSideWay::passes, OpenSideWhy::unstable}
               : fixed(OpenSideWhy::unstable);
  }
  const long at = open_side_pay_off(costs);
  if (at < 0) {
    return {OpenSideWay::two_passes,
            costs.too_large() ? OpenSideWhy::memory : OpenSideWhy::products};
  }
  if (costs.small()) return fixed(OpenSideWhy::small);
  if (steps >= at) return fixed(OpenSideWhy::paid);
  // An analysis weighs its integration's steps, and applies an influence kept from before
  // to every integration alike.
  if (ahead.steps >= 0 && steps + ahead.steps >= at) return fixed(OpenSideWhy::ahead);
  if (ahead.steps >= 0 && built) return {OpenSideWay::fixed_point, OpenSideWhy::paid};
  return {OpenSideWay::two_passes, OpenSideWhy::waiting};
}

OpenSideInfluence open_side_key(int order, double dt, double rkv, std::uint64_t generation,
                                double wavenumber, int part) {
  OpenSideInfluence key;
  key.order = order;
  key.dt = dt;
  key.rkv = rkv;
  key.generation = generation;
  key.wavenumber = wavenumber;
  key.part = part;
  return key;
}

namespace {

OpenSideInfluence key_of(const OpenSideInfluence& x) {
  return open_side_key(x.order, x.dt, x.rkv, x.generation, x.wavenumber, x.part);
}

}  // namespace

const OpenSideInfluence* OpenSideInfluences::find(const OpenSideInfluence& key) const {
  for (const OpenSideInfluence& x : kept_)
    if (x.made_for(key)) return &x;
  return nullptr;
}

OpenSideInfluences::Tally* OpenSideInfluences::tally(const OpenSideInfluence& key) {
  for (Tally& t : tallies_)
    if (t.key.made_for(key)) return &t;
  return nullptr;
}

const OpenSideInfluences::Tally* OpenSideInfluences::tally(const OpenSideInfluence& key) const {
  for (const Tally& t : tallies_)
    if (t.key.made_for(key)) return &t;
  return nullptr;
}

namespace {

bool seeds(const OpenSideStepCount& c, const OpenSideInfluence& key) {
  return c.order == key.order && c.dt == key.dt && c.rkv == key.rkv;
}

}  // namespace

OpenSideInfluences::Tally& OpenSideInfluences::add(const OpenSideInfluence& key,
                                                   const OpenSideCosts& costs) {
  // The keys counted are a run's few step sizes (a start, a change of dt and back): the
  // oldest are dropped beyond eight, which a run returning to one starts counting again.
  if (tallies_.size() >= 8) tallies_.erase(tallies_.begin());
  // A loaded count is taken up by the first key counted: a run resumed at another step size
  // counts that one from its start, as the run continued would.
  long steps = 0;
  OpenSideTwoPassWatch watch;
  if (seed_ && seeds(*seed_, key)) {
    steps = seed_->steps;
    watch = seed_->watch;
  }
  seed_.reset();
  tallies_.push_back(
      {key_of(key), costs, steps, false, Said::none, OpenSideWay::two_passes, watch});
  return tallies_.back();
}

OpenSideChoice OpenSideInfluences::counted(Tally& t, bool count, OpenSideAhead ahead) {
  OpenSideChoice c = choose_open_side_way(t.costs, t.steps, find(t.key) != nullptr, t.refused,
                                          ahead, t.watch.unstable);
  // An owner that cannot find the fixed point by passes keeps its two passes.
  if (c.way == OpenSideWay::passes && !by_passes_) c.way = OpenSideWay::two_passes;
  if (count) {
    ++t.steps;
    latest_ = t.key;
  }
  t.last = c.way;
  return c;
}

void OpenSideInfluences::save_counts(Counts& c) const {
  c.steps.resize(tallies_.size());
  for (std::size_t i = 0; i < tallies_.size(); ++i) {
    c.steps[i].key = tallies_[i].key;
    c.steps[i].steps = tallies_[i].steps;
    c.steps[i].watch = tallies_[i].watch;
  }
  c.seed = seed_;
  c.latest = latest_;
}

void OpenSideInfluences::restore_counts(const Counts& c) {
  // A key first met in the failed step is forgotten, so that its first step counts from
  // the seed again; what the run was told stays, as does a refusal of a key kept.
  std::erase_if(tallies_, [&](Tally& t) {
    for (const Counted& k : c.steps)
      if (k.key.made_for(t.key)) {
        t.steps = k.steps;
        t.watch = k.watch;
        return false;
      }
    return true;
  });
  seed_ = c.seed;
  latest_ = c.latest;
}

void OpenSideInfluences::seed(const std::optional<OpenSideStepCount>& c) {
  tallies_.clear();
  latest_ = OpenSideInfluence{};
  seed_ = c;
}

std::optional<OpenSideStepCount> OpenSideInfluences::step_count() const {
  if (seed_) return seed_;
  const Tally* t = latest_.order > 0 ? tally(latest_) : nullptr;
  if (!t) return std::nullopt;
  return OpenSideStepCount{t->key.order, t->key.dt, t->key.rkv, t->steps, t->watch};
}

void OpenSideInfluences::watch(const OpenSideInfluence& key, int order, double share,
                               const OpenSideTwoPassSign& sign) {
  Tally* t = tally(key);
  if (t) t->watch.take(order, share, sign);
}

const OpenSideInfluence& OpenSideInfluences::keep(OpenSideInfluence&& x) {
  // An owner made to keep none counts and chooses for parts that keep their own.
  if (keep_ == 0) throw std::logic_error("an influence kept by an owner that keeps none");
  for (OpenSideInfluence& k : kept_)
    if (k.made_for(x)) {
      k = std::move(x);
      return k;
    }
  while (!kept_.empty() && kept_.size() >= keep_) kept_.erase(kept_.begin());
  kept_.push_back(std::move(x));
  return kept_.back();
}

void OpenSideInfluences::refuse(const OpenSideInfluence& key) {
  if (Tally* t = tally(key)) t->refused = true;
}

bool OpenSideInfluences::refused(const OpenSideInfluence& key) const {
  const Tally* t = tally(key);
  return t && t->refused;
}

void OpenSideInfluences::forget(const OpenSideInfluence& key) {
  std::erase_if(kept_, [&](const OpenSideInfluence& k) { return k.made_for(key); });
}

const OpenSideCosts* OpenSideInfluences::costs(const OpenSideInfluence& key) const {
  const Tally* t = tally(key);
  return t ? &t->costs : nullptr;
}

void OpenSideInfluences::clear() {
  kept_.clear();
  tallies_.clear();
  latest_ = OpenSideInfluence{};
  seed_.reset();
  reported_ = false;
}

void OpenSideInfluences::say(const OpenSideInfluence& key, const std::string& who) {
  Tally* t = tally(key);
  if (t && t->watch.unstable) {
    // Said once, whichever key: the run changes its way for it.
    if (t->said == Said::unstable) return;
    t->said = Said::unstable;
    reported_ = true;
    char text[256];
    const double mib = t->costs.influence_bytes() / (1024.0 * 1024.0);
    if (t->costs.too_large_for_stability() && !by_passes_)
      std::snprintf(text, sizeof text,
                    "their influence would take %.1f MiB, more than four times the solver's own "
                    "storage and 512 MiB: a smaller time step keeps them stable",
                    mib);
    else if (t->costs.too_large_for_stability())
      std::snprintf(text, sizeof text,
                    "the fixed point from here on, found by passes at each step (an influence "
                    "would take %.1f MiB, more than four times the solver's own storage and "
                    "512 MiB)",
                    mib);
    else
      std::snprintf(text, sizeof text,
                    "the fixed point from here on, with an influence of %.1f MiB", mib);
    char lambda[40];
    std::snprintf(lambda, sizeof lambda, "%.3g", t->watch.lambda);
    notes_ += std::string("  Open sides (") + who + "): " + std::to_string(t->costs.nq) +
              " unknowns, two passes found unstable at this step size (W " + lambda +
              " along the estimate's error); " + text + " (help outlet).\n";
    return;
  }
  // The owner's first key is said, and said again when it has waited and builds; a later
  // key only where its I - W fails.
  if (!t || t->said == Said::final || (t->said == Said::none && reported_ && !t->refused)) return;
  // The way of the step just chosen (a build made after the note is said as the fixed
  // point it leads to).
  OpenSideChoice c =
      choose_open_side_way(t->costs, std::max(t->steps - 1, 0L), find(key) != nullptr, t->refused);
  if (t->last == OpenSideWay::build && !t->refused) c = {OpenSideWay::build, OpenSideWhy::ahead};
  // A small side takes the fixed point from its first step: nothing to say.
  if (t->costs.small() && c.why != OpenSideWhy::singular) return;
  if (t->said == Said::waiting && c.why == OpenSideWhy::waiting) return;
  t->said = c.why == OpenSideWhy::waiting ? Said::waiting : Said::final;
  reported_ = true;
  char mib[40];
  std::snprintf(mib, sizeof mib, "%.1f MiB", t->costs.influence_bytes() / (1024.0 * 1024.0));
  const std::string head =
      std::string("  Open sides (") + who + "): " + std::to_string(t->costs.nq) + " unknowns, ";
  if (c.way != OpenSideWay::two_passes) {
    notes_ += head + "fixed point with an influence of " + mib + " (help outlet).\n";
    return;
  }
  std::string why;
  switch (c.why) {
    case OpenSideWhy::memory:
      why = std::string("(an influence would take ") + mib +
            ", more than half the solver's own storage)";
      break;
    case OpenSideWhy::products:
      why = "(the products with an influence would cost more than a pass)";
      break;
    case OpenSideWhy::singular:
      why = "(I - W is singular or ill-conditioned)";
      break;
    default:
      why = "for the first " + std::to_string(open_side_pay_off(t->costs)) +
            " steps at this step size since init, then the fixed point";
      break;
  }
  notes_ += head + "two passes " + why + "; both keep the scheme's order (help outlet).\n";
}

}  // namespace dorun
