// Mode-by-mode derivatives of SE/Fourier fields (see sef_mode_gradients.hpp). The element
// sums are added in element order at each unknown and scaled by the inverse assembled mass
// once all elements are in, so a mode's result does not depend on which thread forms it.
#include "fourier/sef_mode_gradients.hpp"

#include "core/run.hpp"
#include "fourier/se_fourier.hpp"

namespace dorun {

SefFieldView sef_field_view(const Run& run, int var) {
  const MeshData& m = run.mesh;
  const SolverPrep& sp = run.solver;
  switch (var) {
    case 0:
      return {m.nglobal_u, m.global_number_u, sp.inv_mg_u};
    case 1:
      return {m.nglobal_v, m.global_number_v, sp.inv_mg_v};
    case 2:
      return {m.nglobal_w, m.global_number_w, sp.inv_mg_w};
    default:
      return {m.nglobal_s, m.global_number_s, sp.inv_mg_s};
  }
}

void sef_mode_gradient(const Run& run, const SefFieldView& fv, int k, const Complex* in,
                       Complex* dx, Complex* dy, Complex* dz, SefGradientWork& work) {
  const MeshData& m = run.mesh;
  const std::size_t n = std::size_t(fv.n);
  if (dz) {
    const Complex ik(0.0, run.ops.elem.sef_z_omegas[std::size_t(k)]);
    for (std::size_t j = 0; j < n; ++j) dz[j] = ik * in[j];
  }
  for (std::size_t j = 0; j < n; ++j) dx[j] = dy[j] = 0.0;
  const int np = m.nperel;
  const std::span<const double> we = run.ops.we;
  for (int e = 0; e < m.nelem; ++e) {
    const std::size_t e0 = std::size_t(e) * np;
    for (int i = 0; i < np; ++i) work.vals[i] = in[fv.gnum[e0 + i]];
    ddx_cmplx(run.ops.derivs, e, work.vals, work.dx);
    ddy_cmplx(run.ops.derivs, e, work.vals, work.dy);
    for (int i = 0; i < np; ++i) {
      const int g = fv.gnum[e0 + i];
      dx[g] += we[e0 + i] * work.dx[i];
      dy[g] += we[e0 + i] * work.dy[i];
    }
  }
  for (std::size_t j = 0; j < n; ++j) {
    dx[j] *= fv.inv_mg[j];
    dy[j] *= fv.inv_mg[j];
  }
}

void sef_mode_gradients(const Run& run, const SefFieldView& fv, const ModeArray& f, ModeArray& dx,
                        ModeArray& dy, ModeArray& dz) {
  dx.create(f.n, f.m);
  dy.create(f.n, f.m);
  dz.create(f.n, f.m);
#pragma omp parallel
  {
    SefGradientWork work(run.mesh.nperel);
#pragma omp for schedule(static)
    for (int k = 0; k < f.m; ++k)
      sef_mode_gradient(run, fv, k, f.col(k), dx.col(k), dy.col(k), dz.col(k), work);
  }
}

}  // namespace dorun
