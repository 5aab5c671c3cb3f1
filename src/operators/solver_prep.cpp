// SPDX-License-Identifier: GPL-2.0-or-later
// Solver preparation: inverse assembled mass, element-level static condensation and the
// parallel assembly and factorisation of the global boundary systems.
#include "operators/solver_prep.hpp"

#include <omp.h>

#include <Eigen/Dense>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <ostream>
#include <string>

#include "core/console.hpp"
#include "core/fatal.hpp"
#include "core/fit_storage.hpp"
#include "core/io_helpers.hpp"
#include "core/thread_failure.hpp"
#include "core/thread_sharing.hpp"
#include "mesh/mesh_data.hpp"
#include "numerics/dense_inverse.hpp"
#include "numerics/first_alike.hpp"
#include "numerics/static_condensation.hpp"
#include "operators/operators.hpp"

namespace dorun {
namespace {

using MatMap = Eigen::Map<Eigen::MatrixXd>;
using ConstMatMap = Eigen::Map<const Eigen::MatrixXd>;

// Runs body(block) for every block index in [0, nblocks) over threads (static schedule).
// A Fatal thrown by one block stops the others from starting new blocks and is rethrown
// on the calling thread once the loop has joined.
template <class Body>
void parallel_blocks(std::int64_t nblocks, const Body& body) {
  std::atomic<bool> failed{false};
  std::exception_ptr error;
  std::mutex error_lock;
  for_static_blocks(nblocks, true, [&](std::int64_t b) {
    if (failed.load(std::memory_order_relaxed)) return;
    try {
      body(b);
    } catch (...) {
      std::lock_guard<std::mutex> lock(error_lock);
      if (!failed.exchange(true)) error = std::current_exception();
    }
  });
  if (error) std::rethrow_exception(error);
}

}  // namespace

void make_inv_mass(std::vector<double>& inv_mg, std::span<const int> global_number, int nglobal,
                   std::span<const double> we) {
  inv_mg.assign(std::size_t(std::max(nglobal, 0)), 0.0);
  if (nglobal <= 0) return;
  for (std::size_t n = 0; n < global_number.size(); ++n) inv_mg[global_number[n]] += we[n];
  for (double& m : inv_mg) m = 1.0 / m;
}

void BlockArray::reshape(int rows_, int cols_, int nelem_, int nfields_) {
  const std::size_t need = std::size_t(rows_) * cols_ * std::size_t(nelem_) * nfields_;
  if (rows_ != rows || cols_ != cols || nelem_ != nelem || nfields_ != nfields ||
      a.size() != need) {
    a = decltype(a)(need);
  }
  rows = rows_;
  cols = cols_;
  nelem = nelem_;
  nfields = nfields_;
  slot_first.clear();  // every element's block again
}

void BlockArray::release() {
  a = decltype(a)();
  slot_first.clear();
  rows = cols = nelem = nfields = 0;
}

std::span<const double> BlockArray::slot_blocks(int slot) const {
  if (a.empty() || slot < 0 || slot >= nfields) return {};
  const std::size_t size = block_size();
  if (slot_first.empty()) return {block(0, slot), size * std::size_t(nelem)};
  return {a.data() + size * slot_first[std::size_t(slot)],
          size * (slot_first[std::size_t(slot) + 1] - slot_first[std::size_t(slot)])};
}

void keep_shared_blocks(std::vector<int>& of, int nelem, int nfields,
                        std::span<BlockArray* const> arrays) {
  const std::size_t ne = std::size_t(std::max(nelem, 0));
  std::vector<std::size_t> first(std::size_t(std::max(nfields, 0)) + 1, 0);
  std::vector<int> at(of.size());
  for (int slot = 0; slot < nfields; ++slot) {
    int kept = 0;
    for (std::size_t e = 0; e < ne; ++e) {
      const std::size_t b = e + ne * std::size_t(slot);
      at[b] = of[b] == int(e) ? kept++ : at[std::size_t(of[b]) + ne * std::size_t(slot)];
    }
    first[std::size_t(slot) + 1] = first[std::size_t(slot)] + std::size_t(kept);
  }
  for (BlockArray* arr : arrays) {
    const std::size_t size = arr->block_size();
    // Every kept block moves towards the front (its new position is never past its old
    // one), in ascending order: nothing is overwritten before it is read.
    for (int slot = 0; slot < nfields; ++slot)
      for (std::size_t e = 0; e < ne; ++e) {
        const std::size_t b = e + ne * std::size_t(slot);
        if (of[b] != int(e)) continue;
        const std::size_t to = first[std::size_t(slot)] + std::size_t(at[b]);
        if (to != b)
          std::copy(arr->a.begin() + std::ptrdiff_t(b * size),
                    arr->a.begin() + std::ptrdiff_t((b + 1) * size),
                    arr->a.begin() + std::ptrdiff_t(to * size));
      }
    arr->a.resize(first.back() * size);
    fit_storage(arr->a);
    arr->slot_first = first;
  }
  of = std::move(at);
}

namespace {

// Largest magnitude of a block's entries.
double largest(const double* a, std::size_t n) {
  double m = 0.0;
  for (std::size_t i = 0; i < n; ++i) m = std::max(m, std::abs(a[i]));
  return m;
}

// Whether every entry of a is within limit of b's.
bool agree(const double* a, const double* b, std::size_t n, double limit) {
  for (std::size_t i = 0; i < n; ++i)
    if (!(std::abs(a[i] - b[i]) <= limit)) return false;
  return true;
}

// An element whose blocks stand for others, with the bounds its three blocks allow.
struct Representative {
  int e;
  double limit_ii, limit_bi, limit_ib;
};

}  // namespace

std::vector<int> same_element_blocks(std::span<const double> ii, std::span<const double> bi,
                                     std::span<const double> ib, int nb, int ni, int nelem,
                                     int nfields, std::span<const int> stored_of) {
  const std::size_t nblocks = std::size_t(std::max(nelem, 0)) * std::size_t(std::max(nfields, 0));
  std::vector<int> of(nblocks);
  const std::size_t sii = std::size_t(std::max(ni, 0)) * std::max(ni, 0);
  const std::size_t sbi = std::size_t(std::max(nb, 0)) * std::max(ni, 0);
  const bool have = sii > 0 && ii.size() >= sii * nblocks && bi.size() >= sbi * nblocks &&
                    ib.size() >= sbi * nblocks;
  // The slots are independent (each element is matched within its own slot), and an
  // element is looked up by the sum of its interior block's magnitudes. Each slot takes
  // its own storage: a failure to get it is carried out of the region.
  ThreadFailure failure;
  for_static_blocks(nfields, true, [&](int slot) {
    failure.run([&] {
      const std::size_t first = std::size_t(nelem) * slot;
      if (!have) {
        for (int e = 0; e < nelem; ++e) of[first + std::size_t(e)] = e;
        return;
      }
      const auto block = [&](std::span<const double> a, std::size_t size, int e) {
        const int at = stored_of.empty() ? e : stored_of[std::size_t(e)];
        return a.data() + (first + std::size_t(at)) * size;
      };
      std::vector<Representative> limits(static_cast<std::size_t>(nelem));
      const std::vector<int> slot_of = first_alike(
          nelem,
          [&](int e) {
            const double* a = block(ii, sii, e);
            double sum = 0.0;
            for (std::size_t i = 0; i < sii; ++i) sum += std::abs(a[i]);
            return sum;
          },
          [&](int e, int r) {
            const Representative& l = limits[std::size_t(r)];
            return agree(block(ii, sii, e), block(ii, sii, r), sii, l.limit_ii) &&
                   agree(block(bi, sbi, e), block(bi, sbi, r), sbi, l.limit_bi) &&
                   agree(block(ib, sbi, e), block(ib, sbi, r), sbi, l.limit_ib);
          },
          [&](int r) {
            limits[std::size_t(r)] = {r, kSameBlockTolerance * largest(block(ii, sii, r), sii),
                                      kSameBlockTolerance * largest(block(bi, sbi, r), sbi),
                                      kSameBlockTolerance * largest(block(ib, sbi, r), sbi)};
          });
      std::copy(slot_of.begin(), slot_of.end(), of.begin() + std::ptrdiff_t(first));
    });
  });
  failure.rethrow();
  return of;
}

void condense_element_blocks(std::array<CondensationBlocks*, kNumSysVars> vars, int nb, int ni,
                             int nelem, int nfields, std::ostream& out, BlockArray* coupling) {
  // Which elements share blocks is read off the operators before anything is inverted:
  // with a shared inversion only the elements that stand for themselves are inverted and
  // multiplied, and every element's Schur complement is formed from the left product of
  // the element that stands for it.
  for (CondensationBlocks* v : vars)
    if (v != nullptr && v->block_of != nullptr)
      *v->block_of = ni > 0 ? same_element_blocks(v->interior, v->le_c, v->le_ct, nb, ni, nelem,
                                                  nfields, v->stored_of)
                            : std::vector<int>();
  out << "       Inverting elemental interior-interior matrices...\n";
  const std::int64_t nblocks = std::int64_t(nelem) * nfields;
  const std::size_t sii = std::size_t(ni) * ni, sbi = std::size_t(nb) * ni,
                    sbb = std::size_t(nb) * nb;
  // The operator whose left products may go into the coupling storage: the last one.
  CondensationBlocks* in_place = nullptr;
  for (CondensationBlocks* v : vars)
    if (v != nullptr && coupling != nullptr && ni > 0 && coupling->a.size() == sbi * nblocks)
      in_place = v;
  for (CondensationBlocks* v : vars) {
    if (v == nullptr) continue;
    if (v == in_place)
      v->lc_inv->release();
    else
      v->lc_inv->reshape(nb, ni, nelem, nfields);
  }
  if (ni == 0) return;

  // Blocks are ordered element fastest, so block b = e + nelem * slot of every array. Per
  // operator, read before anything is inverted: the block whose inverse and left product
  // stand for block b's (b itself when none does), and the blocks that stand for
  // themselves. With a shared inversion that is the element block_of names; without, only
  // one whose three blocks are b's to the bit, whose inversion and products would be b's
  // to the bit as well (elements given copies of one element's operator).
  // Where block b's interior and coupling blocks are stored (b itself once written).
  const auto stored = [&](const CondensationBlocks* v, std::int64_t b) {
    if (v->stored_of.empty()) return b;
    return std::int64_t(v->stored_of[std::size_t(b % nelem)]) + nelem * (b / nelem);
  };
  std::array<std::vector<std::int64_t>, kNumSysVars> from, own;
  for (int k = 0; k < kNumSysVars; ++k) {
    const CondensationBlocks* v = vars[k];
    if (v == nullptr || v->block_of == nullptr || v->block_of->empty()) continue;
    const auto same_bits = [&](std::span<const double> a, std::size_t size, std::int64_t b,
                               std::int64_t r) {
      return std::memcmp(a.data() + stored(v, b) * size, a.data() + stored(v, r) * size,
                         size * sizeof(double)) == 0;
    };
    bool any = false;
    from[k].resize(std::size_t(nblocks));
    // The comparisons read every block: over the team.
    for_static_blocks(nblocks, true, [&](std::int64_t b) {
      std::int64_t r = std::int64_t((*v->block_of)[std::size_t(b)]) + nelem * (b / nelem);
      if (r != b && !v->shared_inversion &&
          !(same_bits(v->interior, sii, b, r) && same_bits(v->le_c, sbi, b, r) &&
            same_bits(v->le_ct, sbi, b, r)))
        r = b;
      from[k][std::size_t(b)] = r;
    });
    for (std::int64_t b = 0; b < nblocks; ++b) {
      if (from[k][std::size_t(b)] == b)
        own[k].push_back(b);
      else
        any = true;
    }
    if (!any) {
      from[k].clear();
      own[k].clear();
    }
  }
  const auto standing_for = [&](int k, std::int64_t b) {
    return from[k].empty() ? b : from[k][std::size_t(b)];
  };
  // Over the blocks that stand for themselves.
  const auto over_own = [&](int k, const auto& body) {
    if (from[k].empty())
      parallel_blocks(nblocks, body);
    else
      parallel_blocks(std::int64_t(own[k].size()),
                      [&](std::int64_t i) { body(own[k][std::size_t(i)]); });
  };

  // A block inverted or multiplied in its own place whose values are stored at another
  // element's takes a copy of them first (elements whose copies stand for themselves:
  // same_element_blocks matched them to no earlier one). The coupling blocks are written
  // before any product reads them, or overwrites them with its own.
  for (int k = 0; k < kNumSysVars; ++k) {
    CondensationBlocks* v = vars[k];
    if (v == nullptr || v->stored_of.empty()) continue;
    const auto take = [&](std::span<const double> a, std::size_t size, std::int64_t b) {
      const std::int64_t at = stored(v, b);
      double* to = const_cast<double*>(a.data()) + b * size;
      std::copy(a.data() + at * size, a.data() + (at + 1) * size, to);
    };
    over_own(k, [&](std::int64_t b) {
      if (stored(v, b) == b) return;
      take(v->interior, sii, b);
      take(v->le_c, sbi, b);
      take(v->le_ct, sbi, b);
    });
  }
  for (int k = 0; k < kNumSysVars; ++k) {
    CondensationBlocks* v = vars[k];
    if (v == nullptr) continue;
    over_own(k, [&](std::int64_t b) {
      lapack_matrix_invert(ni, v->interior.subspan(std::size_t(b) * sii, sii), v->failure_message);
    });
  }

  out << "       Evaluating inverse-inner/boundary products for static condensation...\n";
  for (int k = 0; k < kNumSysVars; ++k) {
    CondensationBlocks* v = vars[k];
    if (v == nullptr || v == in_place) continue;
    over_own(k, [&](std::int64_t b) {
      ConstMatMap c(v->le_c.data() + b * sbi, nb, ni);
      ConstMatMap inv(v->interior.data() + b * sii, ni, ni);
      MatMap(v->lc_inv->a.data() + b * sbi, nb, ni).noalias() = c * inv;
    });
  }
  if (in_place != nullptr) {
    // Each block's product goes through a scratch block over its own coupling block,
    // which no other product reads any more.
    const int k = int(std::find(vars.begin(), vars.end(), in_place) - vars.begin());
    over_own(k, [&](std::int64_t b) {
      std::vector<double> left(sbi);
      double* c = coupling->a.data() + b * sbi;
      ConstMatMap inv(in_place->interior.data() + b * sii, ni, ni);
      MatMap(left.data(), nb, ni).noalias() = ConstMatMap(c, nb, ni) * inv;
      std::copy(left.begin(), left.end(), c);
    });
    *in_place->lc_inv = std::move(*coupling);
    coupling->release();
  }

  out << "       Evaluating elemental boundary Schur complements...\n";
  for (int k = 0; k < kNumSysVars; ++k) {
    CondensationBlocks* v = vars[k];
    if (v == nullptr) continue;
    parallel_blocks(nblocks, [&](std::int64_t b) {
      ConstMatMap left(v->lc_inv->a.data() + standing_for(k, b) * sbi, nb, ni);
      ConstMatMap ct(v->le_ct.data() + stored(v, b) * sbi, ni, nb);
      MatMap(v->boundary.data() + b * sbb, nb, nb).noalias() -= left * ct;
    });
  }

  // From here on only the interior recovery reads the inverses, and their lower triangles
  // serve it (they are symmetric): half the storage, and half the reading in every solve.
  // Where elements share blocks only those inverted are packed, each to its place in a
  // packed array of every block: the others hold no inverse, and the caller drops them.
  for (int k = 0; k < kNumSysVars; ++k) {
    CondensationBlocks* v = vars[k];
    if (v == nullptr) continue;
    if (from[k].empty()) {
      pack_lower_blocks(v->interior, ni, nblocks);
      continue;
    }
    const std::size_t ps = packed_size(ni);
    // In ascending order every value moves towards the front: none is overwritten before
    // it is read.
    for (const std::int64_t b : own[k]) {
      std::size_t to = std::size_t(b) * ps;
      const std::size_t at = std::size_t(b) * sii;
      for (int j = 0; j < ni; ++j)
        for (int i = j; i < ni; ++i) v->interior[to++] = v->interior[at + std::size_t(j) * ni + i];
    }
  }
}

namespace {

// The relative time of assembling and factorising a condensed system of nmh unknowns: the
// factorisation's work grows as nmh^1.5 on the nested-dissection orderings of
// two-dimensional meshes, and a bordered pressure system (its leading block pinned and
// analysed apart) takes about 1.5 times an unbordered one of its size.
double task_cost(int nmh, bool bordered) {
  const double n = double(std::max(nmh, 1));
  return n * std::sqrt(n) * (bordered ? 1.5 : 1.0);
}

}  // namespace

void make_global_systems(GlobalSystems& gs, int fields_startindex, int nfields,
                         std::array<const SystemInput*, kNumSysVars> vars,
                         std::span<const double> mode_freqs, int solver_threads, std::ostream& out,
                         std::array<int, kNumSysVars> system_of,
                         const std::function<void(int)>& assembled, bool drop_free_blocks,
                         SharedAnalyses* analyses) {
  // Everything of an earlier preparation goes, whatever its field range was.
  gs = GlobalSystems();
  gs.fields_startindex = fields_startindex;
  gs.nfields = std::max(nfields, 0);
  for (int v = 0; v < kNumSysVars; ++v) {
    if (system_of[v] >= 0 && system_of[v] < v && vars[system_of[v]] != nullptr)
      gs.system_of[v] = system_of[v];
  }
  for (int v = 0; v < kNumSysVars; ++v) {
    if (vars[v] == nullptr || gs.system_of[v] != v) continue;
    gs.hh[v].resize(gs.nfields);
    gs.hd[v].resize(gs.nfields);
    gs.handle[v].resize(gs.nfields);
    for (int s = 0; s < gs.nfields; ++s) {
      init_csr(gs.hh[v][s], 0);
      init_csr(gs.hd[v][s], 0);
    }
  }
  gs.bordered.assign(gs.nfields, 0);
  out << "     Building and factorising global Schur complement matrices...\n";
  out.flush();

  // The fields' threads print their lines each in one piece, under the console lock that
  // the solver's own reports take as well.
  auto say = [&](const std::string& line) { write_lines(out, line + "\n"); };

  // Assembly of operator v's systems of field slot s; the statistics line is kept for
  // printing (and for the operators that share these systems).
  auto assemble = [&](int s, int v, std::array<std::string, kNumSysVars>& lines) {
    const SystemInput* in = vars[v];
    const std::size_t per_field = std::size_t(in->nbperel) * in->nbperel * in->nelem;
    const SchurBlocksView a{in->schur.subspan(per_field * s, per_field), in->nbperel, in->nelem};
    const int nmh = in->nmh[s], nmd = in->nmd[s];
    if (v == 0) {
      const bool border = pressure_needs_border(nmh, nmd, mode_freqs[s]);
      gs.bordered[s] = border;
      lines[v] = global_laplacian_schur_compl(gs.hh[v][s], gs.hd[v][s], a, in->ntot, nmh, nmd,
                                              border, in->num);
    } else {
      lines[v] = global_helmholtzian_schur_compl(gs.hh[v][s], gs.hd[v][s], a, in->ntot, nmh, nmd,
                                                 in->num, v == 4);
    }
  };
  // The fields' systems of one operator mostly share their pattern (the Fourier modes, the
  // perturbation fields): each pattern is analysed once.
  SharedAnalyses own_analyses;
  SharedAnalyses* const shared = analyses != nullptr ? analyses : &own_analyses;
  // Its statistics line, then its factorisation and report.
  // A system that no option factorises ends the preparation naming it: the solver's own
  // lines say only how it failed.
  auto factorise = [&](int s, int v, const std::array<std::string, kNumSysVars>& lines) {
    say(lines[v]);
    try {
      if (v == 0 && gs.bordered[s])
        prep_bordered_csr(gs.handle[v][s], gs.hh[v][s], solver_threads, shared);
      else
        prep_lud_csr(gs.handle[v][s], gs.hh[v][s], true, solver_threads, shared);
    } catch (const Fatal&) {
      static constexpr const char* kSystem[kNumSysVars] = {
          "pressure Laplace", "u velocity Helmholtz", "v velocity Helmholtz",
          "w velocity Helmholtz", "scalar Helmholtz"};
      fatal_report(out,
                   std::string("The ") + kSystem[v] + " system of field " +
                       std::to_string(fields_startindex + s) + " (wavenumber " +
                       neat_real_number(s < int(mode_freqs.size()) ? mode_freqs[s] : 0.0, 6, true) +
                       ") could not be factorised: the solver is not initialized");
    }
    if (drop_free_blocks) gs.hh[v][s] = CsrMatrix();
  };
  // Operator v's systems are another's: that one's lines again.
  auto repeat = [&](int s, int v, const std::array<std::string, kNumSysVars>& lines) {
    const int o = gs.system_of[v];
    say(lines[o]);
    print_factorisation(gs.handle[o][s]);
  };
  // The lines of the operators that share operator v's systems, after v's.
  auto repeat_shared = [&](int s, int v, const std::array<std::string, kNumSysVars>& lines) {
    for (int o = v + 1; o < kNumSysVars; ++o)
      if (vars[o] != nullptr && gs.system_of[o] == v) repeat(s, o, lines);
  };
  const auto field_line = [&](int s, int thread) {
    say("       Field " + std::to_string(fields_startindex + s) + " matrices assembled on thread " +
        std::to_string(thread) + ".");
  };

  if (gs.nfields == 1) {
    // One field: no region, so the factorisation may use the solver's own threads. Per
    // operator in turn: assembly, then factorisation, so that what one operator's
    // assembly and factorisation leave free serves the next; the caller hears of each
    // operator as soon as its element blocks are read.
    field_line(0, 0);
    std::array<std::string, kNumSysVars> lines;
    for (int v = 0; v < kNumSysVars; ++v) {
      if (vars[v] == nullptr) continue;
      if (gs.system_of[v] != v) {
        repeat(0, v, lines);
        continue;
      }
      assemble(0, v, lines);
      if (assembled) assembled(v);
      factorise(0, v, lines);
    }
    return;
  }
  // Every operator's system of every field is a task of its own (assembly, then the
  // factorisation on the task's thread): the team shares out systems rather than whole
  // fields, so that the last round leaves fewer threads idle. A field's line comes from
  // the thread of its first system, before that system's lines.
  struct Task {
    int s, v;
    bool first;
    double cost;  // estimated, relative
  };
  std::vector<Task> tasks;
  for (int s = 0; s < gs.nfields; ++s)
    for (int v = 0, n = 0; v < kNumSysVars; ++v)
      if (vars[v] != nullptr && gs.system_of[v] == v) {
        const int nmh = vars[v]->nmh[s];
        const bool border = v == 0 && pressure_needs_border(nmh, vars[v]->nmd[s], mode_freqs[s]);
        tasks.push_back({s, v, n++ == 0, task_cost(nmh, border)});
      }
  std::vector<double> costs;
  for (const Task& t : tasks) costs.push_back(t.cost);
  std::atomic<bool> failed{false};
  std::exception_ptr error;
  std::mutex error_lock;
  run_region([&] {
    // No exception may leave the region (it would end the program): the share's own
    // storage is taken inside the handler too.
    try {
      // Each thread's share is fixed before any task runs (which thread factorises a system
      // changes none of its values): every thread deals the same list the same way.
      const std::vector<int> mine =
          static_share(costs, omp_get_num_threads(), omp_get_thread_num());
      for (const int t : mine) {
        if (failed.load()) break;
        const Task& task = tasks[std::size_t(t)];
        if (task.first) field_line(task.s, omp_get_thread_num());
        std::array<std::string, kNumSysVars> lines;
        assemble(task.s, task.v, lines);
        factorise(task.s, task.v, lines);
        repeat_shared(task.s, task.v, lines);
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(error_lock);
      if (!failed.exchange(true)) error = std::current_exception();
    }
  });
  if (error) std::rethrow_exception(error);
  if (assembled)
    for (int v = 0; v < kNumSysVars; ++v)
      if (vars[v] != nullptr && gs.system_of[v] == v) assembled(v);
}

}  // namespace dorun

// ---- The preparation sequence ------------------------------------------------------

namespace dorun {
namespace {

std::span<double> all(BlockArray& b) {
  return b.a;
}

// The element blocks of the operators `wanted` (p, u, v, w, s) at le's step and orders,
// their condensation and their global systems, factorised on the team, into sp and el.
void factorise_operators(SolverPrep& sp, ElementOps& el, const Operators& ops, const MeshData& mesh,
                         const LeInput& le, const std::array<bool, kNumSysVars>& wanted,
                         std::ostream& out, SharedAnalyses* analyses);

}  // namespace

void make_inv_matrices(SolverPrep& sp, Operators& ops, const MeshData& mesh, const PrepInput& in,
                       std::ostream& out, SharedAnalyses* analyses) {
  const LeInput& le = *in.le;
  make_we(ops.we, mesh, mesh.geom.jacobians, out);
  make_inv_mass(sp.inv_mg_x, mesh.global_number, mesh.nglobal_x, ops.we);
  make_inv_mass(sp.inv_mg_u, mesh.global_number_u, mesh.nglobal_u, ops.we);
  make_inv_mass(sp.inv_mg_v, mesh.global_number_v, mesh.nglobal_v, ops.we);
  make_inv_mass(sp.inv_mg_w, mesh.global_number_w, mesh.nglobal_w, ops.we);
  if (le.scalar_active) make_inv_mass(sp.inv_mg_s, mesh.global_number_s, mesh.nglobal_s, ops.we);
  out << "     Global inverse mass matrices assembled & inverted.\n";
  out << "     Assembling spatial derivative matrices...\n";
  make_spatial_derivs(ops.derivs, mesh, *in.derivs, out);
  out << "     Building global Laplacian and Helmholtzian matrices for inversion...\n";
  factorise_operators(sp, ops.elem, ops, mesh, le, {true, true, true, true, true}, out, analyses);
  out << "     Matrix factorisation phase complete.\n";
  out.flush();
}

namespace {

// The operators of le's orders and step (velocity's, scalar's where asked) into start, as
// make_start_matrices builds them. A system the solver refuses leaves start empty and the
// start to the shifted solves (false); so does a failed allocation where `no_room_iterates`,
// else it is thrown, start empty.
bool make_step_operators(StartOperators& start, const Operators& ops, const SolverPrep& sp,
                         const MeshData& mesh, const LeInput& le, bool velocity, bool scalar,
                         SharedAnalyses* analyses, bool no_room_iterates) {
  start = StartOperators();
  if (!velocity && !scalar) return false;
  start.solver.share_element_blocks = sp.share_element_blocks;
  // The lines of init's own preparation are not repeated. A stream without a buffer drops
  // them and allocates nothing: a string stream's growth would fail where memory runs out,
  // and the stream would swallow the failure.
  std::ostream quiet(nullptr);
  try {
    factorise_operators(start.solver, start.elem, ops, mesh, le,
                        {false, velocity, velocity, velocity, scalar}, quiet, analyses);
  } catch (const Fatal&) {
    start = StartOperators();
    return false;
  } catch (const std::bad_alloc&) {
    start = StartOperators();
    // No room beside init's operators: the start iterates on those.
    if (no_room_iterates) return false;
    throw;
  }
  start.velocity = velocity;
  start.scalar = scalar;
  return true;
}

}  // namespace

bool make_start_matrices(StartOperators& start, const Operators& ops, const SolverPrep& sp,
                         const MeshData& mesh, const LeInput& le, bool velocity, bool scalar,
                         SharedAnalyses* analyses) {
  LeInput le1 = le;
  le1.ti_order = velocity ? 1 : le.ti_order;
  le1.ti_order_s = scalar ? 1 : le.ti_order_s;
  return make_step_operators(start, ops, sp, mesh, le1, velocity, scalar, analyses, true);
}

void make_start_step_matrices(Operators& ops, const SolverPrep& sp, const MeshData& mesh,
                              const LeInput& le, SharedAnalyses* analyses) {
  // Order and length (in parts of the run's step) of each step below the run's order.
  struct Step {
    int order, split;
  };
  std::vector<Step> steps;
  if (le.ti_order == 3) steps = {{1, 1}, {1, 2}, {2, 1}};
  if (le.ti_order == 2) steps = {{1, 1}};
  // Built aside and put in place whole: a failed allocation leaves those there were.
  std::vector<std::shared_ptr<StartOperators>> built;
  built.reserve(steps.size());
  for (const Step& s : steps) {
    LeInput step = le;
    step.ti_order = s.order;
    step.dt = le.dt / s.split;
    auto start = std::make_shared<StartOperators>();
    if (make_step_operators(*start, ops, sp, mesh, step, true, false, analyses, false))
      built.push_back(std::move(start));
  }
  ops.start_steps = std::move(built);
}

void build_start_steps(Operators& ops, const SolverPrep& sp, const MeshData& mesh,
                       bool base_steps) {
  if (!ops.start_steps_plan || (ops.start_steps_perturbations_only && !base_steps)) return;
  const std::shared_ptr<const StartStepsPlan> plan = ops.start_steps_plan;
  LeInput le = plan->le;
  le.perturbations_only = !base_steps;
  {
    // Init printed the solver's lines of its own systems; these are not its.
    const QuietConsole quiet;
    make_start_step_matrices(ops, sp, mesh, le, plan->analyses.get());
  }
  ops.start_steps_perturbations_only = !base_steps;
  if (base_steps) ops.start_steps_plan.reset();
}

bool start_steps_pay(const StartStepsCosts& costs, int starts, int ahead) {
  return double(starts + std::max(ahead, 1)) * costs.per_start >= costs.build;
}

bool start_steps_due(const Operators& ops, bool base_steps) {
  StartStepsCosts c = ops.start_steps_fields;
  if (base_steps) c += ops.start_steps_base;
  return start_steps_pay(c, ops.start_steps_starts, ops.start_steps_ahead);
}

void count_start_steps(StartStepsCosts& fields, StartStepsCosts& base, const SolverPrep& sp,
                       const MeshData& mesh, double passes, int kinds, int sets) {
  fields = {};
  base = {};
  const GlobalSystems& gs = sp.systems;
  const double nb = mesh.nbperel, ni = mesh.niperel, nloc = nb + ni, nelem = mesh.nelem;
  const double n1 = std::round(mesh.ndimension == 2 ? std::sqrt(nloc) : std::cbrt(nloc));
  for (int slot = 0; slot < gs.nfields; ++slot) {
    const int k = gs.fields_startindex + slot;
    StartStepsCosts c;
    for (int v = kVarU; v <= kVarW; ++v) {
      const int own = gs.system_of[v];
      if (!gs.present(own)) continue;
      const DirectSolver& h = gs.handle[own][std::size_t(slot)];
      // A column: the factor's two substitutions, the right-hand side's condensation and
      // the interior's recovery (A_bi A_ii^-1 and its transpose, the packed inverse).
      const double solve = 2.0 * double(h.factor_nnz()) + nelem * (2.0 * nb * ni + ni * ni);
      // The base flow's one set has w with swirl only; a field's sets have it always.
      if (k > 0 || v != kVarW || sets == 2) c.per_start += passes * solve * (k == 0 ? 1 : sets);
      if (own != v) continue;
      // The elements whose blocks the build forms and inverts (one per element, or those
      // that stand for others where elements share them), every element's copy of its
      // operator, its Schur complement and its scatter into the global system.
      const BlockArray& lc = sp.lc_inv[v];
      const double stored =
          lc.slot_first.size() > std::size_t(slot) + 1
              ? double(lc.slot_first[std::size_t(slot) + 1] - lc.slot_first[std::size_t(slot)])
              : nelem;
      const double blocks =
          stored * (kStartOperatorWork * nloc * nloc * n1 + ni * ni * ni + nb * ni * ni) +
          nelem * (kStartCopyWork * nloc * nloc + nb * nb * ni + kStartAssemblyWork * nb * nb);
      c.build += double(kinds) * (h.factor_work() + blocks);
    }
    (k == 0 ? base : fields) += c;
  }
}

StartOperators* start_step_operators(const Operators& ops, double lambda) {
  for (const std::shared_ptr<StartOperators>& s : ops.start_steps)
    if (s->velocity && s->elem.lambda == lambda) return s.get();
  return nullptr;
}

void StartOperators::release() {
  *this = StartOperators();
}

namespace {

void factorise_operators(SolverPrep& sp, ElementOps& el, const Operators& ops, const MeshData& mesh,
                         const LeInput& le, const std::array<bool, kNumSysVars>& wanted,
                         std::ostream& out, SharedAnalyses* analyses) {
  LeInput le_unshared = le;
  le_unshared.skip_shared_blocks = true;
  le_unshared.share_elements = sp.share_element_blocks;
  make_le(el, mesh, ops.derivs, ops.we, le_unshared, out);

  const int nb = mesh.nbperel, ni = mesh.niperel, nf = el.nfields();
  std::array<bool, kNumSysVars> present = {true, true, true, el.isneedwvel, le.scalar_active};
  std::array<BlockArray*, kNumSysVars> interior = {&el.le_i_fields_p, &el.he_i_fields_u,
                                                   &el.he_i_fields_v, &el.he_i_fields_w,
                                                   &el.he_i_fields_s};
  std::array<BlockArray*, kNumSysVars> inverse = {&el.invle_i_fields_p, &el.invhe_i_fields_u,
                                                  &el.invhe_i_fields_v, &el.invhe_i_fields_w,
                                                  &el.invhe_i_fields_s};
  std::array<BlockArray*, kNumSysVars> boundary = {&el.le_b_fields_p, &el.he_b_fields_u,
                                                   &el.he_b_fields_v, &el.he_b_fields_w,
                                                   &el.he_b_fields_s};
  const std::array<const VarNumbering*, kNumSysVars> num = {&mesh.var_bmaps.p, &mesh.var_bmaps.u,
                                                            &mesh.var_bmaps.v, &mesh.var_bmaps.w,
                                                            &mesh.var_bmaps.s};
  // Operators that are u's (make_le: v and w off the axis form with u's numbering) are
  // neither condensed nor factorised again: they use u's, which halves (thirds) the
  // element blocks, the factors and their set-up time.
  const std::array<int, kNumSysVars> system_of = el.system_of;
  std::array<CondensationBlocks, kNumSysVars> cb;
  std::array<CondensationBlocks*, kNumSysVars> cbp{};
  for (int v = 0; v < kNumSysVars; ++v) {
    sp.block_of[v].clear();
    if (present[v] && !wanted[v]) {
      // An operator of this set that no solve reads (the start's pressure).
      interior[v]->release();
      inverse[v]->release();
      boundary[v]->release();
      present[v] = false;
    }
    if (!present[v] || system_of[v] != v) {
      sp.lc_inv[v].release();
      if (present[v]) {
        interior[v]->release();
        inverse[v]->release();
        boundary[v]->release();
      }
      continue;
    }
    if (ni > 0) *inverse[v] = std::move(*interior[v]);  // the interior storage is inverted
    *interior[v] = BlockArray();
    cb[v] = {all(*inverse[v]),
             all(*boundary[v]),
             el.le_c_fields.a,
             el.le_ct_fields.a,
             &sp.lc_inv[v],
             kInteriorInversionFailure[v],
             sp.share_element_blocks ? &sp.block_of[v] : nullptr,
             v != kVarP,
             el.stored_of};
    cbp[v] = &cb[v];
  }
  condense_element_blocks(cbp, nb, ni, mesh.nelem, nf, out, &el.le_c_fields);
  el.le_c_fields.release();
  el.le_ct_fields.release();
  // The inverses came back packed: their storage shrinks to the packed triangles.
  for (int v = 0; v < kNumSysVars; ++v) {
    if (cbp[v] == nullptr || ni == 0) continue;
    BlockArray& inv = *inverse[v];
    const std::int64_t nblocks = std::int64_t(inv.nelem) * inv.nfields;
    inv.rows = int(packed_size(ni));
    inv.cols = 1;
    if (!sp.block_of[v].empty()) {
      // Blocks no element reads go before the factorisations take their memory; the
      // storage shrinks once, to the blocks kept, in place (copying every packed block to
      // a storage of their size first would be serial work).
      BlockArray* const kept[] = {&inv, &sp.lc_inv[v]};
      keep_shared_blocks(sp.block_of[v], mesh.nelem, nf, kept);
    } else {
      inv.a.resize(packed_size(ni) * std::size_t(nblocks));
      fit_storage(inv.a);
    }
  }

  const std::array<const NodeElemLists*, kNumSysVars> sort = {&mesh.glbl_p_sort, &mesh.glbl_u_sort,
                                                              &mesh.glbl_v_sort, &mesh.glbl_w_sort,
                                                              &mesh.glbl_s_sort};
  std::array<SystemInput, kNumSysVars> sys;
  std::array<const SystemInput*, kNumSysVars> sysp{};
  for (int v = 0; v < kNumSysVars; ++v) {
    if (!present[v]) continue;
    sys[v] = {
        boundary[v]->a,         nb, mesh.nelem, num[v]->nbndry, el.nmh_fields[v], el.nmd_fields[v],
        {num[v]->bmap, sort[v]}};
    sysp[v] = &sys[v];
  }
  // The factorisations run on one thread: threaded kernels group their sums by the
  // thread count, and the factors (so every later result) would change with it.
  const int solver_threads = 1;
  // The solvers hold their own copies of the free blocks (factors, and the matrix itself
  // only until it is factorised); the steps read the factors and the coupling blocks.
  make_global_systems(
      sp.systems, el.fields_startindex, nf, sysp, el.mode_freqs, solver_threads, out, system_of,
      [&](int v) { boundary[v]->release(); }, true, analyses);
}

}  // namespace

}  // namespace dorun
