// SPDX-License-Identifier: GPL-2.0-or-later
// State records of the resumable implicitly restarted Arnoldi solver. Every value a solver
// routine must remember across a reverse-communication return lives here and nowhere else,
// so a stability computation can be stored between two operator applications and resumed
// in a later run. The stored form is the six records, one after the other, field by field,
// little-endian, with no padding: 374 bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/binary_io.hpp"

namespace dorun::stability {

/// A 4-byte logical as the records hold it: true is stored as -1, false as 0, and a value
/// counts as true when its lowest bit is set.
struct Logical {
  std::int32_t raw = 0;
  Logical() = default;
  Logical(bool b) : raw(b ? -1 : 0) {}  // NOLINT: assignments read as the flags they set
  operator bool() const { return (raw & 1) != 0; }  // NOLINT
};

/// State of the start and restart vector routine.
struct ArpackVarsGetv0 {
  Logical first;
  Logical inits{true};
  Logical orth;
  std::array<std::int32_t, 4> iseed{};
  std::int32_t iter = 0;
  double rnorm0 = 0.0;
};

/// State of the Arnoldi factorisation extension.
struct ArpackVarsNaitr {
  Logical first{true};
  Logical orth1, orth2, rstart, step3, step4;
  std::int32_t ierr = 0, ipj = 0, irj = 0, ivj = 0, iter = 0, itry = 0, j = 0;
  double ovfl = 0, betaj = 0, rnorm1 = 0, smlnum = 0, ulp = 0, unfl = 0, wnorm = 0;
};

/// State of the implicit shift application: its machine constants.
struct ArpackVarsNapps {
  Logical first{true};
  double ovfl = 0, smlnum = 0, ulp = 0, unfl = 0;
};

/// State of the public entry: the layout of the work array (1-based positions) and the
/// run's parameters.
struct ArpackVarsNaupd {
  std::int32_t bounds = 0, ih = 0, iq = 0, ishift = 0, iupd = 0, iw = 0, ldh = 0, ldq = 0,
               levec = 0, mode = 0, mxiter = 0, nb = 0, nev0 = 0, next = 0, np = 0, ritzi = 0,
               ritzr = 0, ritz = 0;
};

/// State of the restarted iteration.
struct ArpackVarsNaup2 {
  std::array<char, 2> wprime{};
  Logical cnorm, getv0, initv, update, ushift;
  std::array<std::int32_t, 4> kp{};
  std::int32_t ierr = 0, iter = 0, j = 0, kplusp = 0, nconv = 0, nevbef = 0, nev0 = 0, np0 = 0,
               nptemp = 0, numcnv = 0;
  double rnorm = 0, temp = 0, eps23 = 0;
  /// Not stored: set by a convergence test (its wanted values' greatest Log(residual)),
  /// for the caller of the call that made it.
  bool tested = false;
  double tested_level = 0;
};

/// Request and re-orthogonalisation counters of a run.
struct ArpackVarsStatn {
  std::int32_t nopx = 0, nbx = 0, nrorth = 0, nrstrt = 0;
};

/// The whole solver state: one set per independent run.
struct ArpackState {
  ArpackVarsGetv0 getv0;
  ArpackVarsNaitr naitr;
  ArpackVarsNapps napps;
  ArpackVarsNaupd naupd;
  ArpackVarsNaup2 naup2;
  ArpackVarsStatn statn;
};

/// Length of the stored sequence of the six records.
inline constexpr std::size_t arpack_state_bytes = 374;

/// Clears the run counters (start of every run).
void dstatn(ArpackState& s);

/// Writes the six records in their stored order.
void save_arpack_state(BinaryOut& out, const ArpackState& s);

/// Reads the six records; a stream that ends early returns false and leaves `s`
/// unchanged, with the reason in `why`.
bool load_arpack_state(BinaryIn& in, ArpackState& s, std::string& why);

/// Checks a loaded state against the run it is meant to continue (problem order n, basis
/// size ncv): the work-array layout, indices and counts that the routines use to address
/// arrays must be those such a run can hold. Returns an empty string when the state is
/// usable, else the reason for refusing it.
std::string check_arpack_state(const ArpackState& s, int n, int ncv);

}  // namespace dorun::stability
