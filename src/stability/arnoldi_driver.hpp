// The Arnoldi stability driver: the leading eigenvalues and eigenvectors of the operator
// that evolves each perturbation field over one integration (Barkley, Blackburn and
// Sherwin, Int. J. Numer. Meth. Fluids 57, 2008: time-stepper eigenvalue analysis with the
// implicitly restarted Arnoldi method). The caller integrates; this unit hands each field
// the next Arnoldi vector, takes the integrated field back as the operator's product, and
// keeps the whole iteration of every field in a restart file rewritten after each call, so
// one analysis may span several runs of the program.
//
// The Arnoldi vector of a field is the concatenation of its non-Dirichlet unknowns (free
// boundary unknowns, then element interiors) in eight blocks: u real, v real, w imaginary,
// scalar real, u imaginary, v imaginary, w real, scalar imaginary; the scalar blocks exist
// with a scalar, the second three with swirl.
#pragma once

#include <array>
#include <iosfwd>
#include <string>
#include <vector>

#include "stability/arnoldi_solver.hpp"
#include "stability/transient_svd.hpp"

namespace dorun {

struct Run;

/// One block of the Arnoldi vector: the component (0 u, 1 v, 2 w, 3 s), whether it is
/// the second (swirl) set, and its length (0 when absent).
struct ArnoldiBlock {
  int comp = 0;
  bool second_set = false;
  int size = 0;
};

/// The driver's memory: one solver run per perturbation field (the restart file holds the
/// same state) and the block layout fixed at the first call.
struct ArnoldiDriverState {
  std::vector<stability::ArnoldiRun> runs;
  std::vector<char> started;  ///< the field's run exists in memory
  std::array<ArnoldiBlock, 8> blocks{};
  int n = 0;        ///< length of the Arnoldi vector
  SvdSettings svd;  ///< set by the `svd` command
};

/// The magic line that opens every Arnoldi restart file.
inline constexpr const char* kArnoldiRestartMagic = "Dorun Arnoldi restart file, version 1\n";

/// The block layout of the Arnoldi vector for the run's current fields.
std::array<ArnoldiBlock, 8> arnoldi_blocks(const Run& run);

/// The Arnoldi vector of field k (1-based): its newest time level's non-Dirichlet unknowns.
std::vector<double> gather_arnoldi_vector(const Run& run, int k);
/// Writes an Arnoldi vector into the non-Dirichlet unknowns of level lev (3 the newest) of
/// field k; the Dirichlet unknowns are left as they are.
void scatter_arnoldi_vector(Run& run, int k, std::span<const double> x, int lev = 3);

/// The perturbation kinetic energy (plus the scalar's square when present) of an Arnoldi
/// vector: the mass-weighted sum over every block, times 2 pi r in axisymmetric runs.
double arnoldi_vector_energy(const Run& run, std::span<const double> x);

/// The assembled mass of the unknown behind each entry of the Arnoldi vector (times 2 pi r
/// in axisymmetric runs): sum over entries of mass x^2 is arnoldi_vector_energy(x).
std::vector<double> arnoldi_vector_mass(const Run& run);

/// ARNOLDI: one reverse-communication step of every unfinished perturbation field (see the
/// unit comment and the help text of `arnoldi`). first_call is cleared. Returns true when
/// every field is finished, after printing the closing lines: the caller then ends the
/// program normally. Solver errors print their report and throw Fatal.
bool arnoldi(Run& run, int tol_exp, int nev, int ncv, const std::string& prefix, bool& first_call,
             std::ostream& out);

/// The report of a nonzero status of the iteration entry (nothing for 0).
void errorreport_dnaupd(int info, int iparam5, std::ostream& out);
/// The report of a nonzero status of the extraction entry (nothing for 0).
void errorreport_dneupd(int ierr, std::ostream& out);

}  // namespace dorun
