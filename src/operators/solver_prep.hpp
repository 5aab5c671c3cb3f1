// SPDX-License-Identifier: GPL-2.0-or-later
// Solver preparation: what `init` builds once so that every elliptic substep of a time
// step is a static-condensation solve with stored pieces.
//
// Static condensation (Karniadakis and Sherwin, Spectral/hp Element Methods, 2nd ed.,
// 4.1.6): with each element operator split into boundary (b) and interior (i) blocks,
//   A_ii^-1               inverted in place of the interior block (once condensed, kept
//                         as its lower triangle packed by columns: it is symmetric),
//   A_bi A_ii^-1          (left product) condenses interior right-hand sides,
//   A_bb - A_bi A_ii^-1 A_ib   the element boundary Schur complement, in place of A_bb,
// and the right product A_ii^-1 A_ib, which recovers the interior from the boundary
// values, is the transpose of the left one (the operators are symmetric), so it is not
// stored;
// and the Schur complements are assembled into one global boundary system per operator
// and field (operators/glbl_bndry_matrix_assembly.hpp), factorised once by the sparse
// direct solver. Also here: the inverse assembled (diagonal) mass of every numbering.
//
// Operators ("variables") are indexed in the order p, u, v, w, s (0 .. 4); fields k run
// from fields_startindex to fields_startindex + nfields - 1 (0 alone in a plain run; 0 the
// base flow then the perturbation fields; 1 .. NFOURIER_PLANES/2 + 1 the SE/Fourier modes)
// and are stored at k - fields_startindex.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "numerics/csr_matrix.hpp"
#include "numerics/direct_solver.hpp"
#include "operators/glbl_bndry_matrix_assembly.hpp"

namespace dorun {

/// Number of operators per field (p, u, v, w, s).
inline constexpr int kNumSysVars = 5;

/// Messages of a singular interior block, by operator (seven blanks in front).
inline constexpr std::array<std::string_view, kNumSysVars> kInteriorInversionFailure = {
    "       Error! Failure in pressure Laplace matrix inversion...",
    "       Error! Failure in u-velocity Helmholtz matrix inversion...",
    "       Error! Failure in v-velocity Helmholtz matrix inversion...",
    "       Error! Failure in w-velocity Helmholtz matrix inversion...",
    "       Error! Failure in scalar Fourier/Floquet Helmholtz matrix inversion..."};

/// Inverse assembled mass of one numbering: inv_mg gets nglobal entries (0 when
/// negative); entry g is 1 / (sum of we over every element node numbered g). Element
/// nodes sharing a number within one element (periodic partners of a single element)
/// each add their weight, as every element-by-element assembly does. Rebuilt from zero.
void make_inv_mass(std::vector<double>& inv_mg, std::span<const int> global_number, int nglobal,
                   std::span<const double> we);

/// Dense element blocks of one operator over all elements and fields: the block of
/// element e and field slot s is rows x cols, column-major, at (e + nelem * s) * rows * cols.
/// An allocator that leaves new doubles uninitialised: an array whose every value is
/// written before it is read is not cleared first (nor its pages first touched there).
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <class U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

struct BlockArray {
  int rows = 0, cols = 0, nelem = 0, nfields = 0;
  std::vector<double, UninitialisedAllocator<double>> a;
  /// Empty while every element's block is stored (the layout above). Once only the
  /// blocks that elements share are kept (keep_shared_blocks), slot s's stored blocks
  /// are blocks slot_first[s] .. slot_first[s + 1] - 1 of a, and block(e, slot) no longer
  /// applies.
  std::vector<std::size_t> slot_first;
  std::size_t block_size() const { return std::size_t(rows) * std::size_t(cols); }
  /// The stored blocks of field slot s, one after another.
  std::span<const double> slot_blocks(int slot) const;
  double* block(int e, int slot) {
    return a.data() + block_size() * (std::size_t(e) + std::size_t(nelem) * slot);
  }
  const double* block(int e, int slot) const {
    return a.data() + block_size() * (std::size_t(e) + std::size_t(nelem) * slot);
  }
  /// Gives the array this shape, reallocating whenever the shape differs (a changed
  /// field range or element order never writes past old storage), with every element's
  /// block stored. Values undefined.
  void reshape(int rows_, int cols_, int nelem_, int nfields_);
  void release();
};

/// Mutable views of one operator's element blocks over all fields (slot-major as
/// BlockArray; nb boundary and ni interior nodes per element) for the condensation.
struct CondensationBlocks {
  std::span<double> interior;        ///< in: A_ii; out: A_ii^-1 packed (see below)
  std::span<double> boundary;        ///< in: A_bb; out: the Schur complement (nb x nb)
  std::span<const double> le_c;      ///< A_bi (nb x ni), shared by the operators of a field
  std::span<const double> le_ct;     ///< A_ib (ni x nb)
  BlockArray* lc_inv = nullptr;      ///< out: A_bi A_ii^-1, reshaped (nb x ni)
  std::string_view failure_message;  ///< printed when an interior block is singular
  /// out (when given): per block b = e + nelem * slot, the element whose interior and
  /// coupling blocks of that slot stand for e's (same_element_blocks).
  std::vector<int>* block_of = nullptr;
  /// With block_of: whether the elements that share blocks share the inversion too, their
  /// Schur complements formed with the left product of the element that stands for them
  /// (see condense_element_blocks). Not for an operator whose boundary system is singular
  /// or nearly so (the pressure Laplacian): its null vector is kept by each element's own
  /// inverse only, and a complement off it by the blocks' rounding moved the pressure of
  /// the 16 x 16 Kovasznay box by 4e-10 over 50 steps, against 5e-12 for the velocity.
  bool shared_inversion = false;
  /// When given (ElementOps::stored_of): the interior and coupling blocks of element e are
  /// those stored at element stored_of[e] (of the same slot), the only ones written; the
  /// condensation writes the others' where it needs them.
  std::span<const int> stored_of;
};

/// Per block b = e + nelem * slot of an operator's interior blocks ii (ni x ni), and
/// coupling blocks bi (nb x ni) and ib (ni x nb): an earlier element r < e of the slot,
/// itself its own, whose three blocks agree with e's to within round-off (every entry
/// within kSameBlockTolerance times the largest magnitude in r's block of that kind), else
/// e.
/// Elements that are translates of one another (a uniform box) have operators equal to
/// the last few bits, and the condensed solves then read one element's blocks for all
/// of them: a block that stays in the caches instead of one per element from the memory.
/// Deterministic: elements in ascending order, each compared with the earlier
/// representatives whose entry sums lie near its own.
/// With stored_of, element e's blocks are read at element stored_of[e] (see
/// CondensationBlocks::stored_of).
std::vector<int> same_element_blocks(std::span<const double> ii, std::span<const double> bi,
                                     std::span<const double> ib, int nb, int ni, int nelem,
                                     int nfields, std::span<const int> stored_of = {});

/// Keeps in each array only the blocks some element reads: of (same_element_blocks, over
/// nelem elements and nfields slots) names for every block the element whose block
/// stands for it; the elements it names keep theirs, in ascending order slot by slot, the
/// others' are dropped and the storage shrinks. of then holds, per block, the position of
/// the block it reads among its slot's stored ones (BlockArray::slot_blocks). Every array
/// must hold every element's blocks of the nelem x nfields layout.
void keep_shared_blocks(std::vector<int>& of, int nelem, int nfields,
                        std::span<BlockArray* const> arrays);

/// Relative agreement under which two elements' blocks count as the same. The geometric
/// factors come from node coordinates through differences, so an element's operator
/// carries a rounding that grows with its distance from the origin over its size (up to
/// 5e-13 of the largest entry in a 16 x 16 box on [0, 1.5] x [0, 2]); two translates of
/// one element differ by that much and no more. The bound leaves room for meshes lying
/// further out and stays far below any difference of geometry a mesh can mean: sharing
/// changes an element's blocks by their own rounding only.
inline constexpr double kSameBlockTolerance = 1e-11;

/// The element-level stage of static condensation for the given operators (null entries
/// skipped), in the order inversions, left products, Schur complements,
/// printing "       Inverting elemental interior-interior matrices..." always and, with
/// interior nodes (ni > 0), the two "Evaluating" lines. A singular interior block prints
/// its operator's message with the library's reason and throws Fatal. Element loops run
/// in parallel (static schedule); every block depends on its own element and field only.
/// With `coupling` (the array every operator's le_c views, given up by the caller), the
/// last operator's left products are formed in its storage, which that operator's lc_inv
/// then takes (coupling is left empty): one array of left products fewer alive at once.
/// An operator with block_of and shared_inversion has its interior blocks inverted and
/// its left products formed for the blocks that stand for themselves only (the others'
/// interior and left-product storage is left as it was, for keep_shared_blocks to drop),
/// and every element's Schur complement is formed from its own boundary and coupling
/// blocks and the left product of the block that stands for it: on a uniform box one
/// inversion per field slot instead of one per element.
/// Last, the inverses are packed (pack_lower_blocks): the first packed_size(ni) values of
/// each block's interior storage, block after block, hold its lower triangle by columns,
/// all that the interior recovery reads; the caller may shrink the storage to them. Where
/// blocks are shared only those inverted are packed, each to its place among all blocks
/// (the caller keeps only blocks that stand for others).
void condense_element_blocks(std::array<CondensationBlocks*, kNumSysVars> vars, int nb, int ni,
                             int nelem, int nfields, std::ostream& out,
                             BlockArray* coupling = nullptr);

/// One operator's input to the global systems: Schur complements of all fields
/// (slot-major, nbperel x nbperel per element), its boundary count and per-field free and
/// prescribed counts, and its numbering.
struct SystemInput {
  std::span<const double> schur;
  int nbperel = 0, nelem = 0;
  int ntot = 0;
  std::span<const int> nmh, nmd;  ///< per field slot
  AssemblyNumbering num;
};

/// The global boundary systems of every operator and field, with their factorisations.
/// For operator v and field k (slot s = k - fields_startindex):
///   hh[v][s]      free block: LHH_FIELDS_P(k) (v = 0), HHH_FIELDS_U/V/W/S(k) (v = 1..4);
///   hd[v][s]      coupling block: LHD_FIELDS_P(k), HHD_FIELDS_U/V/W/S(k);
///   handle[v][s]  factorisation of hh[v][s]: HANDLE_LHH_FIELDS_P(k), HANDLE_HHH_FIELDS_*(k);
///   bordered[s]   the pressure free block of field k is the bordered singular form (its
///                 order is nmh + 1; the solves append 0 and drop the multiplier).
/// Operators that are not present (w without ISNEEDWVEL, s without a scalar) have empty
/// vectors. Read-only for every substep until the next preparation.
struct GlobalSystems {
  int fields_startindex = 0;
  int nfields = 0;
  std::array<std::vector<CsrMatrix>, kNumSysVars> hh, hd;
  std::array<std::vector<DirectSolver>, kNumSysVars> handle;
  std::vector<char> bordered;
  /// The operator whose element blocks and boundary systems operator v uses: v itself, or
  /// an earlier operator with the same element operator and numbering (the velocity
  /// components of a plain run share u's), whose vectors v then leaves empty.
  std::array<int, kNumSysVars> system_of = {0, 1, 2, 3, 4};

  bool present(int var) const { return !hh[var].empty(); }
  CsrMatrix& lhh_fields_p(int k) { return hh[0][k - fields_startindex]; }
  CsrMatrix& lhd_fields_p(int k) { return hd[0][k - fields_startindex]; }
  DirectSolver& handle_lhh_fields_p(int k) { return handle[0][k - fields_startindex]; }
};

/// Creates every present operator's matrices and handles over the field range (releasing
/// all of an earlier preparation, whatever its range), prints "     Building and
/// factorising global Schur complement matrices...", then assembles and factorises each
/// field, fields spread over threads (static schedule; a single field runs on the calling
/// thread so the solver may use solver_threads threads). Per field: the line "       Field
/// <k> matrices assembled on thread <t>.", then for p, u, v, w, s in turn the statistics
/// line and the factorisation lines. The pressure system is bordered exactly when
/// pressure_needs_border(nmh, nmd, mode_freqs[slot]) holds; every other system is
/// factorised as symmetric. A failed factorisation prints the solver's report and throws
/// Fatal after the parallel loop has stopped. An operator v with system_of[v] < v builds
/// nothing: it uses that operator's systems, whose lines are printed again in its place.
/// The systems of a field are assembled and factorised operator by operator (p, u, v, w,
/// s), the lines coming as listed. `assembled` (if given) runs with each operator v that
/// has systems of its own once v's Schur blocks are no longer read: with one field right
/// after v's systems are assembled and before they are factorised (so the caller can free
/// the blocks before the factors take their memory), with several after the loop. With
/// drop_free_blocks each free block hh[v][s] is emptied as soon as it is factorised (the
/// factors serve every solve), so it is not alive beside the factors that follow it.
/// With `analyses`, the positive-definite analyses are taken from (and left in) it, so
/// that another set of systems of the same patterns is not analysed again; else the
/// systems of this call share theirs among themselves.
void make_global_systems(GlobalSystems& gs, int fields_startindex, int nfields,
                         std::array<const SystemInput*, kNumSysVars> vars,
                         std::span<const double> mode_freqs, int solver_threads, std::ostream& out,
                         std::array<int, kNumSysVars> system_of = {0, 1, 2, 3, 4},
                         const std::function<void(int)>& assembled = {},
                         bool drop_free_blocks = false, SharedAnalyses* analyses = nullptr);

}  // namespace dorun

namespace dorun {

struct MeshData;
struct Operators;
struct SpatialDerivsInput;
struct LeInput;

/// What the solver preparation leaves for the time steps, besides the element operators
/// (Operators) it fills: the inverse assembled masses, the condensation products and the
/// factorised global boundary systems. Indexed by operator p, u, v, w, s (0..4):
///   lc_inv[v]   LC_INVLI_FIELDS_P, LC_INVHI_FIELDS_U .. _S: A_bi A_ii^-1, nbperel x niperel
/// (the right products A_ii^-1 A_ib are their transposes and are not stored)
/// (blocks (e, slot) as BlockArray; zero extent without interior nodes; empty for absent
/// operators). The interior inverses stay in Operators::elem (invle_i_fields_p,
/// invhe_i_fields_u .. _s; blocks of packed_size(niperel) x 1: the lower triangles packed
/// by columns), and the element boundary blocks are released.
struct SolverPrep {
  std::vector<double> inv_mg_x, inv_mg_u, inv_mg_v, inv_mg_w, inv_mg_s;
  std::array<BlockArray, kNumSysVars> lc_inv;
  /// Per operator (empty when absent, without interior nodes or without sharing):
  /// block_of[v][e + nelem * slot] is the position, among the stored blocks of that slot
  /// (keep_shared_blocks), of the interior inverse and lc_inv blocks the solves read for
  /// element e.
  std::array<std::vector<int>, kNumSysVars> block_of;
  /// Whether the preparation lets elements whose operators agree share their blocks
  /// (same_element_blocks); without, every element keeps its own.
  bool share_element_blocks = true;
  GlobalSystems systems;
};

/// Run state the preparation reads besides the mesh.
struct PrepInput {
  const SpatialDerivsInput* derivs = nullptr;  ///< for make_spatial_derivs
  const LeInput* le = nullptr;                 ///< for make_le (mode flags, counts, constants)
  int nthreads = 1;                            ///< the run's thread count (NTHREADS)
};

/// MAKE_INV_MATRICES: the whole preparation that `init` runs, in this order: element mass
/// weights; inverse assembled masses of the geometry, u, v, w (and s) numberings;
/// derivative operators; element Laplacian and Helmholtz blocks of every field; the
/// element-level condensation (interior storage moved to the inverse arrays and inverted
/// in place); the global boundary systems assembled and factorised field by field in
/// parallel; release of the element boundary blocks; "     Matrix factorisation phase
/// complete.". The v and w velocity operators of a plain (not axisymmetric) run are u's
/// whenever their numbering is u's: they are then neither condensed nor factorised again
/// (systems.system_of names u), and the velocity components are solved together. The free
/// blocks systems.hh are emptied once factorised (the factors serve every solve). Every array takes
/// the shape of the current field range and element order, whatever an earlier preparation left.
/// Fatal on invalid parameters (make_le), a singular interior block or a failed factorisation, each
/// after its message.
/// With `analyses`, the global systems' analyses are kept there for a later set of the
/// same patterns (make_start_matrices).
void make_inv_matrices(SolverPrep& sp, Operators& ops, const MeshData& mesh, const PrepInput& in,
                       std::ostream& out, SharedAnalyses* analyses = nullptr);

}  // namespace dorun
