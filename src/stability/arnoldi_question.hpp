// SPDX-License-Identifier: GPL-2.0-or-later
// What an Arnoldi stability analysis asks: the settings that define the operator whose
// eigenvalues a field's iteration computes (the eigenvalue count, basis size and tolerance,
// the interval of one operator application, the viscosity, the wavenumber, the base-flow
// mode and the physics switches the perturbation step reads). The restart file records
// them, so that an iteration is resumed only for the question it answers.
//
// The question is a list of named settings whose values are exact texts (a real written
// in its shortest form that reads back to the same bits), so two questions compare as
// texts and a difference can be named as the user knows the setting.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "config/config_data.hpp"
#include "config/pert_vect.hpp"
#include "config/ti_vect.hpp"
#include "core/binary_io.hpp"
#include "core/owner_views.hpp"
#include "core/run_state.hpp"
#include "inflow/womersley.hpp"
#include "mesh/mesh_data.hpp"
#include "parser/math_parser.hpp"
#include "stability/reconvel_state.hpp"

namespace dorun {

/// One named setting of a question.
struct QuestionItem {
  std::string name, value;
};

/// The settings of one field's analysis, in a fixed order.
using ArnoldiQuestion = std::vector<QuestionItem>;

/// Names of the items a driver reads: the solver's sizes, and the interval, absent while it
/// is unknown (a hand-driven analysis before its first operator application).
inline constexpr const char* kQuestionNev = "NEV (eigenvalues sought)";
inline constexpr const char* kQuestionNcv = "NCV (Arnoldi vectors)";
inline constexpr const char* kQuestionInterval = "steps per integration";
/// Names of the digests of what the operator is built from: the base-flow fields (and
/// scalar) the step reads, the loaded reconstruction (its snapshots and period) and the
/// boundary conditions. A changed digest is named as a changed base flow.
inline constexpr const char* kQuestionBaseFlowFields = "base-flow fields";
inline constexpr const char* kQuestionReconstruction = "base-flow reconstruction";
inline constexpr const char* kQuestionBoundaries = "base-flow boundary conditions";
/// Names of the digests of the mesh (node coordinates, element metrics, curved sides,
/// numberings), of the configuration the steps read (every function they evaluate, as
/// compiled, the moving frame, the iterations of a step, the scalar filter) and of the
/// forcing of a stepped base flow (body force, Womersley inflow), each named as what it is.
/// A record without the mesh is of an earlier version, which did not record all of these.
inline constexpr const char* kQuestionMesh = "mesh";
inline constexpr const char* kQuestionConfiguration = "configuration";
inline constexpr const char* kQuestionForcing = "base-flow forcing";
/// Name of the version of the discrete operator the steps compute
/// (kDiscreteOperatorVersion): a record of another version, or without one, answers
/// another operator whatever its settings say.
inline constexpr const char* kQuestionOperatorVersion = "discrete operator version";

/// The question field k (1-based) answers with these solver settings;
/// steps holds the forward and adjoint steps of one operator application, both 0 when
/// they are not known yet.
ArnoldiQuestion arnoldi_question(const RunState& state, const MeshData& mesh,
                                 const Problem& problem, const WomersleyData& womersley,
                                 const Reconvel& recon, const FieldsRead& fields, int k, int nev,
                                 int ncv, int tol_exp, std::array<int, 2> steps);

/// The interval item's value for these steps (forward, then adjoint).
std::string question_interval_text(std::array<int, 2> steps);

/// The forward and adjoint steps the interval item of q gives (as question_interval_text
/// writes them), both 0 when q has no interval item.
std::array<int, 2> question_interval_steps(const ArnoldiQuestion& q);

/// The value of the named item, or nullptr when the question has none.
const std::string* question_value(const ArnoldiQuestion& q, const std::string& name);

/// Sets the interval item (added after the solver settings when absent).
void set_question_interval(ArnoldiQuestion& q, const std::string& value);

/// One line per setting that both questions hold with different values, naming it with
/// the value of `file` and of `now` (a digest by what it is: "the mesh differs from the one
/// in the file").
std::vector<std::string> question_differences(const ArnoldiQuestion& file,
                                              const ArnoldiQuestion& now);

/// The stored question: its byte count, then the item count and each name and value as a
/// byte count and the bytes.
void put_question(BinaryOut& out, const ArnoldiQuestion& q);
/// Reads a stored question; a record that is truncated or holds impossible counts returns
/// false with the reason in why.
bool get_question(BinaryIn& in, ArnoldiQuestion& q, std::string& why);

}  // namespace dorun
