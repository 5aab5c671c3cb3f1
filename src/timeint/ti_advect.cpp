// SPDX-License-Identifier: GPL-2.0-or-later
// Assembly of the advection terms into the fields' global numberings: gather each
// element's values through every field's own numbering, evaluate the element kernel,
// scatter-add the mass-weighted nodal values and scale by the inverse assembled mass.
#include "timeint/ti_advect.hpp"

#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "core/thread_sharing.hpp"
#include "mesh/mesh_data.hpp"

namespace dorun {

namespace {

// The storage of the element buffers of `team` threads, each `arrays` nperel-long arrays
// and a kernel's work, sized on the calling thread before any region: an allocation that
// fails inside a region would end the program.
void size_element_buffers(AdvectionScratch& sc, int team, std::size_t arrays, int nperel) {
  const std::size_t np = std::size_t(nperel), nt = std::size_t(team);
  if (sc.buffers.size() < nt) sc.buffers.resize(nt);
  if (sc.work.size() < nt) sc.work.resize(nt);
  for (std::size_t t = 0; t < nt; ++t) {
    if (sc.buffers[t].size() != arrays * np) sc.buffers[t].assign(arrays * np, 0.0);
    if (sc.work[t].a[0].size() != np) sc.work[t].resize(nperel);
  }
}

// Element-local copies of one thread, views into the scratch that size_element_buffers
// sized: gathered inputs and kernel outputs, nperel long each, reused for every element.
template <std::size_t NI, std::size_t NO>
struct ElementBuffers {
  std::array<std::span<double>, NI> in;
  std::array<std::span<double>, NO> out;
  AdvectWork* work;
  ElementBuffers(std::vector<double>& store, AdvectWork& w, int nperel) : work(&w) {
    const std::size_t np = std::size_t(nperel);
    for (std::size_t k = 0; k < NI; ++k) in[k] = std::span(store).subspan(k * np, np);
    for (std::size_t k = 0; k < NO; ++k) out[k] = std::span(store).subspan((NI + k) * np, np);
  }
  std::array<std::span<const double>, NI> in_spans() const {
    std::array<std::span<const double>, NI> s;
    for (std::size_t k = 0; k < NI; ++k) s[k] = in[k];
    return s;
  }
};

// One element: gather and kernel; the outputs stay in buf.out.
template <std::size_t NI, std::size_t NO, class Kernel>
void element_kernel(int e, int nperel, const std::array<std::span<const int>, NI>& in_num,
                    const std::array<std::span<const double>, NI>& in, ElementBuffers<NI, NO>& buf,
                    Kernel& kernel) {
  const std::size_t base = std::size_t(e) * std::size_t(nperel);
  for (std::size_t k = 0; k < NI; ++k)
    for (int i = 0; i < nperel; ++i) buf.in[k][i] = in[k][in_num[k][base + i]];
  kernel(e, buf.in_spans(), buf.out, *buf.work);
}

// The element loop of every driver: out[g] = inv_mg[g] * (sum of the mass-weighted nodal
// values of the element nodes numbered g). On the calling thread the nodes add straight
// into out, element by element. With `parallel` and enough elements, one region does it
// in two loops: the elements write their weighted values to element-local slots, then
// every unknown sums its slots in ascending position, the order of the serial loop, so
// the result is the same bits on any number of threads.
template <std::size_t NI, std::size_t NO, class Kernel>
void assemble_elements(const MeshData& mesh, std::span<const double> we,
                       const std::array<std::span<const int>, NI>& in_num,
                       const std::array<std::span<const double>, NI>& in,
                       const std::array<std::span<const int>, NO>& out_num,
                       const std::array<std::span<double>, NO>& out,
                       const std::array<std::span<const double>, NO>& inv_mg, bool parallel,
                       AdvectionScratch* given, Kernel kernel) {
  const int nelem = mesh.nelem, nperel = mesh.nperel;
  AdvectionScratch own;
  AdvectionScratch& sc = given ? *given : own;
  const int team = parallel ? element_team(std::int64_t(nelem) * nperel) : 1;
  size_element_buffers(sc, team, NI + NO, nperel);

  if (team == 1) {
    for (const auto& o : out) std::fill(o.begin(), o.end(), 0.0);
    ElementBuffers<NI, NO> buf(sc.buffers[0], sc.work[0], nperel);
    for (int e = 0; e < nelem; ++e) {
      element_kernel(e, nperel, in_num, in, buf, kernel);
      const std::size_t base = std::size_t(e) * std::size_t(nperel);
      for (std::size_t k = 0; k < NO; ++k)
        for (int i = 0; i < nperel; ++i)
          out[k][out_num[k][base + i]] += we[base + i] * buf.out[k][i];
    }
    for (std::size_t k = 0; k < NO; ++k)
      for (std::size_t n = 0; n < out[k].size(); ++n) out[k][n] = inv_mg[k][n] * out[k][n];
    return;
  }
  const std::size_t nel = std::size_t(nelem) * std::size_t(nperel);
  std::array<ScatterInverse, 3>& inverse = sc.velocity_inverse ? *sc.velocity_inverse : sc.inverse;
  for (std::size_t k = 0; k < NO; ++k) {
    if (sc.slots[k].size() != nel) sc.slots[k].assign(nel, 0.0);
    inverse[k].build_for(out_num[k].first(nel), int(out[k].size()), mesh.numbering_generation);
  }
  TeamBarrier barrier;
#pragma omp parallel num_threads(team)
  {
    const int tid = omp_get_thread_num();
    ElementBuffers<NI, NO> buf(sc.buffers[tid], sc.work[tid], nperel);
    for (int e : thread_block(nelem)) {
      element_kernel(e, nperel, in_num, in, buf, kernel);
      const std::size_t base = std::size_t(e) * std::size_t(nperel);
      for (std::size_t k = 0; k < NO; ++k) {
        // A node whose unknown no other node shares completes its unknown at once.
        const unsigned char* alone = inverse[k].alone.data() + base;
        for (int i = 0; i < nperel; ++i) {
          const double x = we[base + i] * buf.out[k][i];
          if (alone[i]) {
            const int g = out_num[k][base + i];
            out[k][g] = inv_mg[k][g] * (0.0 + x);
          } else {
            sc.slots[k][base + i] = x;
          }
        }
      }
    }
    barrier.arrive_and_wait();
    for (std::size_t k = 0; k < NO; ++k) {
      const std::vector<int>& gathered = inverse[k].gathered;
      const int ng = int(gathered.size());
      for (int j : thread_block(ng)) {
        const int g = gathered[std::size_t(j)];
        out[k][g] = 0.0;
        inverse[k].gather_add(sc.slots[k], out[k], inv_mg[k], g, g + 1);
      }
    }
    barrier.arrive_and_wait();
  }
}

using UvwKernel = void (*)(const AdvectionKernelData&, int, std::span<const double>,
                           std::span<const double>, std::span<const double>, std::span<double>,
                           std::span<double>, std::span<double>, AdvectWork&);

// The three-component drivers differ only in their element kernel.
void advection_rhs_uvw(const AdvectionKernelData& kd, const AdvectionAssembly& as,
                       std::span<const double> u, std::span<const double> v,
                       std::span<const double> w, std::span<double> du, std::span<double> dv,
                       std::span<double> dw, UvwKernel kernel) {
  const MeshData& m = *as.mesh;
  assemble_elements<3, 3>(m, as.we, {m.global_number_u, m.global_number_v, m.global_number_w},
                          {u, v, w}, {m.global_number_u, m.global_number_v, m.global_number_w},
                          {du, dv, dw}, {as.inv_mg_u, as.inv_mg_v, as.inv_mg_w},
                          as.elem_loop_parallel, as.scratch,
                          [&kd, kernel](int e, auto loc, auto res, AdvectWork& work) {
                            kernel(kd, e, loc[0], loc[1], loc[2], res[0], res[1], res[2], work);
                          });
}

}  // namespace

void advection_rhs_2d(const AdvectionKernelData& kd, const AdvectionAssembly& as,
                      std::span<const double> u, std::span<const double> v, std::span<double> du,
                      std::span<double> dv) {
  const MeshData& m = *as.mesh;
  assemble_elements<2, 2>(m, as.we, {m.global_number_u, m.global_number_v}, {u, v},
                          {m.global_number_u, m.global_number_v}, {du, dv},
                          {as.inv_mg_u, as.inv_mg_v}, as.elem_loop_parallel, as.scratch,
                          [&kd](int e, auto loc, auto res, AdvectWork& work) {
                            make_local_accel_vect_2d(kd, e, loc[0], loc[1], res[0], res[1], work);
                          });
}

void advection_rhs_2d_w(const AdvectionKernelData& kd, const AdvectionAssembly& as,
                        std::span<const double> u, std::span<const double> v,
                        std::span<const double> w, std::span<double> du, std::span<double> dv,
                        std::span<double> dw) {
  advection_rhs_uvw(kd, as, u, v, w, du, dv, dw, make_local_accel_vect_2d_w);
}

void advection_rhs_3d(const AdvectionKernelData& kd, const AdvectionAssembly& as,
                      std::span<const double> u, std::span<const double> v,
                      std::span<const double> w, std::span<double> du, std::span<double> dv,
                      std::span<double> dw) {
  advection_rhs_uvw(kd, as, u, v, w, du, dv, dw, make_local_accel_vect_3d);
}

void advection_rhs_s(const SpatialDerivs& sd, const AdvectionAssembly& as,
                     std::span<const double> u, std::span<const double> v,
                     std::span<const double> w, std::span<const double> s, std::span<double> ds) {
  const MeshData& m = *as.mesh;
  if (w.empty()) {
    assemble_elements<3, 1>(m, as.we, {m.global_number_u, m.global_number_v, m.global_number_s},
                            {u, v, s}, {m.global_number_s}, {ds}, {as.inv_mg_s}, false, as.scratch,
                            [&sd](int e, auto loc, auto res, AdvectWork& work) {
                              make_loc_accel_vect_s(sd, e, loc[0], loc[1], {}, loc[2], res[0],
                                                    work);
                            });
    return;
  }
  assemble_elements<4, 1>(
      m, as.we, {m.global_number_u, m.global_number_v, m.global_number_w, m.global_number_s},
      {u, v, w, s}, {m.global_number_s}, {ds}, {as.inv_mg_s}, false, as.scratch,
      [&sd](int e, auto loc, auto res, AdvectWork& work) {
        make_loc_accel_vect_s(sd, e, loc[0], loc[1], loc[2], loc[3], res[0], work);
      });
}

}  // namespace dorun
