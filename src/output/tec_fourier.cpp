// SPDX-License-Identifier: GPL-2.0-or-later
// The Tecplot writer of SE/Fourier runs: file name and user expression, brick
// connectivity, synthesis of the mode coefficients at the output planes, coordinates
// (a body of revolution in axisymmetric runs), the variable catalogue and the file.
//
// Output plane k (0 .. N, or 0 .. N - 1 when an axisymmetric run's planes close a full
// circle) lies at z = (N - k) span / N and shows the series at that position, which is
// -k span / N modulo the period: the first plane lies at the end of the span and the
// planes descend from there.
#include "output/tec_fourier.hpp"

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include "core/fatal.hpp"
#include "core/input_files.hpp"
#include "core/io_helpers.hpp"
#include "core/owner_views.hpp"
#include "core/run_state.hpp"
#include "fourier/se_fourier.hpp"
#include "mesh/mesh_data.hpp"
#include "output/tec_field.hpp"
#include "output/tec_out.hpp"
#include "output/tec_plot_points.hpp"
#include "output/tec_state.hpp"
#include "output/user_expression.hpp"
#include "parser/math_parser.hpp"

namespace dorun {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// The user expression's variables: the standard list, then the velocity and its gradient.
constexpr std::string_view kUserVariables =
    "t x y z p rkv sr u v w dudx dudy dudz dvdx dvdy dvdz dwdx dwdy dwdz";

// A compiled user expression, released when the call ends.
struct UserFunction {
  FunctionStore& store;
  int handle = 0;
  ~UserFunction() {
    if (handle > 0) s_destroyfn(store, handle);
  }
};

// The weights of output plane k in the synthesis: a[h] multiplies Re c_h and b[h] Im c_h
// for the coefficients c_0 .. c_{S/2} kept per node. Wavenumber slot s of the S-slot
// transform layout (s = 0 .. S - 1, wavenumber s for s <= S/2, s - S above) takes
// cos(theta_s) and sin(theta_s), theta_s = k_s * k / N * span, when the mode choice
// keeps it; a slot s > S/2 holds the conjugate of c_{S - s}, so its factors join those
// of slot S - s with the sine negated.
struct PlaneFactors {
  std::vector<double> full_cos, full_sin, a, b;

  void make(int s_count, int plane, int nplanes, double span, int mode, bool keep_zero) {
    full_cos.assign(std::size_t(s_count), 0.0);
    full_sin.assign(std::size_t(s_count), 0.0);
    auto set = [&](int s) {
      const int k = s <= s_count / 2 ? s : s - s_count;
      const double wavenumber = (double(k) * kTwoPi) / span;
      const double theta = wavenumber * double(plane) / double(nplanes) * span;
      full_cos[std::size_t(s)] = std::cos(theta);
      full_sin[std::size_t(s)] = std::sin(theta);
    };
    if (mode < 0) {
      for (int s = 0; s < s_count; ++s) set(s);
    } else if (mode == 0) {
      set(0);
    } else if (mode < s_count) {
      set(mode);
      set(s_count - mode);
    }
    if (!keep_zero) full_cos[0] = full_sin[0] = 0.0;
    const int slots = s_count / 2 + 1;
    a.assign(std::size_t(slots), 0.0);
    b.assign(std::size_t(slots), 0.0);
    for (int h = 0; h < slots; ++h) {
      a[h] = full_cos[h];
      b[h] = full_sin[h];
      if (h >= 1 && 2 * h < s_count) {
        a[h] += full_cos[std::size_t(s_count - h)];
        b[h] -= full_sin[std::size_t(s_count - h)];
      }
    }
  }
};

// The series of coefficients c at every geometry node, into plane `plane` of out.
void synthesise(const std::vector<Complex>& c, const PlaneFactors& f, int g_count, int plane,
                std::vector<float>& out) {
  const std::size_t slots = f.a.size();
  float* dst = out.data() + std::size_t(plane) * std::size_t(g_count);
  for (int g = 0; g < g_count; ++g) {
    double sum = 0.0;
    for (std::size_t h = 0; h < slots; ++h) {
      const Complex& x = c[h * std::size_t(g_count) + std::size_t(g)];
      sum += x.real() * f.a[h] + x.imag() * f.b[h];
    }
    dst[g] = static_cast<float>(sum);
  }
}

// The series of a field's own modes (pressure, scalar): the mean always in full, the
// modes 1 .. M - 1 by the factors of their positive wavenumbers, twice.
void synthesise_modes(const ModeArray& a, const std::vector<int>& x_to, const PlaneFactors& f,
                      int g_count, int plane, std::vector<float>& out) {
  const int nmodes = std::min(a.m, int(f.full_cos.size()));
  float* dst = out.data() + std::size_t(plane) * std::size_t(g_count);
  for (int g = 0; g < g_count; ++g) {
    const int n = x_to[g];
    double sum = 0.0;
    for (int k = 1; k < nmodes; ++k) {
      const Complex& x = a.col(k)[n];
      sum += x.real() * f.full_cos[k] + x.imag() * f.full_sin[k];
    }
    dst[g] = static_cast<float>(a.col(0)[n].real() + 2.0 * sum);
  }
}

// One output variable: its name and values at the output nodes.
struct OutVar {
  std::string name;
  std::vector<float> values;
};

// The file name: the running number, then the text name rule. Advances the counter.
std::string file_name_of(const TecFourierRequest& req, int& seq_num) {
  std::string name(trim(req.file_name));
  if (req.numbered) {
    const int n = seq_num++;  // used up even when the call fails later
    name = add_string_before_extension(name, "_" + int_to_str_leading_zeros(4, n));
  }
  if (req.text) name = tec_text_file_name(name);
  return name;
}

}  // namespace

std::vector<std::int32_t> tec_fourier_connectivity(const ElemNumMap& map,
                                                   std::span<const int> global_number,
                                                   int nglobal_x, int nplanes, bool iscircle) {
  const int nq = map.n;
  const int nperel = nq * nq;
  const int nelem = nperel > 0 ? int(global_number.size() / std::size_t(nperel)) : 0;
  std::vector<std::int32_t> conn;
  if (nq < 2 || nplanes < 1) return conn;
  conn.reserve(std::size_t(nelem) * std::size_t(nq - 1) * std::size_t(nq - 1) *
               std::size_t(nplanes) * 8);
  for (int e = 0; e < nelem; ++e) {
    const std::size_t base = std::size_t(e) * std::size_t(nperel);
    auto g = [&](int p, int q) { return global_number[base + std::size_t(map(p, q))] + 1; };
    for (int p = 0; p + 1 < nq; ++p)
      for (int q = 0; q + 1 < nq; ++q) {
        const std::int32_t quad[4] = {g(p, q), g(p, q + 1), g(p + 1, q + 1), g(p + 1, q)};
        for (int r = 0; r < nplanes; ++r) {
          const int upper = (r + 1 == nplanes && iscircle) ? 0 : r + 1;
          for (int c = 0; c < 4; ++c) conn.push_back(r * nglobal_x + quad[c]);
          for (int c = 0; c < 4; ++c) conn.push_back(upper * nglobal_x + quad[c]);
        }
      }
  }
  return conn;
}

bool tec_fourier(const RunState& state, const MeshOps& mesh_ops, const SeFourier& sef,
                 FunctionStore& functions, const UserVars& usrvars, TecOutState& tec,
                 const InputFiles& input_files, const TecFourierRequest& req, std::ostream& out) {
  const MeshData& m = mesh_ops.mesh;
  const RunState& st = state;
  const std::array<bool, 8>& vars = req.tecp_vars;
  out << "     Creating Tecplot data file:\n";
  const int nplanes = req.nplanes;
  if (nplanes < 1) {
    out << "     Error! " << nplanes
        << " output planes requested; at least 1 is needed: no Tecplot file written.\n";
    mark_failed(out);
    return false;
  }
  if (!tec_points_fit((double(nplanes) + 1.0) * double(m.nglobal_x),
                      std::to_string(nplanes) + " plane intervals", out))
    return false;
  if (sef.fft.x.rows() != m.nglobal_x || sef.fft.x.length() != sef.nplanes_adv || !sef.u.exists() ||
      !sef.v.exists() || !sef.w.exists() || !sef.pf.present) {
    out << "     Error! The SE/Fourier fields are not set up (fourier, then init): no Tecplot "
           "file written.\n";
    mark_failed(out);
    return false;
  }
  const bool scalar = st.scalar_active && sef.s.exists();
  if (!tec_selection_holds_a_variable(vars, false, scalar, false, out)) return false;
  const std::string name = file_name_of(req, tec.tec_fourier_seq_num);
  if (!tec_file_name_fits(name, out)) return false;

  UserFunction user{functions};
  if (vars[kTecUsr]) {
    const std::string_view given = trim(req.user_expression);
    ExpressionStatus status = ExpressionStatus::ok;
    std::string text;
    user.handle =
        compile_user_expression(functions, usrvars, given.empty() ? std::string_view("0.0") : given,
                                kUserVariables, status, &text);
    if (status == ExpressionStatus::too_long) {
      out << "     Error! The user expression is longer than " << max_function_text
          << " characters once user variables are substituted: no Tecplot file written.\n";
      mark_failed(out);
      return false;
    }
    if (status != ExpressionStatus::ok) {
      out << "     Error! The user expression \"" << text
          << "\" cannot be compiled: no Tecplot file written.\n";
      mark_failed(out);
      return false;
    }
    out << "       Parsed function \"" << text << "\" for plotting.\n";
  }

  const bool axi = st.axisymmetric;
  const bool iscircle = std::fabs(sef.span - kTwoPi) < double(1e-11f) && axi;
  const int g_count = m.nglobal_x;
  const int last_plane = iscircle ? nplanes - 1 : nplanes;
  const std::int64_t ntec_nodes = (std::int64_t(last_plane) + 1) * std::int64_t(g_count);
  const std::int64_t nbricks = std::int64_t(m.nqdpts - 1) * std::int64_t(m.nqdpts - 1) *
                               std::int64_t(m.nelem) * std::int64_t(nplanes);
  constexpr std::int64_t kMaxInt32 = std::numeric_limits<std::int32_t>::max();
  if (ntec_nodes > kMaxInt32 || nbricks * 8 > kMaxInt32) {
    out << "     Error! " << ntec_nodes << " output nodes and " << nbricks
        << " bricks exceed what a Tecplot file can number: no Tecplot file written.\n";
    mark_failed(out);
    return false;
  }
  const std::vector<std::int32_t> conn =
      tec_fourier_connectivity(m.elem_num_map, m.global_number, g_count, nplanes, iscircle);
  out << "       Node connectivity calculated...\n";

  TecFourierCoefs coefs;
  tec_fourier_coefs(state, mesh_ops, sef, functions, vars, user.handle, coefs, out);
  out << "       Required flow fields computed...\n";

  // The variables in catalogue order, coordinates first (filled after the synthesis).
  const bool cyl_names = axi && req.cylindrical;
  std::vector<OutVar> ov;
  auto add = [&](const char* name_cart, const char* name_axi, bool axi_form) {
    ov.push_back({axi_form ? name_axi : name_cart, std::vector<float>(std::size_t(ntec_nodes))});
    return ov.size() - 1;
  };
  add("X", "X", false);
  add("Y", "Y", false);
  add("Z", "Z", false);
  struct Series {
    std::size_t var;
    const std::vector<Complex>* c;
  };
  std::vector<Series> series;
  std::size_t var_p = 0, var_s = 0, var_v = 0;
  if (vars[kTecVel]) {
    series.push_back({add("U", "U_z", cyl_names), &coefs.u});
    var_v = add("V", "U_r", cyl_names);
    series.push_back({var_v, &coefs.v});
    series.push_back({add("W", "U_theta", cyl_names), &coefs.w});
  }
  if (vars[kTecP]) var_p = add("P", "P", axi);
  if (vars[kTecVort]) {
    series.push_back({add("vort_yz_plane", "vort_r_theta_plane", axi), &coefs.vort[0]});
    series.push_back({add("vort_xz_plane", "vort_z_theta_plane", axi), &coefs.vort[1]});
    series.push_back({add("vort_xy_plane", "vort_zr_plane", axi), &coefs.vort[2]});
  }
  if (vars[kTecDdx]) {
    static const char* const cart[9] = {"du/dx", "du/dy", "du/dz", "dv/dx", "dv/dy",
                                        "dv/dz", "dw/dx", "dw/dy", "dw/dz"};
    static const char* const cyl[9] = {"d(u_z)/dz",     "d(u_z)/dr",     "d(u_z)/d(theta)",
                                       "d(u_r)/dz",     "d(u_r)/dr",     "d(u_r)/d(theta)",
                                       "d(u_theta)/dz", "d(u_theta)/dr", "d(u_theta)/d(theta)"};
    for (int q = 0; q < 9; ++q) series.push_back({add(cart[q], cyl[q], axi), &coefs.grad[q]});
  }
  if (vars[kTecSr]) series.push_back({add("SR", "SR", axi), &coefs.sr});
  if (vars[kTecLambda2]) series.push_back({add("lambda2", "lambda2", axi), &coefs.lambda2});
  if (scalar) var_s = add("scalar", "scalar", axi);
  if (vars[kTecUsr]) series.push_back({add("user_specified", "user_specified", axi), &coefs.usr});

  // Synthesis at every output plane.
  const IndxMaps& ix = m.var_bmaps.indx;
  PlaneFactors f;
  for (int k = 0; k <= last_plane; ++k) {
    f.make(sef.nplanes_adv, k, nplanes, sef.span, req.mode, req.keep_zero_mode);
    if (!req.keep_zero_mode)
      out << "       Zero-wavenumber (fundamental) mode subtracted from Tecplot output "
             "vectors...\n";
    for (const Series& s : series) synthesise(*s.c, f, g_count, k, ov[s.var].values);
    if (vars[kTecP]) synthesise_modes(sef.pf, ix.indx_x_to_p, f, g_count, k, ov[var_p].values);
    if (scalar) synthesise_modes(sef.s.g[3], ix.indx_x_to_s, f, g_count, k, ov[var_s].values);
  }

  // Coordinates: the mesh on every plane; in axisymmetric runs turned about the axis,
  // with the radial and azimuthal velocities turned into Cartesian ones unless kept.
  const Geometry& geo = m.geom;
  for (int k = 0; k <= last_plane; ++k) {
    const double z = double(nplanes - k) / double(nplanes) * sef.span;
    const double cz = std::cos(z), sz = std::sin(z);
    const std::size_t off = std::size_t(k) * std::size_t(g_count);
    for (int g = 0; g < g_count; ++g) {
      const std::size_t i = off + std::size_t(g);
      ov[0].values[i] = static_cast<float>(geo.global_x[g]);
      const float r = static_cast<float>(geo.global_y[g]);
      if (!axi) {
        ov[1].values[i] = r;
        ov[2].values[i] = static_cast<float>(z);
        continue;
      }
      ov[1].values[i] = static_cast<float>(double(r) * cz);
      ov[2].values[i] = static_cast<float>(double(r) * sz);
      if (vars[kTecVel] && !req.cylindrical) {
        const double vr = ov[var_v].values[i], vt = ov[var_v + 1].values[i];
        ov[var_v].values[i] = static_cast<float>(vr * cz - vt * sz);
        ov[var_v + 1].values[i] = static_cast<float>(vr * sz + vt * cz);
      }
    }
  }
  out << "       Tecplot data vectors generated...\n";

  TecZone zone;
  zone.title = "Dorun 3D SE/Fourier data";
  for (const OutVar& v : ov) {
    zone.names.push_back(v.name);
    zone.values.push_back(v.values);
  }
  zone.zone_type = TecZoneType::kFeBrick;
  zone.npoints = ntec_nodes;
  zone.ncells = nbricks;
  zone.connectivity = conn;
  zone.indent_variables = false;

  auto file = TecFile::open(input_files, name, out, "     ", "       ");
  if (!file) return false;
  out << "     Writing 3D SE/Fourier solution to Tecplot file \"" << file->name() << "\"...\n";
  out << tec_included_variables(vars, false, scalar, false, "user_specified") << "\n";
  return file->write(zone, req.text, out);
}

}  // namespace dorun
