// SPDX-License-Identifier: GPL-2.0-or-later
// The open sides' influences a run keeps (numerics/open_side_influence.hpp), and the choice
// each step at the run's order makes between their fixed point, one pass and the products
// with W, and two passes, the second with q from the first's new level, as the steps below
// the run's order take. One unit for the base flow, the perturbation fields and the
// SE/Fourier modes, each of which hands it its key and its costs.
//
// An influence is a bet: its build costs nq + 1 passes (nq the side's unknowns) and its
// storage 8 nq (nq + nl) bytes (nl the unknowns of the elements with open sides), and each
// later step at its key saves a pass less the products' cost P (in passes). The choice
// follows the ski-rental rule of online algorithms [1]: two passes until the passes they
// added at the key would have paid for the build, B / (1 - P) steps, then the build, so
// that no run of any length costs more than about twice the extra of the better way. The
// steps are counted at the key from `init` on, and only whole steps that completed: the way
// a step takes, which changes the answer by the step's truncation error, follows from the
// run alone, never from how its steps were grouped into commands, loops or macros, nor
// from a Ctrl-C, and a restart carries the count (OpenSideStepCount) so that a resumed run
// takes the ways the continued one would. A side whose build costs at most
// kOpenSideBuildAhead passes is built at its first step (what that can cost is bounded by
// it). A stability analysis weighs its integrations' length too (OpenSideAhead), a setting
// of its own: a wider side builds at once where its first integration pays for it, as a
// run stepping its vector from a fresh start over as many steps does, so that the operator
// its vectors are images of is that run's. None whose products cost a pass or more, or
// whose storage passes a fixed share of the solver's own, is ever built. What is counted is
// fixed by the mesh, the factors and the steps (no clock), so a run's choices, and
// figures, repeat on any thread count.
//
// [1] A. R. Karlin, M. S. Manasse, L. Rudolph, D. D. Sleator, Competitive snoopy caching,
//     Algorithmica 3 (1988) 79-119.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "numerics/open_side_influence.hpp"

namespace dorun {

/// A side whose build costs at most this many passes (a small side) is built at its first
/// step, and is not said in the run's notes.
inline constexpr double kOpenSideBuildAhead = 64.0;
/// What a byte of W the products read costs against a byte a pass reads: W streams from
/// memory once a step, while a pass's factors and blocks, read by several solves of a step,
/// are mostly in cache (the 4 x 4 open face of a box at 5 nodes, an estimate of 0.55 passes,
/// measured 1 to 2.2 passes on one thread).
inline constexpr double kOpenSideProductWeight = 3.0;
/// The influence's storage may be at most this share of the solver's factors and blocks,
/// or kOpenSideFreeBytes where that is more. The factors and blocks were a fifth to a half of
/// a run's peak (with the levels, the work and the program itself) on the 3D boxes, the
/// pipe, the 2D outlet and the SE/Fourier box measured, so that the influence adds at most
/// about a quarter to it; small runs, whose factors are smaller than the program, keep
/// their fixed point.
inline constexpr double kOpenSideMemoryShare = 0.5;
inline constexpr double kOpenSideFreeBytes = 4.0 * 1024.0 * 1024.0;
/// The storage a side whose two passes are unstable may take for its influence: this
/// multiple of the solver's factors and blocks, or kOpenSideStableFreeBytes where that is
/// more. The fixed point is then the only stable way, worth the run's peak rising so; a
/// side whose influence would take more finds it by passes at each step.
inline constexpr double kOpenSideStableMemoryShare = 4.0;
inline constexpr double kOpenSideStableFreeBytes = 512.0 * 1024.0 * 1024.0;

/// What the choice counts of one open side (of one field kind, one key).
struct OpenSideCosts {
  std::size_t nq = 0;         ///< the side's unknowns (entries of q)
  std::size_t nlocal = 0;     ///< the unknowns of the elements with open sides, all levels
  double pass_bytes = 0.0;    ///< what one pass reads and writes (factors, element blocks)
  double solver_bytes = 0.0;  ///< the factors' and element blocks' storage the pass uses
  int copies = 1;             ///< influences of the side a pass makes (a field's component sets)
  /// The influences' storage, which their products read once per step.
  double influence_bytes() const { return 8.0 * copies * double(nq) * double(nq + nlocal); }
  /// Whether that storage is more than the share allowed.
  bool too_large() const;
  /// Whether it is more than a side whose two passes are unstable may take.
  bool too_large_for_stability() const;
  /// The products' cost per step, in passes.
  double product_passes() const { return kOpenSideProductWeight * influence_bytes() / pass_bytes; }
  /// Whether the build costs at most kOpenSideBuildAhead passes.
  bool small() const { return double(nq) + 1.0 <= kOpenSideBuildAhead; }
};

/// How a step at the run's order takes its open sides.
enum class OpenSideWay {
  fixed_point,  ///< one pass, then the fixed point with the kept influence
  build,        ///< the influence made now, then as fixed_point
  two_passes,   ///< the pass repeated with q from the first's new level
  passes        ///< the fixed point found by passes (numerics/open_side_passes.hpp)
};

/// Why.
enum class OpenSideWhy {
  small,     ///< the build costs at most kOpenSideBuildAhead passes
  paid,      ///< the two passes made so far would have paid for it
  ahead,     ///< the steps made so far and an analysis's steps ahead pay for it
  waiting,   ///< two passes until they would have paid for it
  memory,    ///< the influence would take more storage than OpenSideCosts::too_large allows
  products,  ///< its products would cost a pass or more
  singular,  ///< I - W is singular or ill-conditioned
  unstable   ///< its two passes were found unstable (OpenSideTwoPassWatch)
};

struct OpenSideChoice {
  OpenSideWay way = OpenSideWay::two_passes;
  OpenSideWhy why = OpenSideWhy::waiting;
};

/// The steps ahead a stability analysis weighs: those its integration takes at the key
/// from this one on, this one included (< 0: none said, as in every step command).
struct OpenSideAhead {
  long steps = -1;
};

/// The rule alone: the way of a step at a key with `steps` steps before it at that key,
/// `built` whether its influence is kept, `refused` whether its I - W failed, `unstable`
/// whether its two passes were found unstable.
OpenSideChoice choose_open_side_way(const OpenSideCosts& costs, long steps, bool built,
                                    bool refused, OpenSideAhead ahead = {}, bool unstable = false);

/// The steps at one key whose two passes would pay for the build, ceil(B / (1 - P)) (-1:
/// none do).
long open_side_pay_off(const OpenSideCosts& costs);

/// The steps at one key a side waits for before it builds (0: at once; -1: never).
long open_side_build_step(const OpenSideCosts& costs);

/// The growth per step of the estimate's error that two passes leave at an eigenvalue
/// lambda of W, at step order `order` whose second pass takes `share` of the first pass's
/// level and the rest of the estimate (open_side_second_pass_share): the largest root in
/// size of z^o = f (c_1 z^(o-1) + ... + c_o), f = lambda (1 - share + share lambda), c the
/// estimate's extrapolation (1; 2, -1; 3, -3, 1). Two passes are stable where it is below 1:
/// |lambda| < 1 at orders 1 and 2, -1.34 < lambda < 0.63 at order 3.
double open_side_two_pass_growth(int order, double share, double lambda);

/// What a step of two passes shows of W along the estimate's error d = q1 - qa at the side
/// (qa the q of the estimate, q1 and q2 those of the first and the second pass's levels):
/// its size, and lambda = <q2 - q1, d> / (share <d, d>), q2 - q1 being W share d.
struct OpenSideTwoPassSign {
  double d = 0.0;       ///< |d|
  double lambda = 0.0;  ///< W along d
};
template <class T>
OpenSideTwoPassSign open_side_two_pass_sign(double share, std::span<const T> qa,
                                            std::span<const T> q1, std::span<const T> q2) {
  double dd = 0.0, wd = 0.0;
  for (std::size_t i = 0; i < qa.size(); ++i) {
    const T d = q1[i] - qa[i], w = q2[i] - q1[i];
    if constexpr (std::is_same_v<T, double>) {
      dd += d * d;
      wd += w * d;
    } else {
      dd += std::norm(d);
      wd += (w * std::conj(d)).real();
    }
  }
  return {std::sqrt(dd), dd > 0.0 ? wd / (share * dd) : 0.0};
}

/// The sign of a side whose parts (component sets, modes) each showed theirs: their errors'
/// sizes and W along them summed, in the order added.
class OpenSideTwoPassSum {
 public:
  void add(const OpenSideTwoPassSign& s) {
    dd_ += s.d * s.d;
    wd_ += s.lambda * s.d * s.d;
  }
  /// Whether any part's error is not zero.
  bool any() const { return dd_ > 0.0; }
  OpenSideTwoPassSign sign() const { return {std::sqrt(dd_), wd_ / dd_}; }

 private:
  double dd_ = 0.0, wd_ = 0.0;
};

/// A side's two passes are taken as unstable after this many steps in a row at which W
/// along the estimate's error agrees with the step before's to kOpenSideLambdaAgrees, the
/// error grows by kOpenSideUnstableRate a step (or W says the passes' recursion grows it),
/// and over which it has grown kOpenSideUnstableGrowth times. The error of an instability
/// of the step grows so, by a factor a step that no smaller step removes; round-off's does
/// not (its W changes from step to step), nor does a flow's own growth, e^(sigma dt) a step
/// at a growth rate sigma of the flow. Two passes at the third order on the outlet of
/// bench/cases/outlet (40 elements, 10 nodes, rkv 100, dt 0.02) grew it by 1.055 a step at
/// W -0.325, which their recursion alone (W's share at the side) keeps stable: the step's
/// interior carries the rest.
inline constexpr int kOpenSideUnstableSteps = 10;
inline constexpr double kOpenSideLambdaAgrees = 0.05;
inline constexpr double kOpenSideUnstableRate = 1.02;
inline constexpr double kOpenSideUnstableGrowth = 10.0;

/// What the steps of two passes at a key have found of their stability.
struct OpenSideTwoPassWatch {
  bool unstable = false;  ///< two passes are unstable there: the fixed point is taken
  int growing = 0;        ///< steps in a row of one lambda that grows the error
  double d = 0.0;         ///< |d| at the start of that run
  double last = 0.0;      ///< the latest step's |d|
  double lambda = 0.0;    ///< and its lambda
  /// Takes a step's sign; true where it makes the side unstable.
  bool take(int order, double share, const OpenSideTwoPassSign& s);
};

/// What a restart records of an owner's open sides, so that the resumed run takes the ways
/// the continued one would: the steps counted at the key of its latest step (its order,
/// time step and viscosity; the numbering and a field's wavenumber are the run's own), and
/// what its two passes found there.
struct OpenSideStepCount {
  int order = 0;
  double dt = 0.0, rkv = 0.0;
  long steps = 0;
  OpenSideTwoPassWatch watch;
};

/// What the passes of an influence's build overwrite and must leave as they found (an
/// owner's inputs, its new level, its pressure): spans of the owner's storage, copied before
/// the passes and put back after, however they end. The copies' storage is reused.
template <class T>
class OpenSideHeld {
 public:
  void clear() { spans_.clear(); }
  void add(std::span<T> x) { spans_.push_back(x); }
  void keep() {
    copies_.resize(spans_.size());
    for (std::size_t i = 0; i < spans_.size(); ++i)
      copies_[i].assign(spans_[i].begin(), spans_[i].end());
  }
  void put_back() const {
    for (std::size_t i = 0; i < spans_.size(); ++i)
      std::copy(copies_[i].begin(), copies_[i].end(), spans_[i].begin());
  }

 private:
  std::vector<std::span<T>> spans_;
  std::vector<std::vector<T>> copies_;
};

/// An owner's kept influences (the last `keep` made, the oldest dropped first) and its steps
/// counted per key. Its storage is its own: a step that fails keeps what it made (an
/// influence is the answer of the step's operators for its key alone), and its counts go
/// back to those before it (save_counts, restore_counts).
class OpenSideInfluences {
 public:
  // Not explicit when defaulted: the owners' structs are made afresh as `T{}`.
  OpenSideInfluences() = default;
  explicit OpenSideInfluences(std::size_t keep) : keep_(keep) {}
  /// `by_passes`: whether the owner's steps can find the fixed point by passes, for a side
  /// whose two passes were found unstable and whose influence would take more than a run
  /// gives it (numerics/open_side_passes.hpp); where not, such a side keeps the two passes
  /// and the run is told to take a smaller step.
  OpenSideInfluences(std::size_t keep, bool by_passes) : keep_(keep), by_passes_(by_passes) {}

  /// The kept influence made for `key`, or null.
  const OpenSideInfluence* find(const OpenSideInfluence& key) const;
  /// The way of a step at `key`, `ahead` an analysis's steps from it on (as
  /// choose_open_side_way); `costs` is called at a key's first step only. Where `count`, the
  /// step is counted at the key.
  template <class Costs>
  OpenSideChoice choose(const OpenSideInfluence& key, Costs&& costs, bool count,
                        OpenSideAhead ahead = {}) {
    Tally* t = tally(key);
    return counted(t ? *t : add(key, costs()), count, ahead);
  }
  /// Keeps a made influence (moved in), dropping the oldest beyond `keep` (an owner made to
  /// keep none, whose parts keep their own, throws std::logic_error).
  const OpenSideInfluence& keep(OpenSideInfluence&& x);
  /// Builds the influences `made` (their keys set; the parts of one pass, a perturbation's
  /// component sets) by `make`, the owner's passes (false where some part's I - W failed),
  /// with `held` put back after as it was, whatever the passes left or threw. Where they
  /// succeed the influences are kept (find serves them) and true is returned; where they
  /// fail the first's key is refused when `refusals` (the SE/Fourier modes, which build side
  /// by side, hand theirs to the one owner that chooses their way).
  template <class T, class Make>
  bool build(std::span<OpenSideInfluence> made, OpenSideHeld<T>& held, Make&& make,
             bool refusals = true) {
    held.keep();
    bool ok = false;
    try {
      ok = make();
    } catch (...) {
      held.put_back();
      throw;
    }
    held.put_back();
    if (!ok) {
      if (refusals && !made.empty()) refuse(made[0]);
      return false;
    }
    for (OpenSideInfluence& x : made) keep(std::move(x));
    return true;
  }
  /// `key`'s I - W failed: its steps take two passes.
  void refuse(const OpenSideInfluence& key);
  /// Whether it did.
  bool refused(const OpenSideInfluence& key) const;
  /// Drops the influence kept for `key`, of no more use.
  void forget(const OpenSideInfluence& key);
  /// The costs of `key` as counted at its first step (null before it).
  const OpenSideCosts* costs(const OpenSideInfluence& key) const;
  void clear();
  std::span<const OpenSideInfluence> kept() const { return kept_; }

  /// The steps counted, and a count loaded and not yet taken up: what a step that fails
  /// puts back (save_counts before it, restore_counts after), so that a step that did not
  /// complete is not counted. Its storage is reused from call to call.
  struct Counted {
    OpenSideInfluence key;
    long steps = 0;
    OpenSideTwoPassWatch watch;
  };
  struct Counts {
    std::vector<Counted> steps;
    std::optional<OpenSideStepCount> seed;
    OpenSideInfluence latest;
  };
  void save_counts(Counts& c) const;
  void restore_counts(const Counts& c);
  /// A loaded run's count: the counts so far are forgotten, and the first key counted
  /// starts from it where it is of its order, time step and viscosity (from 0 otherwise, and
  /// where there is none).
  void seed(const std::optional<OpenSideStepCount>& c);
  /// The count a restart records: that at the key of the latest step, or a loaded count not
  /// yet taken up; none before a step at the run's order.
  std::optional<OpenSideStepCount> step_count() const;
  /// A step of two passes at `key` (at the run's order) showed `sign`: where it makes the
  /// side unstable, the key's later steps take the fixed point, and the run is told.
  void watch(const OpenSideInfluence& key, int order, double share,
             const OpenSideTwoPassSign& sign);
  /// A loaded count not yet taken up, which `init`, making the owner afresh, hands on.
  const std::optional<OpenSideStepCount>& pending_seed() const { return seed_; }
  /// Notes the way `key` took for the run's report, where it is the owner's first key
  /// chosen and waits, builds or is refused (again when it has waited and builds), one whose
  /// I - W failed (a small side is said only then: it takes the fixed point from its first
  /// step), or one whose two passes were found unstable, `who` naming the field ("base
  /// flow", "field 1"):
  ///   "  Open sides (<who>): <nq> unknowns, fixed point with an influence of <MiB> MiB."
  ///   "  Open sides (<who>): <nq> unknowns, two passes <why>."
  /// A step notes it after its choice, so that a build is said as the fixed point.
  void say(const OpenSideInfluence& key, const std::string& who);
  /// The notes since the last call, which the command that stepped prints once its own
  /// output is done (write_open_side_notes, in the fields' order, whichever thread stepped
  /// them).
  std::string take_notes() { return std::exchange(notes_, std::string()); }

 private:
  enum class Said { none, waiting, final, unstable };
  struct Tally {
    OpenSideInfluence key;  ///< its key fields only
    OpenSideCosts costs;
    long steps = 0;
    bool refused = false;
    Said said = Said::none;
    OpenSideWay last = OpenSideWay::two_passes;  ///< the way the latest step chose
    OpenSideTwoPassWatch watch;
  };
  Tally* tally(const OpenSideInfluence& key);
  Tally& add(const OpenSideInfluence& key, const OpenSideCosts& costs);
  OpenSideChoice counted(Tally& t, bool count, OpenSideAhead ahead);
  const Tally* tally(const OpenSideInfluence& key) const;
  std::size_t keep_ = 2;
  std::vector<OpenSideInfluence> kept_;
  std::vector<Tally> tallies_;
  OpenSideInfluence latest_;  // the latest step's key (order 0: none yet)
  std::optional<OpenSideStepCount> seed_;
  bool reported_ = false;
  bool by_passes_ = false;
  std::string notes_;
};

/// The ways the whole steps of one integration took (the fixed point through an
/// influence, two passes, or the fixed point by passes), from its first step, for the
/// transposed integration that answers it to take each step's own: a side that waits
/// builds its influence in the middle of an integration, whose steps before the build took
/// the two passes and after it the fixed point, and one whose two passes are found unstable
/// changes its way there. The changes of way are held, not the steps (a run of any length
/// holds a few).
class OpenSideWays {
 public:
  /// The integration starts: its steps so far are forgotten.
  void start() {
    changes_.clear();
    steps_ = 0;
  }
  /// The integration's next step took `way` (a build's step is held as the fixed point it
  /// leads to).
  void add(OpenSideWay way) {
    if (changes_.empty() || changes_.back().second != way) changes_.emplace_back(steps_, way);
    ++steps_;
  }
  /// The way step n (0 the first) took; none where the integration has not taken n + 1
  /// steps.
  std::optional<OpenSideWay> way(long n) const {
    if (n < 0 || n >= steps_) return std::nullopt;
    OpenSideWay way = OpenSideWay::fixed_point;
    for (const auto& [from, w] : changes_) {
      if (from > n) break;
      way = w;
    }
    return way;
  }

 private:
  std::vector<std::pair<long, OpenSideWay>> changes_;  ///< the first step of each way, and it
  long steps_ = 0;
};

/// The key fields of an influence (its arrays left empty).
OpenSideInfluence open_side_key(int order, double dt, double rkv, std::uint64_t generation,
                                double wavenumber = 0.0, int part = 0);

}  // namespace dorun
