// SPDX-License-Identifier: GPL-2.0-or-later
// The first step of a third-order run from a single level. The stiffly stable scheme of
// order J [1] needs the J newest levels of a field's history; a field started from one level
// (timeint/level_history.hpp) takes its first steps at orders 1 and 2, and the first
// step's local error, of order dt^2, stays in the solution: such a run converges at second
// order. So the first step of a field that holds one level is the Richardson
// extrapolation (the classical one, applied here to the first step) of that step at
// order 1 and of two half steps at order 1,
//     u1 = 2 u1(two half steps) - u1(one step),
// whose error is of order dt^3; the second step, of order 2 from levels of that accuracy,
// has a local error of order dt^3 too, and the run converges at third order from there.
// Each half step is a step of the scheme in its own right: boundary values and forcing at
// its own time, the pressure condition's terms from its own levels, and its Helmholtz
// problems solved on the operators built for the whole step with the shifted iteration
// (numerics/shifted_solve.hpp, timeint/ti_coeffs.hpp). The combination is linear in the
// fields, the same at every start: an operator integrated from a new start vector stays
// the same linear map. A base flow or scalar that holds a history (loaded, rebuilt from a
// reconstruction, frozen) takes no half steps: it gives its values at their times from the
// polynomial through its newest levels; perturbation fields that hold one keep their whole
// step.
//
// Where velocity values on the boundary change in time, the base flow's steps of lower
// order than the run's (the whole and half steps at order 1, then the second step at
// order 2) are each taken in passes until the new level stays put. Each pass starts from
// the last one's level, its estimate for the explicit terms and the pressure condition's
// viscous term, so the pressure condition is taken at the new time, with the step's
// boundary values and implicit viscous term. The passes converge to the step whose
// velocity is free of divergence. A single pass would take the viscous term at the old
// time and leave at the Dirichlet boundaries a pressure layer of order dt that the
// combination does not cancel. Where the boundary values are fixed no such layer forms, and
// one pass is the step. The first step at the run's order is the scheme's own; the start
// costs at most kStartPassesMax passes for each of its four steps, once. Passes that end
// without settling (their change grew, or the last was taken) keep the level of the pass
// of least change, and a note says so.
//
// Even so, those lower-order steps leave an O(dt^2) velocity layer at the inflow, whose
// pressure converges at first order, and the first full-order step from them starts the
// scheme's boundary transient again. So where boundary values change in time a
// third-order start builds the two levels before the start level u0 instead: it takes
// kHistoryWindow steps from u0, fits a cubic Q to their levels by least squares, and adds
// Q(-1) - Q(0) and Q(-2) - Q(0) to u0 (boundary values at those times). The steps are
// taken again from that history and refitted until it settles (its change at most
// kHistoryTol of its change over a step); the first step is then the scheme's own. The fit
// is exact to O(dt^4) for smooth levels, and the scheme's short transient in the window
// averages out of it. A history that does not settle within kHistoryTrajectoriesMax
// trajectories (steps that grow) is dropped with a note, and the lower-order start above
// is taken.
//
// These helpers move the level blocks of any field type (arrays of four blocks, oldest
// first) and combine the newest levels. The start is this program's own construction on
// the scheme of [1].
//
// References:
// [1] Karniadakis, G. E., Israeli, M. and Orszag, S. A. 1991 High-order splitting methods
//     for the incompressible Navier-Stokes equations. J. Comput. Phys. 97, 414-443.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <functional>
#include <ostream>
#include <span>
#include <vector>

#include "core/fatal.hpp"
#include "core/run_state.hpp"
#include "timeint/level_history.hpp"

namespace dorun {

/// The passes of a start's step below the run's order end when the new level's average
/// change over a pass is at most kStartPassTol of its average size, when it stops
/// falling, or after kStartPassesMax passes.
inline constexpr double kStartPassTol = 1e-9;
inline constexpr int kStartPassesMax = 40;

/// The history built for a third-order start where boundary values change in time: the
/// steps of one trajectory, and when the history has settled.
inline constexpr int kHistoryWindow = 8;
inline constexpr double kHistoryTol = 1e-5;
inline constexpr int kHistoryTrajectoriesMax = 12;

/// The weights w[k][n - 1] of the history's changes, Q(-(k + 1)) - Q(0) = sum over n of
/// w[k][n - 1] u_n, where Q is the cubic fitted by least squares to the levels u_n of steps
/// n = 1 ... kHistoryWindow from the start.
inline std::array<std::array<double, kHistoryWindow>, 2> history_weights() {
  constexpr int nb = 4;  // 1, n, n^2, n^3
  const auto power = [](double x, int i) {
    double p = 1.0;
    for (int j = 0; j < i; ++j) p *= x;
    return p;
  };
  // The normal equations' matrix, inverted by Gauss-Jordan elimination (it is positive
  // definite: no pivoting is needed).
  double g[nb][nb] = {}, inv[nb][nb] = {};
  for (int i = 0; i < nb; ++i) {
    inv[i][i] = 1.0;
    for (int j = 0; j < nb; ++j)
      for (int n = 1; n <= kHistoryWindow; ++n) g[i][j] += power(n, i + j);
  }
  for (int c = 0; c < nb; ++c) {
    const double pivot = g[c][c];
    for (int j = 0; j < nb; ++j) {
      g[c][j] /= pivot;
      inv[c][j] /= pivot;
    }
    for (int r = 0; r < nb; ++r) {
      if (r == c) continue;
      const double m = g[r][c];
      for (int j = 0; j < nb; ++j) {
        g[r][j] -= m * g[c][j];
        inv[r][j] -= m * inv[c][j];
      }
    }
  }
  std::array<std::array<double, kHistoryWindow>, 2> w{};
  for (int k = 0; k < 2; ++k)
    for (int n = 1; n <= kHistoryWindow; ++n)
      for (int i = 1; i < nb; ++i)
        for (int j = 0; j < nb; ++j)
          w[std::size_t(k)][std::size_t(n - 1)] += power(-(k + 1), i) * inv[i][j] * power(n, j);
  return w;
}

/// The history's levels one and two steps before the start level u0: out = u0 + d outside
/// the Dirichlet range [lo, hi), u0 within it (the boundary's values at the level's time are
/// imposed after).
template <class T>
void history_level(std::span<T> out, std::span<const T> u0, std::span<const T> d, std::size_t lo,
                   std::size_t hi) {
  for (std::size_t j = 0; j < u0.size(); ++j) out[j] = j >= lo && j < hi ? u0[j] : u0[j] + d[j];
}

/// Adds to `change` the distance of a field's history (d1, d2) from the best one and to
/// `size` its change over one step (the measure of kHistoryTol).
template <class T>
void add_history_change(std::span<const T> d1, std::span<const T> d2, std::span<const T> best1,
                        std::span<const T> best2, double& change, double& size) {
  for (std::size_t j = 0; j < d1.size(); ++j) {
    change += std::abs(d1[j] - best1[j]) + std::abs(d2[j] - best2[j]);
    size += std::abs(d1[j]);
  }
}

/// How the trajectories of a history ended: settled, the trajectories run, the last
/// change relative to the change over a step, and whether a function could not be
/// evaluated at one of their steps.
struct HistoryOutcome {
  bool settled = false;
  int runs = 1;
  double change = HUGE_VAL;
  bool unusable = false;
};

/// The trajectories of a history start: trajectory(true) from the start level (its first
/// step the Richardson start), then, until the history settles, stops settling or
/// kHistoryTrajectoriesMax have run, set_history() from the best fit and
/// trajectory(false); change() is the last trajectory's distance from the best fit, and
/// keep() makes the last fit the best. On return with `settled` the last fit is the best.
template <class Trajectory, class SetHistory, class Change, class Keep>
HistoryOutcome settle_history(Trajectory&& trajectory, SetHistory&& set_history, Change&& change,
                              Keep&& keep) {
  HistoryOutcome o;
  double last = HUGE_VAL;
  try {
    trajectory(true);
    keep();
    while (o.runs < kHistoryTrajectoriesMax) {
      set_history();
      trajectory(false);
      ++o.runs;
      o.change = change();
      o.settled = o.change <= kHistoryTol;
      if (o.settled || !(o.change < last)) break;
      last = o.change;
      keep();
    }
  } catch (const UnusableValue&) {
    // A function that cannot be evaluated at a later step's time stops that step, not
    // the start.
    o.unusable = true;
  }
  if (o.settled) keep();
  return o;
}

/// x = 2 x - whole at every entry outside the Dirichlet range [lo, hi), where the whole
/// step's values stand (the boundary values at the step's time).
template <class T>
void extrapolate_half_steps(std::span<T> x, std::span<const T> whole, std::size_t lo,
                            std::size_t hi) {
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = i >= lo && i < hi ? whole[i] : 2.0 * x[i] - whole[i];
}

/// The fields a history start fits (values T: the planar fields' real ones, the SE/Fourier
/// modes' complex ones): each one's start level, of columns of `rows` entries whose
/// Dirichlet range is [lo, hi) (the modes, a column each), with its changes to one and two
/// steps back summed over a trajectory and those of the best fit so far.
template <class T>
class HistoryFit {
 public:
  /// A fitted field; `measured` where change() weighs it (the velocity's components).
  void add(std::span<const T> start, std::size_t rows, std::size_t lo, std::size_t hi,
           bool measured) {
    fields_.push_back({start, std::max<std::size_t>(rows, 1), lo, hi, measured, {}, {}, {}, {}});
  }
  std::size_t size() const { return fields_.size(); }
  /// A trajectory starts from the levels set: its sums start from zero.
  void start() {
    for (Field& f : fields_) {
      f.d1.assign(f.start.size(), T(0.0));
      f.d2.assign(f.start.size(), T(0.0));
    }
  }
  /// Step n (1 ... kHistoryWindow) of the trajectory left field i's newest level x.
  void add_step(std::size_t i, int n, std::span<const T> x) {
    Field& f = fields_[i];
    const double a1 = w_[0][std::size_t(n - 1)], a2 = w_[1][std::size_t(n - 1)];
    for (std::size_t j = 0; j < x.size(); ++j) {
      f.d1[j] += a1 * x[j];
      f.d2[j] += a2 * x[j];
    }
  }
  /// Field i's level `back` (1 or 2) steps before the start from the best fit, into out.
  void set(std::size_t i, int back, std::span<T> out) const {
    const Field& f = fields_[i];
    const std::vector<T>& d = back == 1 ? f.best1 : f.best2;
    for (std::size_t c = 0; c + f.rows <= f.start.size(); c += f.rows)
      history_level<T>(out.subspan(c, f.rows), f.start.subspan(c, f.rows),
                       std::span<const T>(d).subspan(c, f.rows), f.lo, f.hi);
  }
  /// The last trajectory's average change of the measured fields' history from the best
  /// one, relative to their average change over a step.
  double change() const {
    double c = 0.0, size = 0.0;
    for (const Field& f : fields_)
      if (f.measured) add_history_change<T>(f.d1, f.d2, f.best1, f.best2, c, size);
    return c / (size + size);
  }
  /// The last trajectory's fit becomes the best.
  void keep() {
    for (Field& f : fields_) {
      f.best1 = f.d1;
      f.best2 = f.d2;
    }
  }

 private:
  struct Field {
    std::span<const T> start;
    std::size_t rows, lo, hi;
    bool measured;
    std::vector<T> d1, d2, best1, best2;
  };
  std::vector<Field> fields_;
  std::array<std::array<double, kHistoryWindow>, 2> w_ = history_weights();
};

/// What a driver hands a Richardson start (richardson_start): its steps, and what it does
/// with its fields' levels between them.
struct RichardsonStartSteps {
  std::function<void(double)> whole;  ///< the whole step at order 1 to a time
  /// Its newest levels kept and the levels put back as they stood before it
  /// (unrotate_levels), for the half steps to start from.
  std::function<void()> after_whole;
  std::function<void(int, double)> half;  ///< half step 1 or 2 to a time
  /// 2 (the two half steps) - (the whole step), and the levels settled
  /// (extrapolate_half_steps, settle_half_steps).
  std::function<void()> combine;
};

/// The first step of fields that hold one level (see above): the whole step at order 1 to
/// t_new, then two half steps from the same levels (the state's dt halved, its
/// step_split 2 and step_half 1 and 2 meanwhile), then their combination.
inline void richardson_start(RunState& st, double t_new, bool forward,
                             const RichardsonStartSteps& s) {
  const double t0 = st.t, dt = st.dt;
  s.whole(t_new);
  s.after_whole();
  st.dt = 0.5 * dt;
  st.step_split = 2;
  st.step_half = 1;
  s.half(1, forward ? t0 + st.dt : t0 - st.dt);
  st.step_half = 2;
  s.half(2, t_new);
  st.dt = dt;
  st.step_split = 1;
  st.step_half = 0;
  s.combine();
}

/// What a driver hands a history start: how its fields are stepped and set.
template <class T>
struct HistoryStartSteps {
  std::function<void()> restore;         ///< the levels, time and counts held on entry back
  std::function<void(double)> start_up;  ///< the Richardson start (two half steps) to a time
  std::function<void(double)> step;      ///< one step of the scheme to a time
  std::function<void()> aged;            ///< the levels aged after a trajectory's step
  /// Fitted field i's newest level.
  std::function<std::span<const T>(std::size_t)> newest;
  /// The fit's levels into the fields (HistoryFit::set), with the counts of levels held and
  /// the boundary's values at their times.
  std::function<void()> set_levels;
  std::function<void(bool)> trial;  ///< whether the steps are a trial's (their notes held)
};

/// The first step of a third-order start where boundary values change in time (see
/// above): trajectories from the start level until the fit settles, then the scheme's step
/// from its history to t_new; or, where it does not settle, the note and the start at lower
/// order from the levels held on entry.
template <class T>
void history_start(HistoryFit<T>& fit, const HistoryStartSteps<T>& s, double t0, double dt,
                   double t_new, std::ostream& out) {
  const auto trajectory = [&](bool first) {
    fit.start();
    for (int n = 1; n <= kHistoryWindow; ++n) {
      const double t = t0 + double(n) * dt;
      if (first && n == 1)
        s.start_up(t);
      else
        s.step(t);
      s.aged();
      for (std::size_t i = 0; i < fit.size(); ++i) fit.add_step(i, n, s.newest(i));
    }
  };
  const auto set_history = [&] {
    s.restore();
    s.set_levels();
  };
  s.trial(true);
  HistoryOutcome o;
  try {
    o = settle_history(
        trajectory, set_history, [&] { return fit.change(); }, [&] { fit.keep(); });
  } catch (...) {
    s.trial(false);
    throw;
  }
  s.trial(false);
  if (o.settled) {
    set_history();
    s.step(t_new);
    return;
  }
  start_history_note(out, t0, o.runs, kHistoryWindow, o.change, o.unusable);
  s.restore();
  s.start_up(t_new);
}

/// x = 2 x - whole in every column of `rows` entries, each taking whole's values in its
/// Dirichlet range [lo, hi); the columns where skip(column) are left alone.
template <class T, class Skip>
void extrapolate_half_step_columns(std::span<T> x, std::span<const T> whole, std::size_t rows,
                                   std::size_t lo, std::size_t hi, Skip&& skip) {
  rows = std::max<std::size_t>(rows, 1);
  for (std::size_t c = 0, k = 0; c + rows <= x.size(); c += rows, ++k)
    if (!skip(k)) extrapolate_half_steps<T>(x.subspan(c, rows), whole.subspan(c, rows), lo, hi);
}

/// Undoes one level rotation of a step: the newest block becomes the oldest again and the
/// older ones move back up (the values are the blocks' own).
template <class Block>
void unrotate_levels(std::array<Block, 4>& g) {
  std::rotate(g.begin(), g.begin() + 3, g.end());
}

/// After the two half steps (blocks: newest the second half step, then the first, the
/// start level, the level before it), the levels of a whole step from the start: the
/// start level and the one before it move up behind the newest, the first half step's
/// block becomes the oldest.
template <class Block>
void settle_half_steps(std::array<Block, 4>& g) {
  std::rotate(g.begin(), g.begin() + 2, g.begin() + 3);
}

/// The weights, newest level first, of the polynomial through a field's newest levels at
/// s whole steps from the newest (-1 < s <= 0): the value at a half step's time of a field
/// that holds a history and so gives its values to the half steps rather than taking them.
/// The levels used are those its whole step has just made, `held` + 1 of them, at most
/// three.
inline std::array<double, 3> driven_weights(int held, double s) {
  const int n = std::clamp(held + 1, 1, 3);
  if (n == 1) return {1.0, 0.0, 0.0};
  if (n == 2) return {s + 1.0, -s, 0.0};
  return {0.5 * (s + 1.0) * (s + 2.0), -s * (s + 2.0), 0.5 * s * (s + 1.0)};
}

}  // namespace dorun
