// SPDX-License-Identifier: GPL-2.0-or-later
// The transient-growth analysis of one perturbation field from its converged modes: energy
// weights and intervals, conjugate pairs and growth rates, the modal Gram matrix and its
// factor, the growth over each interval and the optimal initial and outcome fields (the
// method and its references are in transient_svd.hpp).
#include "stability/transient_svd.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <ostream>

#include "config/pert_vect.hpp"
#include "core/fatal.hpp"
#include "core/fortran_format.hpp"
#include "core/input_files.hpp"
#include "core/io_helpers.hpp"
#include "core/output_file.hpp"
#include "core/owner_views.hpp"
#include "core/run_state.hpp"
#include "mesh/mesh_data.hpp"
#include "operators/operators.hpp"
#include "output/matrix_images.hpp"
#include "output/tec_out.hpp"
#include "stability/arnoldi_vectors.hpp"
#include "stability/lapack_f77.hpp"

namespace dorun {
namespace {

using cd = std::complex<double>;

// The pairing tolerance: a single-precision constant.
const double kTol = double(1e-11f);
const char* const kHyphens = "     -------------------------------\n";

// --- Energy weights --------------------------------------------------------------------

// sqrt of the assembled mass of each entry's unknown for the selected components; 0 for the
// rest, so |weights . x| is the energy of the selected part of x.
std::vector<double> energy_weights(const RunState& state, const MeshOps& mesh_ops,
                                   const ArnoldiBlocks& blocks, const SvdSettings& s) {
  const MeshData& mesh = mesh_ops.mesh;
  const Operators& ops = mesh_ops.ops;
  const std::vector<double> mass = arnoldi_vector_mass(mesh, ops, state.axisymmetric, blocks);
  std::vector<double> w(mass.size(), 0.0);
  const bool selected[4] = {s.norm_u, s.norm_v, s.norm_w, s.norm_s};
  std::size_t off = 0;
  for (const ArnoldiBlock& b : blocks) {
    if (b.size == 0) continue;
    if (selected[b.comp])
      for (std::size_t i = off; i < off + std::size_t(b.size); ++i) w[i] = std::sqrt(mass[i]);
    off += std::size_t(b.size);
  }
  return w;
}

// Euclidean norm with scaling against overflow (the BLAS way).
double scaled_norm(std::span<const double> x) {
  double scale = 0.0, ssq = 1.0;
  for (double v : x) {
    if (v == 0.0) continue;
    const double a = std::fabs(v);
    if (scale < a) {
      ssq = 1.0 + ssq * (scale / a) * (scale / a);
      scale = a;
    } else {
      ssq += (a / scale) * (a / scale);
    }
  }
  return scale * std::sqrt(ssq);
}

double complex_norm(std::span<const cd> x) {
  const int n = int(x.size()), inc = 1;
  return n == 0 ? 0.0 : dznrm2_(&n, x.data(), &inc);
}

// --- Modes -------------------------------------------------------------------------------

struct Modes {
  int n = 0, nconv = 0;
  std::vector<cd> v;  ///< n x nconv, column-major
  std::vector<cd> d;  ///< the eigenvalues
  std::span<cd> col(int j) { return {v.data() + std::size_t(j) * n, std::size_t(n)}; }
};

// A conjugate pair: equal moduli, opposite non-zero imaginary parts and equal real parts.
// Two real eigenvalues of equal modulus (a repeated value, or +-mu) stay two real modes.
bool is_pair(cd a, cd b) {
  return std::fabs(std::abs(a) - std::abs(b)) < kTol && std::fabs(a.imag() + b.imag()) < kTol &&
         std::fabs(a.imag()) > kTol && std::fabs(a.real() - b.real()) < kTol;
}

Modes pair_modes(std::span<const cd> d_z, std::span<const double> v_z, int n, std::ostream& out) {
  const int count = int(d_z.size());
  Modes m;
  m.n = n, m.nconv = count;
  m.v.assign(std::size_t(n) * count, 0.0);
  m.d.assign(d_z.begin(), d_z.end());
  auto src = [&](int j) { return v_z.subspan(std::size_t(j) * n, std::size_t(n)); };
  int pairs = 0;
  for (int i = 0; i < count;) {
    if (i + 1 < count && is_pair(d_z[i], d_z[i + 1])) {
      ++pairs;
      const auto x = src(i), y = src(i + 1);
      auto a = m.col(i), b = m.col(i + 1);
      for (int r = 0; r < n; ++r) a[r] = cd(x[r], y[r]), b[r] = cd(x[r], -y[r]);
      m.d[i + 1] = std::conj(m.d[i]);
      i += 2;
      continue;
    }
    const auto x = src(i);
    std::copy(x.begin(), x.end(), m.col(i).begin());
    if (std::fabs(d_z[i].imag()) > 0.0) {
      out << "     Warning: Eigenvalue " << i + 1 << " has non-zero imaginary component "
          << format_g(d_z[i].imag(), 22, 14) << " but no conjugate pair...?\n";
      if (i + 1 < count)
        out << "              The next eigenvalue is (" << format_g(d_z[i + 1].real(), 22, 14)
            << ", " << format_g(d_z[i + 1].imag(), 22, 14) << ")\n";
    }
    ++i;
  }
  out << kHyphens << "     Number of conjugate pairs found: " << pairs << '\n';
  return m;
}

// sigma = log(mu) / tau, each part divided on its own (a zero mu keeps a zero imaginary
// part); a negative zero imaginary part counts as zero, so a negative real mu gets +pi/tau.
std::vector<cd> growth_rates(std::span<const cd> d, double tau) {
  std::vector<cd> s;
  for (cd mu : d) {
    if (mu.imag() == 0.0) mu = cd(mu.real(), 0.0);
    const cd l = std::log(mu);
    s.emplace_back(l.real() / tau, l.imag() / tau);
  }
  return s;
}

// exp(sigma t), with the real and imaginary parts of sigma t formed separately.
cd multiplier(cd sigma, double t) {
  return std::exp(cd(sigma.real() * t, sigma.imag() * t));
}

bool write_text(const InputFiles& inputs, const std::string& name, const std::string& text,
                std::ostream& out) {
  if (inputs.refuse(name, out)) return false;
  int err = 0;
  if (replace_file_contents(name, text, out, &err)) return true;
  out << "     Error! The file \"" << name << "\" could not be written" << error_suffix(err)
      << "; an earlier file of that name is unchanged.\n";
  return false;
}

bool write_eigenvalue_table(const InputFiles& inputs, const std::string& name,
                            std::span<const cd> d, std::span<const cd> sigmas, std::ostream& out) {
  std::string t =
      "        eigenvalue_number                real_part           imaginary_part          "
      "      magnitude         growth_rate_real         growth_rate_imag\n";
  for (std::size_t j = 0; j < d.size(); ++j)
    t += format_i(long(j + 1), 25) + format_g(d[j].real(), 25, 17) + format_g(d[j].imag(), 25, 17) +
         format_g(std::abs(d[j]), 25, 17) + format_g(sigmas[j].real(), 25, 17) +
         format_g(sigmas[j].imag(), 25, 17) + "\n";
  return write_text(inputs, name, t, out);
}

bool image(const InputFiles& inputs, const SvdSettings& s, const std::string& base,
           const std::vector<cd>& a, int rows, int cols, std::ostream& out) {
  if (!s.vizmat) return true;
  if (inputs.refuse(std::string(trim_right(base)) + ".pgm", out)) return false;
  if (matrix_visualisation_full_c(base, {a.data(), rows, cols, rows}, out)) return true;
  out << "     Error! The image file \"" << trim_right(base) << ".pgm\" could not be written.\n";
  return false;
}

// --- Gram matrix ---------------------------------------------------------------------------

struct Factors {
  CMatrix f, invf;
};

// Unit-energy modes, their Gram matrix, its factor and inverse; false (after a message) when
// a mode has no energy in the selected components.
bool modal_factors(const InputFiles& inputs, Modes& m, std::span<const double> w,
                   const SvdSettings& s, int k, const std::string& prefix, Factors& fx,
                   std::ostream& out) {
  const int n = m.n, nc = m.nconv;
  std::vector<cd> q(std::size_t(n) * nc);
  for (int i = 0; i < nc; ++i) {
    auto v = m.col(i);
    std::span<cd> qi(q.data() + std::size_t(i) * n, std::size_t(n));
    for (int j = 0; j < n; ++j) qi[j] = v[j] * w[j];
    const double e = complex_norm(qi);
    if (!(e > 0.0) || !std::isfinite(e)) {
      out << "     Error! Mode " << i + 1 << " of perturbation field " << k
          << " has no energy in the components of the norm (see \"-fields\"): no transient "
             "growth computed.\n";
      mark_failed(out);
      return false;
    }
    for (int j = 0; j < n; ++j) v[j] /= e, qi[j] /= e;
  }
  const std::string p(trim_right(prefix));
  image(inputs, s, p + "vizmat_svd_q_eigenvectors", m.v, n, nc, out);
  CMatrix gram(std::size_t(nc) * nc);
  for (int a = 0; a < nc; ++a)
    for (int b = 0; b < nc; ++b) {
      cd sum = 0.0;
      for (int i = 0; i < n; ++i)
        sum += std::conj(q[std::size_t(a) * n + i]) * q[std::size_t(b) * n + i];
      gram[std::size_t(b) * nc + a] = sum;
    }
  image(inputs, s, p + "vizmat_svd_M", gram, nc, nc, out);
  fx.f = factor_f_from_m(nc, gram, out);
  fx.invf = inv(nc, fx.f, out);
  image(inputs, s, p + "vizmat_svd_F", fx.f, nc, nc, out);
  return true;
}

// --- Optimal fields ------------------------------------------------------------------------

struct Stage {
  const char* save_text;
  const char* tecp_text;
  const char* console;
};
const Stage kInitial{"save_RSV.dat", "tecp_RSV.plt",
                     "     Saving right singular vector field (optimal initial condition) "};
const Stage kOutcome{"save_LSV.dat", "tecp_LSV.plt", "     Saving left singular vector field "};

void copy_column(PertArray& to, const PertArray& from, int k) {
  const auto src = from.col(k);
  std::copy(src.begin(), src.end(), to.col(k).begin());
}

// The field Re(P x), scaled to unit energy, into every stored level of field k with zero
// pressure; then its files.
bool optimal_field(const RunState& state, const MeshData& mesh, PertFields& pert,
                   const SvdSettings& s, const ArnoldiBlocks& blocks, const PertFieldFiles& files,
                   int k, const std::vector<cd>& p, std::span<const cd> x,
                   std::span<const double> w, const std::string& interval_prefix, const Stage& st,
                   std::ostream& out) {
  const int n = int(w.size()), nc = int(x.size());
  std::vector<double> q0(w.size(), 0.0), weighted(w.size(), 0.0);
  for (int i = 0; i < n; ++i) {
    cd sum = 0.0;
    for (int j = 0; j < nc; ++j) sum += p[std::size_t(j) * n + i] * x[j];
    q0[i] = sum.real();
    weighted[i] = w[i] * q0[i];
  }
  const double e = scaled_norm(weighted);
  if (!(e > 0.0) || !std::isfinite(e)) {
    out << "     Error! The singular vector field of perturbation field " << k
        << " has no energy in the components of the norm: no files written for it.\n";
    mark_failed(out);
    return false;
  }
  for (double& v : q0) v /= e;
  scatter_arnoldi_vector(pert, mesh, blocks, k, q0, 3);
  PertFields& pf = pert;
  for (PertLevels* l : {&pf.up, &pf.vp, &pf.wp_imag})
    copy_column(l->g[2], l->g[3], k), copy_column(l->g[1], l->g[3], k);
  std::fill(pf.pp_g.col(k).begin(), pf.pp_g.col(k).end(), 0.0);
  if (state.wvel_active) {
    for (PertLevels* l : {&pf.up_imag, &pf.vp_imag, &pf.wp})
      copy_column(l->g[2], l->g[3], k), copy_column(l->g[1], l->g[3], k);
    std::fill(pf.pp_imag_g.col(k).begin(), pf.pp_imag_g.col(k).end(), 0.0);
  }
  if (state.scalar_active) {
    copy_column(pf.sp.g[2], pf.sp.g[3], k), copy_column(pf.sp.g[1], pf.sp.g[3], k);
    if (state.wvel_active)
      copy_column(pf.sp_imag.g[2], pf.sp_imag.g[3], k),
          copy_column(pf.sp_imag.g[1], pf.sp_imag.g[3], k);
  }
  const std::string ip(trim(interval_prefix));
  const std::string number = int_to_str_leading_zeros(4, 1);
  bool ok = true;
  if (s.save) {
    const std::string name = ip + add_string_before_extension(st.save_text, number);
    out << kHyphens << st.console << 1 << " to restart file \"" << name << "\"...\n";
    ok &= files.save(k, name, out);
  }
  if (s.tecp) {
    const std::string name =
        files.tecp_name(ip + add_string_before_extension(st.tecp_text, number));
    out << kHyphens << st.console << 1 << " to Tecplot file \"" << name << "\"...\n";
    ok &= files.tecp(k, name, out);
  }
  return ok;
}

}  // namespace

std::string PertFieldFiles::tecp_name(const std::string& plt) const {
  return text ? tec_text_file_name(plt) : plt;
}

std::vector<double> svd_tau_values(const SvdSettings& s) {
  const int n = std::max(s.num_tau, 0);
  const double d = n > 1 ? double(n - 1) : 1.0, a = s.tau_start, b = s.tau_end;
  std::vector<double> t(static_cast<std::size_t>(n), 0.0);
  for (int k = 0; k < n; ++k)
    t[k] = s.tau_linear ? a + (double(k) * (b - a)) / d
                        : std::exp(std::log(a) + (double(k) * (std::log(b) - std::log(a))) / d);
  return t;
}

bool compute_svd(const RunState& state, const MeshOps& mesh_ops, PertFields& pert,
                 const SvdSettings& s, const ArnoldiBlocks& blocks, const InputFiles& input_files,
                 const PertFieldFiles& files, int k, std::span<const cd> d_z,
                 std::span<const double> v_z, int n, const std::string& prefix, std::ostream& out) {
  const std::vector<double> w = energy_weights(state, mesh_ops, blocks, s);
  const std::vector<double> taus = svd_tau_values(s);
  Modes m = pair_modes(d_z, v_z, n, out);
  const int nc = m.nconv;
  const std::vector<cd> sigmas = growth_rates(m.d, s.tau);
  const std::string table_prefix(trim(prefix));
  bool ok = write_eigenvalue_table(input_files, table_prefix + "eigenvalues.dat", m.d, sigmas, out);

  const std::string growth_name = table_prefix + "sqr_singular_values.dat";
  // The table is put on disk whole once its rows are known, by the one output rule.
  std::string growth = "                        t       sqr_singular_value\n";
  Factors fx;
  if (nc > 0 && modal_factors(input_files, m, w, s, k, prefix, fx, out)) {
    // Mode combination of a coefficient vector in energy coordinates: V_Z INVF.
    std::vector<cd> p(std::size_t(n) * nc, 0.0);
    for (int j = 0; j < nc; ++j)
      for (int kk = 0; kk < nc; ++kk) {
        const cd f = fx.invf[std::size_t(j) * nc + kk];
        const auto v = m.col(kk);
        for (int i = 0; i < n; ++i) p[std::size_t(j) * n + i] += v[i] * f;
      }
    std::vector<cd> mults(static_cast<std::size_t>(nc), 0.0);
    for (std::size_t t = 0; t < taus.size(); ++t) {
      const double tau = taus[t];
      const std::string ip =
          std::string(trim_right(prefix)) + "time" + int_to_str_leading_zeros(3, int(t + 1)) + "_";
      for (int j = 0; j < nc; ++j) mults[j] = multiplier(sigmas[j], tau);
      CMatrix b = make_b_from_invf(nc, fx.f, fx.invf, mults);
      ok &= image(input_files, s, ip + "vizmat_svd_B", b, nc, nc, out);
      const SvdResult r = svd_of(nc, b, out);
      ok &= image(input_files, s, ip + "vizmat_svd_v", r.v, nc, nc, out);
      ok &= image(input_files, s, ip + "vizmat_svd_u", r.u, nc, nc, out);
      const double g = r.s[0] * r.s[0];
      out << kHyphens << "     Writing square of principal singular value, G("
          << trim(neat_real_number(tau, 6, true)) << ") = " << trim(neat_real_number(g, 8, true))
          << " to text file \"" << growth_name << "\"...\n";
      growth += format_g(tau, 25, 17) + format_g(g, 25, 17) + '\n';
      if (s.save || s.tecp) {
        ok &= optimal_field(state, mesh_ops.mesh, pert, s, blocks, files, k, p,
                            {r.v.data(), std::size_t(nc)}, w, ip, kInitial, out);
        ok &= optimal_field(state, mesh_ops.mesh, pert, s, blocks, files, k, p,
                            {r.u.data(), std::size_t(nc)}, w, ip, kOutcome, out);
      }
    }
  }
  ok &= write_text(input_files, growth_name, growth, out);
  return ok;
}

}  // namespace dorun
