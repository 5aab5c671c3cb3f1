// SPDX-License-Identifier: GPL-2.0-or-later
#include "numerics/open_side_influences.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace dorun {

bool OpenSideCosts::too_large() const {
  return !(influence_bytes() <= std::max(kOpenSideMemoryShare * solver_bytes, kOpenSideFreeBytes));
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
                                    bool refused, OpenSideAhead ahead) {
  if (refused) return {OpenSideWay::two_passes, OpenSideWhy::singular};
  const long at = open_side_pay_off(costs);
  if (built)
    return {OpenSideWay::fixed_point, costs.small() ? OpenSideWhy::small : OpenSideWhy::paid};
  if (at < 0) {
    return {OpenSideWay::two_passes,
            costs.too_large() ? OpenSideWhy::memory : OpenSideWhy::products};
  }
  if (steps >= at) return {OpenSideWay::build, OpenSideWhy::paid};
  if (costs.small() && (ahead.steps < 0 || ahead.small_at_once))
    return {OpenSideWay::build, OpenSideWhy::small};
  if (ahead.steps >= 0 && steps + ahead.steps >= at)
    return {OpenSideWay::build, OpenSideWhy::ahead};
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

OpenSideInfluences::Tally& OpenSideInfluences::add(const OpenSideInfluence& key,
                                                   const OpenSideCosts& costs) {
  // The keys counted are a run's few step sizes (a start, a change of dt and back): the
  // oldest are dropped beyond eight, which a run returning to one starts counting again.
  if (tallies_.size() >= 8) tallies_.erase(tallies_.begin());
  tallies_.push_back({key_of(key), costs, 0, false, Said::none, OpenSideWay::two_passes});
  return tallies_.back();
}

OpenSideChoice OpenSideInfluences::counted(Tally& t, bool count, OpenSideAhead ahead) {
  const OpenSideChoice c =
      choose_open_side_way(t.costs, t.steps, find(t.key) != nullptr, t.refused, ahead);
  if (count) ++t.steps;
  t.last = c.way;
  return c;
}

const OpenSideInfluence& OpenSideInfluences::keep(OpenSideInfluence&& x) {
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

const OpenSideCosts* OpenSideInfluences::costs(const OpenSideInfluence& key) const {
  const Tally* t = tally(key);
  return t ? &t->costs : nullptr;
}

void OpenSideInfluences::clear() {
  kept_.clear();
  tallies_.clear();
  reported_ = false;
}

void OpenSideInfluences::say(const OpenSideInfluence& key, const std::string& who) {
  Tally* t = tally(key);
  // The owner's first key is said, and said again when it has waited and builds; a later
  // key only where its I - W fails.
  if (!t || t->said == Said::final || (t->said == Said::none && reported_ && !t->refused)) return;
  // A side not built waits for the steps counted, whatever the command's length; one whose
  // build was chosen (made after the note, or kept by the owner's modes) takes the fixed
  // point.
  OpenSideChoice c =
      choose_open_side_way(t->costs, t->steps, find(key) != nullptr, t->refused, {0, false});
  if (t->last == OpenSideWay::build && !t->refused) c = {OpenSideWay::build, OpenSideWhy::ahead};
  // A small side takes the way its command's length asks for: nothing to say.
  if (t->costs.small() && c.why != OpenSideWhy::singular) return;
  if (t->said == Said::waiting && c.why == OpenSideWhy::waiting) return;
  t->said = c.why == OpenSideWhy::waiting ? Said::waiting : Said::final;
  reported_ = true;
  char mib[40];
  std::snprintf(mib, sizeof mib, "%.1f MiB", t->costs.influence_bytes() / (1024.0 * 1024.0));
  const std::string head =
      std::string("  Open sides (") + who + "): " + std::to_string(t->costs.nq) + " unknowns, ";
  if (c.way != OpenSideWay::two_passes) {
    notes_ += head + "fixed point with an influence of " + mib + ".\n";
    return;
  }
  std::string why;
  switch (c.why) {
    case OpenSideWhy::memory:
      why = std::string("(an influence of ") + mib +
            " would pass the share of the solver's storage allowed)";
      break;
    case OpenSideWhy::products:
      why = "(the products with an influence would cost more than a pass)";
      break;
    case OpenSideWhy::singular:
      why = "(I - W is singular or ill-conditioned)";
      break;
    default:
      why = "for the first " + std::to_string(open_side_pay_off(t->costs)) +
            " steps at this step size, then the fixed point (at once in a command whose steps "
            "reach as many)";
      break;
  }
  notes_ += head + "two passes " + why + ".\n";
}

}  // namespace dorun
