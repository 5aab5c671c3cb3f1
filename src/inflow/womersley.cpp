// SPDX-License-Identifier: GPL-2.0-or-later
// Womersley inflow: coefficient file, set-up and the profile.
#include "inflow/womersley.hpp"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <ostream>

#include "config/ti_vect.hpp"
#include "core/fatal.hpp"
#include "core/line_reader.hpp"
#include "core/run_state.hpp"
#include "inflow/bessel.hpp"
#include "mesh/mesh_data.hpp"

namespace dorun {

namespace {

const std::complex<double> kI(0.0, 1.0);
// e^{i pi/4}: I0(e^{i pi/4} x) = J0(i^{3/2} x).
const std::complex<double> kEighth(std::sqrt(0.5), std::sqrt(0.5));

// The boxed report of a coefficient file or setting the profile cannot be built from. The
// profile is left as it was: at a terminal the command is refused and may be typed again,
// otherwise the run ends.
[[noreturn]] void critical_error_womersley(const RunState& state, std::ostream& out,
                                           const std::string& reason) {
  out << "     *****\n"
         "     ***** ERROR!  Failure in Womersley profile initialisation routine:\n"
         "     *****         "
      << reason << "\n     *****\n"
      << (state.command_typed_at_terminal ? "     *****         \"WOMERSLEY\" command ignored.\n"
                                          : "     *****         Dorun terminating...\n")
      << "     *****\n";
  out.flush();
  throw InputError("Failure in Womersley profile initialisation routine");
}

// Next line holding items; false at the end of the file.
bool next_line(LineReader& in, InputSource& src) {
  while (in.read_line(src))
    if (in.num_items() > 0) return true;
  return false;
}

}  // namespace

std::complex<double> womersley_harmonic(const WomersleyData& w, int k, double r) {
  const double rho = std::abs(2.0 * r / w.diameter);
  const double a = w.alphas[k];
  const std::complex<double> z = kEighth * a;  // L_k = i z
  // J0(L rho) / J0(L) = I0(z rho) / I0(z) = e^{z (rho - 1)} I0s(z rho) / I0s(z), bounded.
  const std::complex<double> i0 = bessel_i_scaled(0, z);
  const std::complex<double> ratio = std::exp(z * (rho - 1.0)) * bessel_i_scaled(0, z * rho) / i0;
  std::complex<double> g = w.fourier_coeffs[k];
  if (w.velocity_mode) {
    // J0(L) - (2/L) J1(L) = I0(z) - (2/z) I1(z), with J1(i z) = i I1(z); both scaled alike.
    g = kI * w.omegas[k] * g * i0 / (i0 - (2.0 / z) * bessel_i_scaled(1, z));
  }
  return g / (kI * w.omegas[k]) * (1.0 - ratio);
}

double womersley_steady(const WomersleyData& w, double r, double rkv) {
  const double c1 = w.fourier_coeffs[0].real();
  if (w.velocity_mode) {
    const double rho = 2.0 * r / w.diameter;
    return 2.0 * c1 * (1.0 - rho * rho);
  }
  return 0.25 * c1 * rkv * (0.25 * w.diameter * w.diameter - r * r);
}

double calc_womersley(const WomersleyData& w, double r, double t, double rkv) {
  double u = womersley_steady(w, r, rkv);
  for (int k = 1; k < w.nmodes; ++k)
    u += (womersley_harmonic(w, k, r) * std::exp(kI * (w.omegas[k] * t))).real();
  return u;
}

void womersley_set_rkv(WomersleyData& w, double rkv) {
  w.rkv_alphas = rkv;
  w.alphas.assign(w.nmodes, 0.0);
  for (int k = 0; k < w.nmodes; ++k) w.alphas[k] = std::sqrt(w.omegas[k] * rkv) * 0.5 * w.diameter;
  const int nh = std::max(w.nmodes - 1, 0);
  w.cache.assign(std::size_t(w.nnodes) * nh, {});
  for (int j = 0; j < w.nnodes; ++j)
    for (int k = 1; k < w.nmodes; ++k)
      w.cache[std::size_t(j) * nh + (k - 1)] = womersley_harmonic(w, k, w.bndry_rs[j]);
}

void init_womersley(WomersleyData& womersley, LineReader& input, const MeshData& mesh,
                    const RunState& state, const std::string& file, double d, double omega,
                    bool velocity, std::ostream& out) {
  WomersleyData w;
  std::error_code ec;
  if (!std::filesystem::exists(file, ec))
    critical_error_womersley(state, out, "Pressure gradient data file \"" + file + "\" not found.");
  LineReader& in = input;
  InputSource src = InputSource::open_file(file);
  src.name_in_reports();
  if (!src.ok() || src.first_read_fails())
    critical_error_womersley(state, out,
                             "Pressure gradient data file \"" + file + "\" cannot be read.");
  if (!next_line(in, src))
    critical_error_womersley(state, out,
                             "Number of Fourier modes in pressure gradient file not given.");
  w.nmodes = in.readi();
  // The profile is undefined for these: refused here rather than dividing by zero later.
  if (w.nmodes < 1)
    critical_error_womersley(state, out, "At least one Fourier coefficient is required.");
  // Each coefficient takes a line of at least four bytes ("0 0" and its end): a count the
  // file cannot hold is refused before its storage is made.
  const std::uintmax_t bytes = std::filesystem::file_size(file, ec);
  if (ec || std::uintmax_t(w.nmodes) > bytes / 4)
    critical_error_womersley(state, out,
                             "The file cannot hold the " + std::to_string(w.nmodes) +
                                 " Fourier modes its first line counts.");
  if (!(d > 0.0)) critical_error_womersley(state, out, "The diameter must be positive.");
  if (w.nmodes > 1 && omega == 0.0)
    critical_error_womersley(state, out, "The angular frequency must be nonzero with harmonics.");
  if (w.nmodes > 1 && omega * state.rkv < 0.0)
    critical_error_womersley(state, out,
                             "The angular frequency and RKV must not be of opposite signs.");
  w.fourier_coeffs.resize(w.nmodes);
  for (int k = 0; k < w.nmodes; ++k) {
    if (!next_line(in, src) || in.num_items() < 2)
      critical_error_womersley(
          state, out, "Insufficient Fourier mode components in file (two per line required).");
    const double re = in.readf();
    const double im = in.readf();
    w.fourier_coeffs[k] = {re, im};
  }
  w.omegas.resize(w.nmodes);
  for (int k = 0; k < w.nmodes; ++k) w.omegas[k] = k * omega;
  w.diameter = d;
  w.velocity_mode = velocity;
  const VarBmaps& vb = mesh.var_bmaps;
  for (int i = vb.u.nhomog; i < vb.u.nbndry; ++i) {
    const double y = mesh.geom.global_y[vb.indx.indx_u_to_x[i]];
    if (y < 0.5 * d) {
      w.bndry_nodes.push_back(i);
      w.bndry_rs.push_back(y);
    }
  }
  w.nnodes = static_cast<int>(w.bndry_nodes.size());
  womersley_set_rkv(w, state.rkv);
  womersley = std::move(w);
}

namespace {

void womersley_into(WomersleyData& w, double t, double rkv, std::vector<double>& u) {
  womersley_values(w, t, rkv, [&](int n, double v) { u[n] = v; });
}

}  // namespace

void impose_womersley(WomersleyData& w, double t, double rkv, std::vector<double>& u_est) {
  if (w.nnodes == 0) return;
  womersley_into(w, t, rkv, u_est);
}

void womersley_start_levels(WomersleyData& w, const MeshData& mesh, const RunState& state,
                            TimeLevels& u) {
  if (w.nnodes == 0 || mesh.ndimension != 2) return;
  const double t = state.t, dt = state.dt;
  if (!u.exists()) return;
  womersley_into(w, t, state.rkv, u.g3());
  womersley_into(w, t - dt, state.rkv, u.g2());
  womersley_into(w, t - (dt + dt), state.rkv, u.g1());
}

}  // namespace dorun
