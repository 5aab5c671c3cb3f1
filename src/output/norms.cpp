// Domain quadrature on a two- or three-dimensional mesh: the element mass weights (Gauss-
// Lobatto-Legendre weight products times the Jacobian) integrate nodal values element by element,
// exactly for polynomial integrands up to degree 2 nqdpts - 3 per direction on affine
// elements; axisymmetric integrals carry the extra factor 2 pi r of the body of revolution.
#include "output/norms.hpp"

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "core/io_helpers.hpp"
#include "core/run.hpp"
#include "output/result_table.hpp"
#include "parser/simplify_function.hpp"

namespace dorun {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// The newest level of w when it is solved (hexahedral meshes, swirl) and exists in the
// run, else null.
const std::vector<double>* swirl_velocity(const Run& run) {
  const auto& w = run.flow.w.g[3];
  const bool solved = run.mesh.ndimension == 3 || run.state.wvel_active;
  if (!solved || !w || w->size() != std::size_t(run.mesh.nglobal_w)) return nullptr;
  return &*w;
}

// Slots of the integrand's variables, in the order of integral_variable_list.
enum Slot : int {
  kT,
  kX,
  kY,
  kZ,
  kP,
  kRkv,
  kSr,
  kU,
  kV,
  kW,
  kDudx,
  kDudy,
  kDudz,
  kDvdx,
  kDvdy,
  kDvdz,
  kDwdx,
  kDwdy,
  kDwdz,
  kS,
  kNumSlots
};

// The compiled integrand of one call; released when the call ends.
class CompiledIntegrand {
 public:
  CompiledIntegrand(FunctionStore& store, int handle) : store_(store), handle_(handle) {}
  ~CompiledIntegrand() {
    if (handle_ > 0) s_destroyfn(store_, handle_);
  }
  CompiledIntegrand(const CompiledIntegrand&) = delete;
  CompiledIntegrand& operator=(const CompiledIntegrand&) = delete;
  int handle() const { return handle_; }

 private:
  FunctionStore& store_;
  int handle_;
};

}  // namespace

double l2_norm_2d(const Run& run) {
  const MeshData& m = run.mesh;
  const IndxMaps& ix = m.var_bmaps.indx;
  const std::vector<double>& ug = *run.flow.u.g[3];
  const std::vector<double>& vg = *run.flow.v.g[3];
  const std::vector<double>* wg = swirl_velocity(run);
  std::vector<double> vel_mag_sqr(std::size_t(m.nglobal_x));
  for (int n = 0; n < m.nglobal_x; ++n) {
    const double u = ug[ix.indx_x_to_u[n]], v = vg[ix.indx_x_to_v[n]];
    const double w = wg ? (*wg)[ix.indx_x_to_w[n]] : 0.0;
    vel_mag_sqr[n] = u * u + v * v + w * w;
    if (run.state.axisymmetric)
      vel_mag_sqr[n] = vel_mag_sqr[n] * kTwoPi * run.ops.radial.radius_x[n];
  }
  double l2 = 0.0;
  for (int e = 0; e < m.nelem; ++e) {
    const std::size_t base = std::size_t(e) * m.nperel;
    double sub = 0.0;
    for (int j = 0; j < m.nperel; ++j)
      sub += run.ops.we[base + j] * vel_mag_sqr[m.global_number[base + j]];
    l2 += sub;
  }
  return l2;
}

void write_l2norm(const Run& run, std::string_view file_name, std::ostream& out) {
  const double l2 = l2_norm_2d(run);
  const double row[] = {run.state.t, l2};
  TableAppend a{.subject = "L2 norm"};
  a.header = table_column("t") + table_column("L2");
  a.rows = table_row_g(row) + '\n';
  a.tail = ", L2 = " + table_row_g(std::span<const double>(&l2, 1));
  append_table(file_name, a, out);
}

std::optional<double> domain_integral_2d(Run& run, std::string_view expression, std::ostream& out) {
  if (trim(expression).empty()) {
    out << "     Error! No function given: integral not computed.\n";
    return std::nullopt;
  }
  std::string text(trim(expand_user_variables(run.usrvars, trim(expression))));
  text = std::string(trim(simplify_function(text)));
  std::string status;
  const CompiledIntegrand fn(run.functions,
                             s_createfn(run.functions, text, integral_variable_list, &status));
  if (fn.handle() < 1 || status != "OK") {
    out << "     Error! The function could not be compiled: integral not computed.\n";
    return std::nullopt;
  }
  out << "     Parsed function \"" << trim(expression) << "\" for integration.\n";

  const MeshData& m = run.mesh;
  const RunState& st = run.state;
  const SpatialDerivs& sd = run.ops.derivs;
  const CachedFunc& code = *run.functions.find(fn.handle());
  const std::vector<double>& ug = *run.flow.u.g[3];
  const std::vector<double>& vg = *run.flow.v.g[3];
  const std::vector<double>& pg = *run.flow.p_g;
  const std::vector<double>* wg = swirl_velocity(run);
  const bool with_s = st.scalar_active && run.flow.s.exists() && !m.global_number_s.empty();
  const int np = m.nperel;
  const bool three_d = m.ndimension == 3 && wg;
  // One array per variable, so a whole element is evaluated in one call.
  std::vector<double> vals(std::size_t(kNumSlots) * np, 0.0);
  auto slot = [&](int sl) { return std::span<double>(vals.data() + std::size_t(sl) * np, np); };
  for (int k = 0; k < np; ++k) {
    slot(kT)[k] = st.t;
    slot(kRkv)[k] = st.rkv;
  }
  std::vector<double> f(np);
  double total = 0.0;
  for (int e = 0; e < m.nelem; ++e) {
    const std::size_t base = std::size_t(e) * np;
    for (int k = 0; k < np; ++k) {
      const int g = m.global_number[base + k];
      slot(kX)[k] = m.geom.global_x[g];
      slot(kY)[k] = m.geom.global_y[g];
      if (three_d) slot(kZ)[k] = m.geom.global_z[g];
      slot(kU)[k] = ug[m.global_number_u[base + k]];
      slot(kV)[k] = vg[m.global_number_v[base + k]];
      slot(kW)[k] = wg ? (*wg)[m.global_number_w[base + k]] : 0.0;
      slot(kP)[k] = pg[m.global_number_p[base + k]];
      slot(kS)[k] = with_s ? (*run.flow.s.g[3])[m.global_number_s[base + k]] : 0.0;
    }
    ddx_real(sd, e, slot(kU), slot(kDudx));
    ddy_real(sd, e, slot(kU), slot(kDudy));
    ddx_real(sd, e, slot(kV), slot(kDvdx));
    ddy_real(sd, e, slot(kV), slot(kDvdy));
    if (wg) {
      ddx_real(sd, e, slot(kW), slot(kDwdx));
      ddy_real(sd, e, slot(kW), slot(kDwdy));
    }
    if (three_d) {
      ddz(sd, e, slot(kU), slot(kDudz));
      ddz(sd, e, slot(kV), slot(kDvdz));
      ddz(sd, e, slot(kW), slot(kDwdz));
    }
    EvalError err = EvalError::ok;
    s_evaluate_array(code, {vals.data(), std::size_t(np), 1}, f, err);
    if (err != EvalError::ok) {
      out << "     Error! Evaluating the function failed in element " << e + 1 << " ("
          << eval_error_text(err) << "): integral not computed.\n";
      return std::nullopt;
    }
    double sum = 0.0;
    if (st.axisymmetric) {
      const std::vector<double>& radius_u = run.ops.radial.radius_u;
      for (int k = 0; k < np; ++k)
        sum += kTwoPi * radius_u[m.global_number_u[base + k]] * run.ops.we[base + k] * f[k];
    } else {
      for (int k = 0; k < np; ++k) sum += run.ops.we[base + k] * f[k];
    }
    total += sum;
  }
  return total;
}

void evaluate_integral(Run& run, std::string_view file_name, std::string_view expression,
                       std::ostream& out) {
  const std::optional<double> integral = domain_integral_2d(run, expression, out);
  if (!integral) return;
  const double row[] = {run.state.t, *integral};
  TableAppend a{.subject = "integral"};
  a.header = table_column("t") + table_column("integral");
  a.rows = table_row_g(row) + '\n';
  a.tail = ", integral = " + table_row_g(std::span<const double>(&*integral, 1));
  append_table(file_name, a, out);
}

}  // namespace dorun
