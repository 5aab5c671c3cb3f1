// SPDX-License-Identifier: GPL-2.0-or-later
// The Arnoldi vector of a perturbation field, and the state of the stability driver that
// hands it out (run/arnoldi_driver.hpp): the driver gives each field the next Arnoldi
// vector and takes the integrated field back as the operator's product. The vector's block
// layout is in stability/arnoldi_blocks.hpp.
#pragma once

#include <array>
#include <initializer_list>
#include <iosfwd>
#include <limits>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "stability/arnoldi_blocks.hpp"
#include "stability/arnoldi_question.hpp"
#include "stability/arnoldi_solver.hpp"
#include "stability/transient_svd.hpp"

namespace dorun {

struct MeshData;
struct Operators;
struct PertFields;
struct RunState;

/// The least Log(residual) a field's iteration has reached and the tests since it last fell
/// (-1 before the first test), and whether its stall has been said.
struct ArnoldiStallWatch {
  double least = 0.0;
  int level_tests = -1;
  bool said = false;
};

/// The projections of a field onto the fields free of divergence (transient growth) and
/// those stopped short of their tolerance, with the largest residual such a one kept.
struct ProjectionTally {
  int made = 0, short_of_tol = 0;
  double worst = 0.0;
};

/// The base scalar of a transient-growth pair that steps it with the perturbations about a
/// reconstructed flow (one without the scalar): its levels as the forward phase found them,
/// which the adjoint phase puts back, and the estimate of the base scalar each of the
/// forward phase's perturbation steps read (the start's whole step, then its half steps),
/// which the transposed steps read back.
struct BaseScalarRecord {
  bool recording = false;  ///< the step driver records the estimates
  bool held = false;       ///< `start` holds the levels of the last forward phase
  std::array<std::vector<double>, 4> start;
  int levels_held = 0;
  std::vector<std::vector<double>> s_est;
};

struct SolenoidalFactors;

/// The driver's memory: one solver run per perturbation field (the restart file holds the
/// same state), the question each run answers, and the block layout fixed at the first call.

struct ArnoldiDriverState {
  std::vector<stability::ArnoldiRun> runs;
  std::vector<ArnoldiStallWatch> stall;  ///< per field, over the calls of its iteration
  std::vector<ArnoldiQuestion> asked;    ///< per field: the analysis its iteration answers
  std::vector<char> unstable;   ///< the field's analysis was stopped: it grew without bound
  std::vector<char> unwritten;  ///< a file of the field's modes could not be written
  /// The field's analysis goes on without its restart file, which could not be written:
  /// the iteration held here is the field's, not what the file holds.
  std::vector<char> without_restart;
  /// Per field, over its iteration: a projection stopped short makes its growths not the
  /// flow's, which the table of its eigenvalues says.
  std::vector<ProjectionTally> projections;
  /// The factorised systems of those projections, kept from one to the next for the
  /// numberings of the current `init` (stability/solenoidal_projection.hpp).
  std::shared_ptr<SolenoidalFactors> solenoidal_factors;
  ArnoldiBlocks blocks{};
  int n = 0;  ///< length of the Arnoldi vector
  /// Steps the perturbation fields were integrated forward and adjoint since the last call:
  /// the interval of a hand-driven operator application (counted by the step driver).
  std::array<int, 2> steps_since_call{};
  /// A call took those steps and then did not complete (memory that ran out): the fields
  /// may hold its application's image or a vector it handed out, and whatever was stepped
  /// since is no image of the vector the iteration waits for.
  bool call_unfinished = false;
  /// The integral over those steps of the energy bound's rate (energy_bound.hpp): no
  /// perturbation's amplitude grows by more than exp of it.
  double growth_exponent = 0.0;
  /// The same of the interval the last Arnoldi call received, or NaN when no call did.
  double last_growth_exponent = std::numeric_limits<double>::quiet_NaN();
  SvdSettings svd;  ///< set by the `svd` command
  /// The Tecplot files of the modes (and of svd's optimal fields) in the text layout, ".dat"
  /// for ".plt": option -t of `lsa`, `svd` and `tg`; `arnoldi` writes the binary layout.
  bool tecp_text = false;
  BaseScalarRecord base_scalar;
};

/// The block layout of the Arnoldi vector for the current fields: the swirl blocks with the
/// swirl velocity, the scalar blocks with the scalar.
ArnoldiBlocks arnoldi_blocks(const MeshData& mesh, const RunState& state);

/// The Arnoldi vector of field k (1-based): its newest time level's non-Dirichlet unknowns.
std::vector<double> gather_arnoldi_vector(const PertFields& pert, const MeshData& mesh,
                                          const ArnoldiBlocks& blocks, int k);
/// Writes an Arnoldi vector into the non-Dirichlet unknowns of level lev (3 the newest) of
/// field k; the Dirichlet unknowns are left as they are.
void scatter_arnoldi_vector(PertFields& pert, const MeshData& mesh, const ArnoldiBlocks& blocks,
                            int k, std::span<const double> x, int lev = 3);

/// The perturbation kinetic energy (plus the scalar's square when present) of an Arnoldi
/// vector: the mass-weighted sum over every block, times 2 pi r in axisymmetric runs.
double arnoldi_vector_energy(const MeshData& mesh, const Operators& ops, bool axisymmetric,
                             const ArnoldiBlocks& blocks, std::span<const double> x);

/// The assembled mass of the unknown behind each entry of the Arnoldi vector (times 2 pi r
/// in axisymmetric runs): sum over entries of mass x^2 is arnoldi_vector_energy(x).
std::vector<double> arnoldi_vector_mass(const MeshData& mesh, const Operators& ops,
                                        bool axisymmetric, const ArnoldiBlocks& blocks);

/// The length of the Arnoldi vector of the current perturbation fields.
int arnoldi_vector_length(const MeshData& mesh, const RunState& state);

/// Settles NEV and NCV together into what the eigenvalue solver accepts for a vector of n
/// entries, 1 <= NEV and NEV + 2 <= NCV <= n (an NCV below NEV + 2 becomes 2 NEV + 1, at
/// most n), with one warning line when either moves. False, with a message, when no setting
/// fits (n below 3).
bool settle_arnoldi_sizes(int& nev, int& ncv, int n, std::ostream& out);

/// What is wrong with perturbation fields whose storage does not match the layout.
inline constexpr std::string_view kFieldsBeforeSwirl =
    "The perturbation fields were set up before swirl or a scalar was switched on (use "
    "\"PERT\" and \"INIT\" again)";

/// Whether the storage of the perturbation fields matches the layout of the blocks: swirl or
/// a scalar switched on after `pert` leaves it short, and the blocks would index rows that
/// do not exist.
bool field_storage_fits(const PertFields& pert, const MeshData& mesh, const ArnoldiBlocks& blocks);

/// Refuses (Fatal, after the report) fields whose storage does not match the layout.
void check_field_storage(const PertFields& pert, const MeshData& mesh, const ArnoldiBlocks& blocks,
                         std::ostream& out);

/// The share of the energy of Arnoldi vectors (one, or the two parts of a complex mode) in
/// the two highest polynomial degrees of the elements (high_degree_energy.hpp).
double high_degree_fraction(const MeshData& mesh, const Operators& ops, const ArnoldiBlocks& blocks,
                            std::initializer_list<std::span<const double>> xs);

/// Field k's levels 1..3 and pressure, kept while eigenvectors pass through the field.
struct FieldBackup {
  std::vector<std::vector<double>> cols;
  std::vector<double> p;
};

/// A copy of field k's levels 1..3 of every block, and of its pressure.
FieldBackup backup_field(const PertFields& pert, const ArnoldiBlocks& blocks, int k);
/// Puts back what backup_field copied.
void restore_field(PertFields& pert, const ArnoldiBlocks& blocks, int k, const FieldBackup& b);

/// Copies of perturbation fields (backup_field, with the levels each holds), put back when it
/// ends unless complete() was called: what a command that fails hands back. Putting back
/// allocates nothing.
class HeldFields {
 public:
  HeldFields(PertFields& pert, const ArnoldiBlocks& blocks);
  HeldFields(const HeldFields&) = delete;
  HeldFields& operator=(const HeldFields&) = delete;
  ~HeldFields();
  /// Copies field k (1-based) as it is now.
  void keep(int k);
  /// The fields keep what they hold now.
  void complete() { held_.clear(); }

 private:
  struct Held {
    int k;
    FieldBackup field;
    int levels, levels_s;
  };
  PertFields& pert_;
  const ArnoldiBlocks& blocks_;
  std::vector<Held> held_;
};

}  // namespace dorun
