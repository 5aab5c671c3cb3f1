// Assembly of the advection terms into the fields' global numberings: gather each
// element's values through every field's own numbering, evaluate the element kernel,
// scatter-add the mass-weighted nodal values and scale by the inverse assembled mass.
#include "timeint/ti_advect.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "mesh/mesh_data.hpp"

namespace dorun {

namespace {

// Element-local copies of one thread: gathered inputs, kernel outputs and the kernel's
// scratch, all nperel long and reused for every element.
template <std::size_t NI, std::size_t NO>
struct ElementBuffers {
  std::array<std::vector<double>, NI> in;
  std::array<std::vector<double>, NO> out;
  AdvectWork work;
  explicit ElementBuffers(int nperel) : work(nperel) {
    for (auto& v : in) v.assign(std::size_t(nperel), 0.0);
    for (auto& v : out) v.assign(std::size_t(nperel), 0.0);
  }
  std::array<std::span<const double>, NI> in_spans() const {
    std::array<std::span<const double>, NI> s;
    for (std::size_t k = 0; k < NI; ++k) s[k] = in[k];
    return s;
  }
  std::array<std::span<double>, NO> out_spans() {
    std::array<std::span<double>, NO> s;
    for (std::size_t k = 0; k < NO; ++k) s[k] = out[k];
    return s;
  }
};

// One element: gather, kernel, weighted scatter-add into acc.
template <std::size_t NI, std::size_t NO, class Kernel>
void element_contribution(int e, int nperel, std::span<const double> we,
                          const std::array<std::span<const int>, NI>& in_num,
                          const std::array<std::span<const double>, NI>& in,
                          const std::array<std::span<const int>, NO>& out_num,
                          const std::array<std::span<double>, NO>& acc, ElementBuffers<NI, NO>& buf,
                          Kernel& kernel) {
  const std::size_t base = std::size_t(e) * std::size_t(nperel);
  for (std::size_t k = 0; k < NI; ++k)
    for (int i = 0; i < nperel; ++i) buf.in[k][i] = in[k][in_num[k][base + i]];
  kernel(e, buf.in_spans(), buf.out_spans(), buf.work);
  for (std::size_t k = 0; k < NO; ++k)
    for (int i = 0; i < nperel; ++i) acc[k][out_num[k][base + i]] += we[base + i] * buf.out[k][i];
}

// The element loop of every driver. out is zeroed first and scaled by inv_mg last; in
// between every element node adds its weighted value, on the calling thread or, with
// `parallel`, in one region whose threads each take a contiguous block of elements and
// merge full-length private sums under a critical section.
template <std::size_t NI, std::size_t NO, class Kernel>
void assemble_elements(const MeshData& mesh, std::span<const double> we,
                       const std::array<std::span<const int>, NI>& in_num,
                       const std::array<std::span<const double>, NI>& in,
                       const std::array<std::span<const int>, NO>& out_num,
                       const std::array<std::span<double>, NO>& out,
                       const std::array<std::span<const double>, NO>& inv_mg, bool parallel,
                       Kernel kernel) {
  const int nelem = mesh.nelem, nperel = mesh.nperel;
  for (const auto& o : out) std::fill(o.begin(), o.end(), 0.0);

  if (!parallel) {
    ElementBuffers<NI, NO> buf(nperel);
    for (int e = 0; e < nelem; ++e)
      element_contribution(e, nperel, we, in_num, in, out_num, out, buf, kernel);
  } else {
#pragma omp parallel
    {
      ElementBuffers<NI, NO> buf(nperel);
      std::array<std::vector<double>, NO> priv;
      std::array<std::span<double>, NO> acc;
      for (std::size_t k = 0; k < NO; ++k) {
        priv[k].assign(out[k].size(), 0.0);
        acc[k] = priv[k];
      }
#pragma omp for schedule(static) nowait
      for (int e = 0; e < nelem; ++e)
        element_contribution(e, nperel, we, in_num, in, out_num, acc, buf, kernel);
#pragma omp critical(dorun_advection_reduction)
      for (std::size_t k = 0; k < NO; ++k)
        for (std::size_t n = 0; n < out[k].size(); ++n) out[k][n] += priv[k][n];
    }
  }
  for (std::size_t k = 0; k < NO; ++k)
    for (std::size_t n = 0; n < out[k].size(); ++n) out[k][n] = inv_mg[k][n] * out[k][n];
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
                          as.elem_loop_parallel,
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
                          {as.inv_mg_u, as.inv_mg_v}, as.elem_loop_parallel,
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
                            {u, v, s}, {m.global_number_s}, {ds}, {as.inv_mg_s}, false,
                            [&sd](int e, auto loc, auto res, AdvectWork& work) {
                              make_loc_accel_vect_s(sd, e, loc[0], loc[1], {}, loc[2], res[0],
                                                    work);
                            });
    return;
  }
  assemble_elements<4, 1>(
      m, as.we, {m.global_number_u, m.global_number_v, m.global_number_w, m.global_number_s},
      {u, v, w, s}, {m.global_number_s}, {ds}, {as.inv_mg_s}, false,
      [&sd](int e, auto loc, auto res, AdvectWork& work) {
        make_loc_accel_vect_s(sd, e, loc[0], loc[1], loc[2], loc[3], res[0], work);
      });
}

}  // namespace dorun
