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
// command that steps says how many steps it takes (`step N`, an analysis's integrations:
// StepsAhead), and where the steps counted and those it is still to take reach the
// pay-off, the build is made at once: the steps ahead pay for it, so that the build at the
// start is the better way, and a series of short commands keeps the bound. Where no
// command says so (a step driver called alone), and in a stability analysis, a side whose
// build costs at most kOpenSideBuildAhead passes is built at its first step (what that can
// cost is bounded by it). An analysis counts its integration's steps alone, as a run
// stepping its vector from a fresh start over as many steps does: a wider side builds
// where they pay for it, so that the operator its vectors are images of is that run's.
// None whose products cost a pass or more, or whose storage passes a fixed share of the
// solver's own, is ever built. What is counted is fixed by the mesh, the factors and the
// commands (no clock), so a run's choices, and figures, repeat on any thread count.
//
// [1] A. R. Karlin, M. S. Manasse, L. Rudolph, D. D. Sleator, Competitive snoopy caching,
//     Algorithmica 3 (1988) 79-119.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "numerics/open_side_influence.hpp"

namespace dorun {

/// A side whose build costs at most this many passes (a small side) is built at its first
/// step where no command says the steps ahead, and is not said in the run's notes.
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
  /// The products' cost per step, in passes.
  double product_passes() const { return kOpenSideProductWeight * influence_bytes() / pass_bytes; }
  /// Whether the build costs at most kOpenSideBuildAhead passes.
  bool small() const { return double(nq) + 1.0 <= kOpenSideBuildAhead; }
};

/// How a step at the run's order takes its open sides.
enum class OpenSideWay {
  fixed_point,  ///< one pass, then the fixed point with the kept influence
  build,        ///< the influence made now, then as fixed_point
  two_passes    ///< the pass repeated with q from the first's new level
};

/// Why.
enum class OpenSideWhy {
  small,     ///< the build costs at most kOpenSideBuildAhead passes (no steps ahead said)
  paid,      ///< the two passes made so far would have paid for it
  ahead,     ///< the steps made so far and the command's steps ahead pay for it
  waiting,   ///< two passes until they would have paid for it
  memory,    ///< the influence would take more storage than OpenSideCosts::too_large allows
  products,  ///< its products would cost a pass or more
  singular   ///< I - W is singular or ill-conditioned
};

struct OpenSideChoice {
  OpenSideWay way = OpenSideWay::two_passes;
  OpenSideWhy why = OpenSideWhy::waiting;
};

/// The steps ahead a choice weighs: those the running command takes at the key from this
/// one on, this one included (< 0: not known), and whether a small side builds at once
/// whatever their count (where they are not known, and in a stability analysis, whose
/// integrations then apply the fixed point's operator as they always did).
struct OpenSideAhead {
  long steps = -1;
  bool small_at_once = true;
};

/// The rule alone: the way of a step at a key with `steps` steps before it at that key,
/// `built` whether its influence is kept, `refused` whether its I - W failed.
OpenSideChoice choose_open_side_way(const OpenSideCosts& costs, long steps, bool built,
                                    bool refused, OpenSideAhead ahead = {});

/// The steps at one key whose two passes would pay for the build, ceil(B / (1 - P)) (-1:
/// none do).
long open_side_pay_off(const OpenSideCosts& costs);

/// The steps at one key a side waits for before it builds where no steps ahead are known
/// (0: at once; -1: never).
long open_side_build_step(const OpenSideCosts& costs);

/// An owner's kept influences (the last `keep` made, the oldest dropped first) and its steps
/// counted per key. Its storage is its own: a step that fails keeps what it made and
/// counted (an influence is the answer of the step's operators for its key alone, and the
/// count that of the passes paid).
class OpenSideInfluences {
 public:
  // Not explicit when defaulted: the owners' structs are made afresh as `T{}`.
  OpenSideInfluences() = default;
  explicit OpenSideInfluences(std::size_t keep) : keep_(keep) {}

  /// The kept influence made for `key`, or null.
  const OpenSideInfluence* find(const OpenSideInfluence& key) const;
  /// The way of a step at `key`, `ahead` the steps the command takes from it on (as
  /// choose_open_side_way); `costs` is called at a key's first step only. Where `count`, the
  /// step is counted at the key.
  template <class Costs>
  OpenSideChoice choose(const OpenSideInfluence& key, Costs&& costs, bool count,
                        OpenSideAhead ahead = {}) {
    Tally* t = tally(key);
    return counted(t ? *t : add(key, costs()), count, ahead);
  }
  /// Keeps a made influence (moved in), dropping the oldest beyond `keep`.
  const OpenSideInfluence& keep(OpenSideInfluence&& x);
  /// `key`'s I - W failed: its steps take two passes.
  void refuse(const OpenSideInfluence& key);
  /// The costs of `key` as counted at its first step (null before it).
  const OpenSideCosts* costs(const OpenSideInfluence& key) const;
  void clear();
  std::span<const OpenSideInfluence> kept() const { return kept_; }
  /// Notes the way `key` took for the run's report, where it is the owner's first key
  /// chosen and waits, builds or is refused (again when it has waited and builds), or one
  /// whose I - W failed (a small side is said only then: it takes the way a command's length
  /// asks for, and a short command's two passes cost less than a build), `who` naming the
  /// field ("base flow", "field 1"):
  ///   "  Open sides (<who>): <nq> unknowns, fixed point with an influence of <MiB> MiB."
  ///   "  Open sides (<who>): <nq> unknowns, two passes <why>."
  /// A step notes it after its choice, so that a build is said as the fixed point.
  void say(const OpenSideInfluence& key, const std::string& who);
  /// The notes since the last call, which the command that stepped prints once its own
  /// output is done (write_open_side_notes, in the fields' order, whichever thread stepped
  /// them).
  std::string take_notes() { return std::exchange(notes_, std::string()); }

 private:
  enum class Said { none, waiting, final };
  struct Tally {
    OpenSideInfluence key;  ///< its key fields only
    OpenSideCosts costs;
    long steps = 0;
    bool refused = false;
    Said said = Said::none;
    OpenSideWay last = OpenSideWay::two_passes;  ///< the way the latest step chose
  };
  Tally* tally(const OpenSideInfluence& key);
  Tally& add(const OpenSideInfluence& key, const OpenSideCosts& costs);
  OpenSideChoice counted(Tally& t, bool count, OpenSideAhead ahead);
  const Tally* tally(const OpenSideInfluence& key) const;
  std::size_t keep_ = 2;
  std::vector<OpenSideInfluence> kept_;
  std::vector<Tally> tallies_;
  bool reported_ = false;
  std::string notes_;
};

/// The ways the whole steps of one integration took (two passes or not), from its first
/// step, for the transposed integration that answers it to take each step's own: a side
/// that waits builds its influence in the middle of an integration, whose steps before the
/// build took the two passes and after it the fixed point. The changes of way are held,
/// not the steps (a run of any length holds a few).
class OpenSideWays {
 public:
  /// The integration starts: its steps so far are forgotten.
  void start() {
    changes_.clear();
    steps_ = 0;
  }
  /// The integration's next step took the two passes, or not.
  void add(bool two_passes) {
    if (changes_.empty() || changes_.back().second != two_passes)
      changes_.emplace_back(steps_, two_passes);
    ++steps_;
  }
  /// Whether step n (0 the first) took the two passes; none where the integration has not
  /// taken n + 1 steps.
  std::optional<bool> two_passes(long n) const {
    if (n < 0 || n >= steps_) return std::nullopt;
    bool way = false;
    for (const auto& [from, w] : changes_) {
      if (from > n) break;
      way = w;
    }
    return way;
  }

 private:
  std::vector<std::pair<long, bool>> changes_;  ///< the first step of each way, and the way
  long steps_ = 0;
};

/// The key fields of an influence (its arrays left empty).
OpenSideInfluence open_side_key(int order, double dt, double rkv, std::uint64_t generation,
                                double wavenumber = 0.0, int part = 0);

}  // namespace dorun
