// SPDX-License-Identifier: GPL-2.0-or-later
// The Arnoldi vector of a perturbation field: its block layout, the gather and scatter
// between the vector and the field's unknowns, the energy and mass that weigh it, and the
// checks and copies of a field's storage that an Arnoldi driver makes.
#include "stability/arnoldi_vectors.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include "config/pert_vect.hpp"
#include "core/fatal.hpp"
#include "mesh/mesh_data.hpp"
#include "operators/operators.hpp"
#include "stability/high_degree_energy.hpp"

namespace dorun {
namespace {

constexpr double kTwoPi = 6.283185307179586;

PertLevels& levels_of(PertFields& pf, const ArnoldiBlock& b) {
  switch (b.comp) {
    case 0:
      return b.second_set ? pf.up_imag : pf.up;
    case 1:
      return b.second_set ? pf.vp_imag : pf.vp;
    case 2:
      return b.second_set ? pf.wp : pf.wp_imag;
    default:
      return b.second_set ? pf.sp_imag : pf.sp;
  }
}
const PertLevels& levels_of(const PertFields& pf, const ArnoldiBlock& b) {
  return levels_of(const_cast<PertFields&>(pf), b);
}

const VarNumbering& numbering_of(const MeshData& m, int comp) {
  switch (comp) {
    case 0:
      return m.var_bmaps.u;
    case 1:
      return m.var_bmaps.v;
    case 2:
      return m.var_bmaps.w;
    default:
      return m.var_bmaps.s;
  }
}

const std::vector<int>& global_number_of(const MeshData& m, int comp) {
  switch (comp) {
    case 0:
      return m.global_number_u;
    case 1:
      return m.global_number_v;
    case 2:
      return m.global_number_w;
    default:
      return m.global_number_s;
  }
}

int nglobal_of(const MeshData& m, int comp) {
  switch (comp) {
    case 0:
      return m.nglobal_u;
    case 1:
      return m.nglobal_v;
    case 2:
      return m.nglobal_w;
    default:
      return m.nglobal_s;
  }
}

// Calls f(position in the block, global unknown) for every entry of a block: the free
// boundary unknowns first, then the element interiors; the Dirichlet unknowns are skipped.
template <class F>
void for_block_entries(const MeshData& m, const ArnoldiBlock& b, F f) {
  const VarNumbering& vn = numbering_of(m, b.comp);
  const int interior = m.nelem * m.niperel;
  for (int i = 0; i < vn.nhomog; ++i) f(i, i);
  for (int i = 0; i < interior; ++i) f(vn.nhomog + i, vn.nbndry + i);
}

}  // namespace

ArnoldiBlocks arnoldi_blocks(const MeshData& mesh, const RunState& state) {
  const bool s = state.scalar_active, w = state.wvel_active;
  const MeshData& m = mesh;
  std::array<ArnoldiBlock, 8> b{
      {{0, false}, {1, false}, {2, false}, {3, false}, {0, true}, {1, true}, {2, true}, {3, true}}};
  const std::array<bool, 8> present{true, true, true, s, w, w, w, s && w};
  for (std::size_t i = 0; i < b.size(); ++i)
    b[i].size = present[i] ? numbering_of(m, b[i].comp).nhomog + m.nelem * m.niperel : 0;
  return b;
}

std::vector<double> gather_arnoldi_vector(const PertFields& pert, const MeshData& mesh,
                                          const ArnoldiBlocks& blocks, int k) {
  std::vector<double> x;
  for (const ArnoldiBlock& b : blocks) {
    if (b.size == 0) continue;
    const std::size_t off = x.size();
    x.resize(off + std::size_t(b.size));
    const auto c = levels_of(pert, b).g[3].col(k);
    for_block_entries(mesh, b, [&](int i, int g) { x[off + i] = c[g]; });
  }
  return x;
}

void scatter_arnoldi_vector(PertFields& pert, const MeshData& mesh, const ArnoldiBlocks& blocks,
                            int k, std::span<const double> x, int lev) {
  std::size_t off = 0;
  for (const ArnoldiBlock& b : blocks) {
    if (b.size == 0) continue;
    auto c = levels_of(pert, b).g[lev].col(k);
    for_block_entries(mesh, b, [&](int i, int g) { c[g] = x[off + i]; });
    off += std::size_t(b.size);
  }
}

double arnoldi_vector_energy(const MeshData& mesh, const Operators& ops, bool axisymmetric,
                             const ArnoldiBlocks& blocks, std::span<const double> x) {
  const MeshData& m = mesh;
  const std::vector<double>& we = ops.we;
  double energy = 0.0;
  std::size_t off = 0;
  std::vector<double> full;
  for (const ArnoldiBlock& b : blocks) {
    if (b.size == 0) continue;
    full.assign(std::size_t(nglobal_of(m, b.comp)), 0.0);
    for_block_entries(m, b, [&](int i, int g) { full[g] = x[off + i]; });
    off += std::size_t(b.size);
    const std::vector<int>& num = global_number_of(m, b.comp);
    for (std::size_t p = 0; p < std::size_t(m.nelemental); ++p) {
      const double v = full[num[p]];
      double w = we[p];
      if (axisymmetric) w = (w * kTwoPi) * m.geom.global_y[m.global_number[p]];
      energy += w * v * v;
    }
  }
  return energy;
}

std::vector<double> arnoldi_vector_mass(const MeshData& mesh, const Operators& ops,
                                        bool axisymmetric, const ArnoldiBlocks& blocks) {
  const MeshData& m = mesh;
  const std::vector<double>& we = ops.we;
  std::vector<double> mass;
  std::vector<double> assembled;
  for (const ArnoldiBlock& b : blocks) {
    if (b.size == 0) continue;
    assembled.assign(std::size_t(nglobal_of(m, b.comp)), 0.0);
    const std::vector<int>& num = global_number_of(m, b.comp);
    for (std::size_t p = 0; p < std::size_t(m.nelemental); ++p) {
      double w = we[p];
      if (axisymmetric) w = (w * kTwoPi) * m.geom.global_y[m.global_number[p]];
      assembled[num[p]] += w;
    }
    const std::size_t off = mass.size();
    mass.resize(off + std::size_t(b.size));
    for_block_entries(m, b, [&](int i, int g) { mass[off + i] = assembled[g]; });
  }
  return mass;
}

int arnoldi_vector_length(const MeshData& mesh, const RunState& state) {
  long long n = 0;
  for (const ArnoldiBlock& b : arnoldi_blocks(mesh, state)) n += b.size;
  return int(std::min<long long>(n, std::numeric_limits<int>::max()));
}

bool settle_arnoldi_sizes(int& nev, int& ncv, int n, std::ostream& out) {
  if (n < 3) {
    out << "     Error! The perturbation fields have " << n
        << " unknowns that are not Dirichlet values: an Arnoldi iteration needs at least 3.\n";
    mark_failed(out);
    return false;
  }
  const int nev0 = nev, ncv0 = ncv;
  nev = std::clamp(nev, 1, n - 2);
  // Too short a factorisation is lengthened to twice NEV plus one, the least length with
  // which the restarts keep shifts to apply (NCV = NEV + 2 often ends the iteration with
  // "no shifts could be applied" once a converged value or a conjugate pair is kept).
  ncv = ncv < nev + 2 ? int(std::min<long long>(n, 2LL * nev + 1)) : std::min(ncv, n);
  if (nev != nev0 || ncv != ncv0)
    out << "     Warning: NEV " << nev0 << " with NCV " << ncv0
        << " is outside what the eigenvalue solver accepts (1 <= NEV, NEV + 2 <= NCV <= " << n
        << ", the Arnoldi vector length): NEV " << nev << " and NCV " << ncv << " are used.\n";
  return true;
}

bool field_storage_fits(const PertFields& pert, const MeshData& mesh, const ArnoldiBlocks& blocks) {
  for (const ArnoldiBlock& b : blocks)
    if (b.size != 0 && levels_of(pert, b).g[3].rows != nglobal_of(mesh, b.comp)) return false;
  return true;
}

// The commands refuse such fields before they start (see field_storage_fits); met here
// all the same, the fault is the program's.
void check_field_storage(const PertFields& pert, const MeshData& mesh, const ArnoldiBlocks& blocks,
                         std::ostream& out) {
  if (!field_storage_fits(pert, mesh, blocks)) fatal_report(out, std::string(kFieldsBeforeSwirl));
}

// The share of the energy of Arnoldi vectors (one, or the two parts of a complex mode) in
// the two highest polynomial degrees of the elements.
double high_degree_fraction(const MeshData& mesh, const Operators& ops, const ArnoldiBlocks& blocks,
                            std::initializer_list<std::span<const double>> xs) {
  const MeshData& m = mesh;
  double high = 0.0, total = 0.0;
  std::vector<double> full;
  for (std::span<const double> x : xs) {
    std::size_t off = 0;
    for (const ArnoldiBlock& b : blocks) {
      if (b.size == 0) continue;
      full.assign(std::size_t(nglobal_of(m, b.comp)), 0.0);
      for_block_entries(m, b, [&](int i, int g) { full[g] = x[off + i]; });
      off += std::size_t(b.size);
      add_high_degree_energy(m, ops.we, global_number_of(m, b.comp), full, high, total);
    }
  }
  return total > 0.0 ? high / total : 0.0;
}

FieldBackup backup_field(const PertFields& pert, const ArnoldiBlocks& blocks, int k) {
  FieldBackup b;
  for (const ArnoldiBlock& bl : blocks)
    if (bl.size > 0)
      for (int lev = 1; lev <= 3; ++lev) {
        auto c = levels_of(pert, bl).g[lev].col(k);
        b.cols.emplace_back(c.begin(), c.end());
      }
  auto p = pert.pp_g.col(k);
  b.p.assign(p.begin(), p.end());
  return b;
}

void restore_field(PertFields& pert, const ArnoldiBlocks& blocks, int k, const FieldBackup& b) {
  std::size_t at = 0;
  for (const ArnoldiBlock& bl : blocks)
    if (bl.size > 0)
      for (int lev = 1; lev <= 3; ++lev) {
        const auto& src = b.cols[at++];
        std::copy(src.begin(), src.end(), levels_of(pert, bl).g[lev].col(k).begin());
      }
  std::copy(b.p.begin(), b.p.end(), pert.pp_g.col(k).begin());
}

HeldFields::HeldFields(PertFields& pert, const ArnoldiBlocks& blocks)
    : pert_(pert), blocks_(blocks) {
  held_.reserve(std::size_t(pert.nfields()));
}

void HeldFields::keep(int k) {
  const std::size_t i = std::size_t(k - 1);
  Held h{k, backup_field(pert_, blocks_, k), pert_.levels_held[i],
         i < pert_.levels_held_s.size() ? pert_.levels_held_s[i] : 0};
  held_.push_back(std::move(h));  // reserved: moves without allocating
}

HeldFields::~HeldFields() {
  for (const Held& h : held_) {
    const std::size_t i = std::size_t(h.k - 1);
    restore_field(pert_, blocks_, h.k, h.field);
    pert_.levels_held[i] = h.levels;
    if (i < pert_.levels_held_s.size()) pert_.levels_held_s[i] = h.levels_s;
  }
}

}  // namespace dorun
