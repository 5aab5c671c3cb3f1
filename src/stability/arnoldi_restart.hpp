// SPDX-License-Identifier: GPL-2.0-or-later
// The Arnoldi restart file of one perturbation field, rewritten after every call of the
// driver, so one analysis may span several runs of the program.
//
// Layout: the magic "#!DORAR001"; the vector length and the eight block sizes (4-byte
// integers); the question the iteration answers (put_question); the solver run
// (ArnoldiRun::save, with its own checksum). The earlier layout opened with a text line
// and had no question; a file of it, one whose question does not hold the mesh (written
// before the question held everything the operator is built from), and one whose question
// holds another version of the discrete operator the steps compute, or none
// (core/operator_version.hpp), are read but not resumed: the iteration starts afresh with
// a line saying why. The version is an item of the question, so the layout is unchanged
// and a reader that does not know the item passes over it.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "stability/arnoldi_question.hpp"
#include "stability/arnoldi_solver.hpp"
#include "stability/arnoldi_vectors.hpp"

namespace dorun {

struct InputFiles;

/// The magic and version that open every Arnoldi restart file.
inline constexpr std::string_view kArnoldiRestartMagic = "#!DORAR001";
/// The opening line of the earlier layout, which recorded no question; still read (and
/// started afresh over).
inline constexpr std::string_view kArnoldiRestartMagicV0 =
    "Dorun Arnoldi restart file, version 1\n";

/// Writes the restart file of one field's iteration r, which answers q, in the layout of d's
/// blocks; a name the run reads is refused, and a file that cannot be written keeps the
/// previous one, each with a line on out (and false).
bool save_restart(const InputFiles& inputs, const std::string& name, const ArnoldiDriverState& d,
                  const ArnoldiQuestion& q, const stability::ArnoldiRun& r, std::ostream& out);

/// The lines saying that the restart file of field k answers another analysis (diffs, one
/// line per setting) and that its iteration starts afresh.
void print_other_question(const std::string& name, int k, const std::vector<std::string>& diffs,
                          std::ostream& out);

/// A later call's reload of the field's own file, written by this run. A file of another
/// layout, or a damaged one, stops the program.
void load_restart(const std::string& name, const ArnoldiDriverState& d, stability::ArnoldiRun& r,
                  std::ostream& out);

/// The first call's resumption of field k (1-based) from its restart file: true when the
/// file's iteration is resumed into r, false when the file answers another question (named
/// on the console) and r stays the fresh iteration. A by-hand analysis does not know its
/// interval yet: it takes the file's, to be compared at its next call. A damaged file stops
/// the program, so that a resumed analysis never silently starts again.
bool resume_restart(const std::string& name, ArnoldiDriverState& d, int k, stability::ArnoldiRun& r,
                    std::ostream& out);

}  // namespace dorun
