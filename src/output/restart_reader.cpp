// SPDX-License-Identifier: GPL-2.0-or-later
// Restart file reader: entry checks, header, first pass (structure, bounds, parameters,
// match with the mesh), second pass (values into buffers), then parameters and records
// placed into the field store.
#include "output/restart_reader.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "config/config_data.hpp"
#include "config/pert_vect.hpp"
#include "config/ti_vect.hpp"
#include "core/binary_io.hpp"
#include "core/fatal.hpp"
#include "core/io_helpers.hpp"
#include "core/owner_views.hpp"
#include "core/run_state.hpp"
#include "fourier/se_fourier.hpp"
#include "mesh/bndry_id.hpp"
#include "mesh/domain_interp.hpp"
#include "mesh/mesh_data.hpp"
#include "numerics/gll.hpp"
#include "output/field_reinterp.hpp"
#include "output/open_side_record.hpp"
#include "output/restart_format.hpp"
#include "output/unlocated_nodes.hpp"

namespace dorun {

LoadRoute route_record(bool complex, int whichvar, int varplane, int floq_mode, bool isfourier3d,
                       bool scalar_active, int maxfourier_mode) {
  if (whichvar == kWhichS && !scalar_active) return LoadRoute::ignored;
  if (!complex) {
    if (whichvar >= kWhichX) return LoadRoute::ignored;  // coordinates
    if (isfourier3d) return LoadRoute::se_fourier_real;
    return floq_mode == 0 ? LoadRoute::base_flow : LoadRoute::pert_real;
  }
  if (isfourier3d && varplane <= maxfourier_mode) {
    // A mode number below 1 names no mode column.
    if (varplane < 1 && floq_mode == 0) return LoadRoute::ignored;
    return LoadRoute::se_fourier_complex;
  }
  return floq_mode == 0 ? LoadRoute::base_flow : LoadRoute::pert_complex;
}

namespace {

// One record as the first pass found it.
struct RecordInfo {
  int field_id = 0;
  int which = 0;  // WHICHPARAM or WHICHVAR
  int vartype = 0, vartime = 0, varplane = 0;
  std::int32_t length = 0;
  std::int64_t values_at = 0;  // byte offset of the values (data records)
  bool complex() const { return vartype == kTypeComplex; }
};

struct ParsedFile {
  int loadver = 0;
  int num_fields = 0;
  std::vector<RecordInfo> records;
  std::optional<double> t, dt, rkv;
  std::optional<std::int32_t> nelem, nqdpts, nplanes;
  std::vector<double> x_svd, y_svd, z_svd;
  int nreal = 0, ncmplx = 0;
  // Set by the match with the run: the saved mesh's element-local vector length and how
  // its records reach the current discretisation (0 as they are, 1 to the current
  // element order, 2 onto the current mesh by the stored coordinates).
  std::int64_t saved_len = 0;
  int reinterpolate = 0;
  // The open sides' counts that follow the records, where the file has them.
  std::optional<std::vector<OpenSideRecordEntry>> open_sides;
};

// The data records' values as the second pass buffered them, scaled, one column of
// `rows` values per record of each kind, in file order.
struct Buffers {
  std::size_t rows = 0;
  std::vector<const RecordInfo*> real, cmplx;
  // Not cleared when made: every record fills its whole column (its length is the
  // mesh's), and clearing hundreds of megabytes first would double the memory traffic.
  BigArray<double> vectors_real64;
  BigArray<std::complex<double>> vectors_cmplx64;
};

struct Loader {
  RunState& state;
  const MeshData& mesh;
  ConfigData& cfg;
  const FunctionStore& functions;
  Fields fields;
  const LoadArgs& args;
  std::ostream& out;
  int floq_mode = 0;
  int maxfourier_mode = 1;

  std::string pct(int i, int n) const {
    return std::string(trim_right(neat_real_number(100.0 * i / n, 2, true)));
  }
  int fail(int code, const std::string& line, bool empty_line = true) {
    out << line << '\n';
    if (empty_line) out << '\n';
    return code;
  }
};

constexpr const char* kAborting = ". Load routine aborting.";

// ---- Entry and header ------------------------------------------------------------

}  // namespace

std::optional<int> load_target(const RunState& st, int k, std::ostream& out) {
  if (k < 0) {
    out << "     Error! Field number " << k << " is negative. \"LOAD\" routine terminating.\n";
    mark_failed(out);
    return std::nullopt;
  }
  // A run without perturbation fields or modes has no column for any other field.
  const bool pert = st.nfloq_modes >= 1;
  if (k >= 1 && !pert && !st.isfourier3d) {
    out << "     Error! Neither perturbation fields nor an SE/Fourier 3D computation are "
           "active. User must call FLOQ\n"
        << "            or FOURIER to map fields onto non-zero field/mode numbers. \"LOAD\" "
           "routine terminating.\n";
    mark_failed(out);
    return std::nullopt;
  }
  int target = k;
  if (k > st.nfloq_modes && pert) {
    out << "     Warning! Perturbation field number " << k
        << " greater than number of active fields (" << st.nfloq_modes << ").\n"
        << "              Field being loaded will be mapped onto perturbation field number "
        << st.nfloq_modes << " instead.\n";
    target = st.nfloq_modes;
  }
  if (target > st.nfourier_planes / 2 && st.isfourier3d) {
    out << "     Warning! Fourier mode field number " << k
        << " greater than number of Fourier modes (" << st.nfourier_planes / 2 << ").\n"
        << "              Field being loaded will be mapped onto mode number "
        << st.nfourier_planes / 2 << " instead.\n";
    target = st.nfourier_planes / 2;
  }
  return target;
}

namespace {

int entry_checks(Loader& L) {
  const std::optional<int> target = load_target(L.state, L.args.floq_mode, L.out);
  if (!target) return kLoadBadTarget;
  L.floq_mode = *target;
  return kLoadOk;
}

constexpr const char* kHeaderTruncated =
    "     Error! File ends inside its header: it is empty or truncated. \"LOAD\" routine "
    "terminating.";
constexpr const char* kHeaderForeign =
    "     Error reading file header! File is incompatible with current restart file format.";

int read_header(Loader& L, BinaryIn& in, ParsedFile& f) {
  std::string header;
  if (!get_text(in, header, kRestartHeaderLen)) {
    // Shorter than a header: a cut restart file if what is there begins like one.
    std::string head;
    if (!in.seek(0) || !get_text(in, head, std::size_t(in.size())))
      return L.fail(kLoadTruncated, kHeaderTruncated, false);
    const std::size_t n = std::min(head.size(), kRestartMagic.size());
    const bool restart_like = head.compare(0, n, kRestartMagic.substr(0, n)) == 0;
    return restart_like ? L.fail(kLoadTruncated, kHeaderTruncated, false)
                        : L.fail(kLoadBadHeader, kHeaderForeign, false);
  }
  if (!header.starts_with(kRestartMagic)) return L.fail(kLoadBadHeader, kHeaderForeign, false);
  const std::string ver = header.substr(kRestartMagic.size());
  if (!std::all_of(ver.begin(), ver.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return L.fail(
        kLoadInconsistent,
        "     Error reading file header! Version characters \"" + ver + "\" are not a number.",
        false);
  f.loadver = std::stoi(ver);
  L.out << "       Dorun restart file version " << f.loadver << " detected. Reading contents...\n";
  std::int32_t n = 0;
  if (!get_i32(in, n)) return L.fail(kLoadTruncated, kHeaderTruncated, false);
  f.num_fields = n;
  if (n < 0)
    return L.fail(
        kLoadBadCount,
        "     Error! File contains an illegal number of fields (" + std::to_string(n) + ").",
        false);
  // Every record takes at least kMinRecordBytes: the count is bounded by the file's size
  // before anything is sized by it.
  const std::int64_t most = in.remaining() / kMinRecordBytes;
  if (n > most) {
    L.out << "     Error! File contains an illegal number of fields (" << n << ").\n"
          << "            The file's size allows at most " << most
          << ": it is truncated or damaged.\n";
    return kLoadBadCount;
  }
  return kLoadOk;
}

// ---- First pass -------------------------------------------------------------------

std::string truncated_in(int i) {
  return "     Error! File ends inside field " + std::to_string(i) +
         ": it is truncated or damaged" + kAborting;
}

int read_parameter(Loader& L, BinaryIn& in, ParsedFile& f, RecordInfo& r, int i) {
  std::int32_t which = 0;
  if (!get_i32(in, which)) return L.fail(kLoadTruncated, truncated_in(i));
  r.which = which;
  if (which < kParamT || which > kParamNplanes)
    return L.fail(kLoadBadParamId, "     Error! Parameter identifier number " +
                                       std::to_string(which) + " is invalid.");
  if (which <= kParamRkv) {
    double v = 0.0;
    if (!get_f64(in, v)) return L.fail(kLoadTruncated, truncated_in(i));
    // The time must be a number; the time step and viscosity also positive, or every later
    // step divides by nonsense.
    const bool ok = std::isfinite(v) && (which == kParamT || v > 0.0);
    if (!ok) {
      static const char* const names[] = {"time t", "time step dt", "RKV"};
      return L.fail(kLoadInconsistent, "     Error! Field " + std::to_string(i) +
                                           " (parameter) holds an invalid " + names[which] + " = " +
                                           std::string(trim(neat_real_number(v, 5))) + kAborting);
    }
    (which == kParamT ? f.t : which == kParamDt ? f.dt : f.rkv) = v;
  } else {
    std::int32_t v = 0;
    if (!get_i32(in, v)) return L.fail(kLoadTruncated, truncated_in(i));
    (which == kParamNelem ? f.nelem : which == kParamNqdpts ? f.nqdpts : f.nplanes) = v;
  }
  return kLoadOk;
}

int read_data_fields(Loader& L, BinaryIn& in, ParsedFile& f, RecordInfo& r, int i) {
  std::int32_t h[5];
  for (std::int32_t& v : h)
    if (!get_i32(in, v)) return L.fail(kLoadTruncated, truncated_in(i));
  r.which = h[0];
  r.vartype = h[1];
  r.vartime = h[2];
  r.varplane = h[3];
  r.length = h[4];
  if (r.vartype < kTypeReal || r.vartype > kTypeComplex)
    return L.fail(kLoadBadVarType, "     Error! File contains an illegal \"VarType\" parameter " +
                                       std::to_string(r.vartype) + " in field " +
                                       std::to_string(i) + kAborting);
  if (r.length < 0)
    return L.fail(kLoadInconsistent, "     Error! Field " + std::to_string(i) +
                                         " announces a negative number of values (" +
                                         std::to_string(r.length) + ")" + kAborting);
  const std::int64_t bytes = std::int64_t(r.length) * (r.complex() ? 16 : 8);
  if (bytes > in.remaining()) return L.fail(kLoadTruncated, truncated_in(i));
  r.values_at = in.pos();
  std::vector<double>* coords = nullptr;
  if (!r.complex() && r.which == kWhichX) coords = &f.x_svd;
  if (!r.complex() && r.which == kWhichY) coords = &f.y_svd;
  if (!r.complex() && r.which == kWhichZ) coords = &f.z_svd;
  if (coords) {
    coords->assign(std::size_t(r.length), 0.0);
    if (!get_f64s(in, *coords)) return L.fail(kLoadTruncated, truncated_in(i));
    L.out << "       Loaded " << char('x' + (r.which - kWhichX)) << "-coordinate vector of size "
          << r.length << "\n\n";
  } else if (!in.skip(bytes)) {
    return L.fail(kLoadTruncated, truncated_in(i));
  }
  (r.complex() ? f.ncmplx : f.nreal) += 1;
  return kLoadOk;
}

int first_pass(Loader& L, BinaryIn& in, ParsedFile& f) {
  L.out << '\n';
  for (int i = 1; i <= f.num_fields; ++i) {
    RecordInfo r;
    std::int32_t id = 0;
    if (!get_i32(in, id)) return L.fail(kLoadTruncated, truncated_in(i));
    r.field_id = id;
    int code = kLoadOk;
    if (id == 0)
      code = read_parameter(L, in, f, r, i);
    else if (id == 1)
      code = read_data_fields(L, in, f, r, i);
    else
      code = L.fail(kLoadBadFieldId,
                    "     Error! Field ID number " + std::to_string(id) + " is invalid.");
    if (code != kLoadOk) return code;
    f.records.push_back(r);
    L.out << "+    Pass 1 - Checking data fields: " << L.pct(i, f.num_fields)
          << "% complete     \n";
  }
  const std::int64_t after = in.remaining();
  OpenSideRecordRead tail = read_open_side_record(in);
  f.open_sides = std::move(tail.entries);
  if (tail.damaged)
    return L.fail(kLoadInconsistent, "     Error! File holds " + std::to_string(after) +
                                         " bytes after its last field: it is damaged or not a "
                                         "restart file" +
                                         kAborting);
  return kLoadOk;
}

// ---- Match with the run -------------------------------------------------------------

int match_with_run(Loader& L, ParsedFile& f) {
  const MeshData& m = L.mesh;
  const RunState& st = L.state;
  if (!f.nelem || !f.nqdpts)
    return L.fail(kLoadInconsistent,
                  "     Error! File holds no element count or no element order, so it cannot "
                  "be matched to the mesh" +
                      std::string(kAborting));
  const int saved_nelem = *f.nelem, saved_n = *f.nqdpts;
  if (saved_nelem < 1 || saved_n < kMinGllPoints || saved_n > kMaxGllPoints)
    return L.fail(kLoadInconsistent,
                  "     Error! File holds " + std::to_string(saved_nelem) + " elements of " +
                      std::to_string(saved_n) +
                      " nodes per side, which describe no mesh (at least 1 element and 2 to " +
                      std::to_string(kMaxGllPoints) + " nodes per side)" + kAborting);
  // 1 for a planar or hexahedral run, 2 or more for SE/Fourier (whose records are modes).
  const int saved_planes = f.nplanes ? *f.nplanes : 1;
  if (saved_planes < 1)
    return L.fail(kLoadInconsistent, "     Error! File holds a plane count of " +
                                         std::to_string(saved_planes) +
                                         ", which describes no run (1, or 2 or more for "
                                         "SE/Fourier data)" +
                                         kAborting);
  if (saved_planes >= 2 && f.ncmplx == 0)
    return L.fail(kLoadInconsistent, "     Error! File holds a plane count of " +
                                         std::to_string(saved_planes) +
                                         " (SE/Fourier data), but none of its data fields is a "
                                         "Fourier mode" +
                                         kAborting);
  if (!L.args.stored_coords && saved_nelem != m.nelem)
    return L.fail(kLoadMismatch,
                  "       Error! Mismatch in number of elements (saved solution has " +
                      std::to_string(saved_nelem) + ", current mesh has " +
                      std::to_string(m.nelem) + "). File load aborted.");
  std::int64_t per = 1;
  for (int d = 0; d < m.ndimension; ++d) per *= saved_n;
  f.saved_len = std::int64_t(saved_nelem) * per;
  // Node coordinates come as one whole set, a field of each coordinate of the mesh (as
  // "save -m" writes them), or not at all: any other count means that a field has been
  // labelled a coordinate that it is not, and the field it was would go unloaded.
  std::array<int, 3> ncoords{};
  for (const RecordInfo& r : f.records)
    if (r.field_id == 1 && !r.complex() && r.which >= kWhichX && r.which <= kWhichZ)
      ++ncoords[std::size_t(r.which - kWhichX)];
  const bool three_d = m.ndimension == 3;
  if (ncoords != std::array<int, 3>{} && ncoords != std::array<int, 3>{1, 1, three_d ? 1 : 0})
    return L.fail(kLoadInconsistent,
                  "     Error! File holds " + std::to_string(ncoords[0]) + " x-, " +
                      std::to_string(ncoords[1]) + " y- and " + std::to_string(ncoords[2]) +
                      " z-coordinate fields, which are no node coordinates of a " +
                      (three_d ? "three-dimensional mesh (one field each of x, y and z"
                               : "two-dimensional mesh (one field each of x and y") +
                      ", or none)" + kAborting);
  f.reinterpolate = L.args.stored_coords ? 2 : saved_n != m.nqdpts ? 1 : 0;
  if (f.reinterpolate == 2) {
    const std::size_t len = std::size_t(f.saved_len);
    const bool coords = f.x_svd.size() == len && f.y_svd.size() == len &&
                        (m.ndimension == 2 || f.z_svd.size() == len);
    if (!coords)
      return L.fail(kLoadInconsistent,
                    "       Error! File holds no node coordinates of its " +
                        std::to_string(f.saved_len) +
                        " element nodes (they are stored by \"save -m\"), so it cannot be "
                        "mapped onto this mesh. File load aborted.");
  }
  int ireal = 0, icmplx = 0, i = 0;
  for (const RecordInfo& r : f.records) {
    ++i;
    if (r.field_id != 1) continue;
    const int j = r.complex() ? ++icmplx : ++ireal;
    if (r.length != f.saved_len)
      return L.fail(kLoadInconsistent,
                    "     Error! Data field " + std::to_string(i) + " holds " +
                        std::to_string(r.length) + " values, but the saved mesh has " +
                        std::to_string(f.saved_len) + " element nodes" + kAborting);
    const int maxvar = r.complex() ? kWhichS : kWhichZ;
    if (r.which < kWhichU || r.which > maxvar)
      return L.fail(kLoadBadWhichVar,
                    "     Error! Invalid \"WhichVar\" parameter = " + std::to_string(r.which) +
                        (r.complex() ? " in CMPLX64 data field " : " in REAL64 data field ") +
                        std::to_string(j) + ".",
                    false);
    const bool flow_var = r.which <= kWhichS;
    if (flow_var && (r.vartime < 1 || r.vartime > 3))
      return L.fail(kLoadInconsistent, "     Error! Data field " + std::to_string(i) +
                                           " is labelled time level " + std::to_string(r.vartime) +
                                           ", which names no stored field (levels 1 to 3)" +
                                           kAborting);

    const LoadRoute route = route_record(r.complex(), r.which, r.varplane, L.floq_mode,
                                         st.isfourier3d, st.scalar_active, L.maxfourier_mode);
    const bool pert_held = (route == LoadRoute::pert_real || route == LoadRoute::pert_complex) &&
                           L.fields.pert.allocated && L.floq_mode >= 1 &&
                           L.floq_mode <= L.fields.pert.nfields();
    const bool modes_held =
        (route == LoadRoute::se_fourier_real || route == LoadRoute::se_fourier_complex) &&
        m.ndimension == 2;
    const bool pert_route = route == LoadRoute::pert_real || route == LoadRoute::pert_complex;
    if (route != LoadRoute::ignored && route != LoadRoute::base_flow && !pert_held && !modes_held)
      return L.fail(kLoadInconsistent,
                    "     Error! Data field " + std::to_string(i) + " is for " +
                        (pert_route ? "perturbation field " + std::to_string(L.floq_mode) +
                                          ", which this run does not hold yet (load it "
                                          "after \"PERT\" and \"INIT\")"
                                    : std::string("SE/Fourier modes, which only a run on a "
                                                  "two-dimensional mesh holds")) +
                        kAborting);
  }
  return kLoadOk;
}

// ---- Second pass ------------------------------------------------------------------

int second_pass(Loader& L, BinaryIn& in, const ParsedFile& f, Buffers& b) {
  b.rows = std::size_t(f.saved_len);
  try {
    b.vectors_real64 = big_array<double>(b.rows * std::size_t(f.nreal));
    b.vectors_cmplx64 = big_array<std::complex<double>>(b.rows * std::size_t(f.ncmplx));
  } catch (const std::bad_alloc&) {
    return L.fail(
        kLoadInconsistent,
        "     Error! Not enough memory to hold the file's data fields" + std::string(kAborting));
  }
  const bool base = L.floq_mode == 0;
  const double scale = L.args.scale;
  int i = 0;
  for (const RecordInfo& r : f.records) {
    ++i;
    if (r.field_id == 0 && r.which <= kParamRkv && base) {
      static const char* const what[] = {
          " (parameter): Setting time t = ", " (parameter): Setting time step dt = ",
          " (parameter): Setting RKV = "};
      const double v = r.which == kParamT ? *f.t : r.which == kParamDt ? *f.dt : *f.rkv;
      L.out << "       Field " << i << what[r.which] << trim_right(neat_real_number(v, 5, true))
            << "\n\n";
    } else if (r.field_id == 0 && r.which == kParamNqdpts && *f.nqdpts != L.mesh.nqdpts) {
      L.out << "       Mismatch in element polynomial degree - data fields will be interpolated "
               "from element degree "
            << *f.nqdpts << " to " << L.mesh.nqdpts << ".\n\n";
    } else if (r.field_id == 0 && r.which == kParamNplanes && L.mesh.ndimension == 2 &&
               L.state.isfourier3d) {
      L.out << (*f.nplanes >= 2 ? "       Saved file contains 3D spectral-element/Fourier data."
                                : "       Saved file contains a 2D solution - mapping onto "
                                  "spectral-element/Fourier fields.")
            << "\n\n";
    } else if (r.field_id == 1) {
      std::span<double> dst;
      if (r.complex()) {
        b.cmplx.push_back(&r);
        dst = {reinterpret_cast<double*>(b.vectors_cmplx64.get() + (b.cmplx.size() - 1) * b.rows),
               2 * std::size_t(r.length)};
      } else {
        b.real.push_back(&r);
        dst = {b.vectors_real64.get() + (b.real.size() - 1) * b.rows, std::size_t(r.length)};
      }
      // The file may have changed since the first pass: read only where it was.
      if (!in.seek(r.values_at) || !get_f64s(in, dst))
        return L.fail(kLoadTruncated,
                      "     Error! File changed while it was read" + std::string(kAborting));
      if (scale != 1.0)
        for (double& x : dst) x *= scale;
    }
    L.out << "+    Pass 2 - Reading data fields: " << L.pct(i, f.num_fields) << "% complete     \n";
  }
  L.out << '\n';
  return kLoadOk;
}

// ---- Re-interpolation -------------------------------------------------------------

// What the load does with the records it places.
LoadedInto loaded_into(const Loader& L) {
  if (!L.args.replace) return LoadedInto::added;
  return L.floq_mode >= 1 && !L.state.isfourier3d ? LoadedInto::perturbation
                                                  : LoadedInto::base_flow;
}

// The base-flow records re-interpolated from another mesh take, at the current nodes that
// lie in no stored element, the values of the boundary conditions that prescribe them, at
// the time of each record's level (the file's time and step, which the load applies). An
// SE/Fourier run takes each record's Fourier coefficient of those values; before its init
// it has no planes yet, and init imposes every Dirichlet mode itself.
int prescribe_unlocated(Loader& L, const ParsedFile& f, const UnlocatedNodes& nodes, Buffers& b) {
  const RunState& st = L.state;
  if (st.isfourier3d && !st.initialised) return kLoadOk;
  const double t = L.floq_mode == 0 && f.t ? *f.t : st.t;
  const double dt = L.floq_mode == 0 && f.dt ? *f.dt : st.dt;
  const int nmodes = L.fields.sef.nplanes_adv / 2 + 1;
  auto values = [&](const RecordInfo& r, int mode) {
    const double at = r.which == kWhichP || r.vartime >= 3 ? t
                      : r.vartime == 2                     ? t - dt
                                                           : t - (dt + dt);
    return nodes.boundary_values(L.state, L.mesh, Problem{L.cfg, L.functions}, L.fields.sef,
                                 *field_of_record(r.which), at, mode, L.out);
  };
  for (std::size_t j = 0; j < b.real.size(); ++j) {
    const RecordInfo& r = *b.real[j];
    const LoadRoute route = route_record(false, r.which, r.varplane, L.floq_mode, st.isfourier3d,
                                         st.scalar_active, L.maxfourier_mode);
    const int mode = route == LoadRoute::se_fourier_real ? L.floq_mode : -1;
    if ((route != LoadRoute::base_flow && route != LoadRoute::se_fourier_real) || mode >= nmodes ||
        !field_of_record(r.which))
      continue;
    const auto v = values(r, mode);
    if (!v) return kLoadInconsistent;
    double* col = b.vectors_real64.get() + j * b.rows;
    for (const auto& [at, x] : *v) col[at] = r.vartype == kTypeImagAsReal ? x.imag() : x.real();
  }
  for (std::size_t j = 0; j < b.cmplx.size(); ++j) {
    const RecordInfo& r = *b.cmplx[j];
    const LoadRoute route = route_record(true, r.which, r.varplane, L.floq_mode, st.isfourier3d,
                                         st.scalar_active, L.maxfourier_mode);
    const int mode = route != LoadRoute::se_fourier_complex ? -1
                     : L.floq_mode == 0                     ? r.varplane - 1
                                                            : L.floq_mode;
    if (!((route == LoadRoute::base_flow && r.varplane == 1) ||
          route == LoadRoute::se_fourier_complex) ||
        mode >= nmodes || !field_of_record(r.which))
      continue;
    const auto v = values(r, mode);
    if (!v) return kLoadInconsistent;
    std::complex<double>* col = b.vectors_cmplx64.get() + j * b.rows;
    for (const auto& [at, x] : *v) col[at] = x;
  }
  return kLoadOk;
}

// Brings every buffered data record onto the current discretisation (element-local
// vectors of NELEMENTAL values): complex records part by part. Coordinate records are
// left behind; nothing places them.
int reinterpolate_buffers(Loader& L, const ParsedFile& f, Buffers& b) {
  const MeshData& m = L.mesh;
  const std::size_t rows = std::size_t(m.nelemental), old_rows = b.rows;
  Buffers nb;
  nb.rows = rows;
  nb.real = b.real;
  nb.cmplx = b.cmplx;
  std::vector<double> part_old, part_re, part_im;
  try {
    nb.vectors_real64 = big_array<double>(rows * b.real.size());
    nb.vectors_cmplx64 = big_array<std::complex<double>>(rows * b.cmplx.size());
    if (!b.cmplx.empty()) {
      part_old.resize(old_rows);
      part_re.resize(rows);
      part_im.resize(rows);
    }
  } catch (const std::bad_alloc&) {
    return L.fail(kLoadInconsistent,
                  "     Error! Not enough memory to re-interpolate the file's "
                  "data fields" +
                      std::string(kAborting));
  }
  std::optional<OrderReinterp> order;
  std::unique_ptr<MeshReinterp> onto;
  std::optional<UnlocatedNodes> unlocated;
  if (f.reinterpolate == 1) {
    order.emplace(lattice_of(m), *f.nqdpts);
  } else {
    const StoredMesh old{m.ndimension, *f.nelem, *f.nqdpts, f.x_svd, f.y_svd, f.z_svd};
    const TargetNodes now{m.nelem, m.nperel, m.geom.local_x, m.geom.local_y, m.geom.local_z};
    onto = std::make_unique<MeshReinterp>(old, now, &L.out);
    unlocated.emplace(L.state, L.mesh, *onto);
    unlocated->report(L.state, L.mesh, loaded_into(L), L.out);
  }
  auto one = [&](std::span<const double> from, std::span<double> to) {
    if (order) {
      order->apply(from, to, m.nelem);
    } else {
      L.out << "       Reinterpolating " << (m.ndimension == 2 ? "2D" : "3D")
            << " data onto new physical mesh...\n";
      onto->apply(from, to);
    }
  };
  for (std::size_t j = 0; j < b.real.size(); ++j) {
    if (b.real[j]->which >= kWhichX) continue;
    one(std::span<const double>(b.vectors_real64.get() + j * old_rows, old_rows),
        std::span<double>(nb.vectors_real64.get() + j * rows, rows));
  }
  for (std::size_t j = 0; j < b.cmplx.size(); ++j) {
    const std::complex<double>* col = b.vectors_cmplx64.get() + j * old_rows;
    for (std::size_t k = 0; k < old_rows; ++k) part_old[k] = col[k].real();
    one(part_old, part_re);
    for (std::size_t k = 0; k < old_rows; ++k) part_old[k] = col[k].imag();
    one(part_old, part_im);
    std::complex<double>* out = nb.vectors_cmplx64.get() + j * rows;
    for (std::size_t k = 0; k < rows; ++k) out[k] = {part_re[k], part_im[k]};
  }
  if (unlocated && !unlocated->empty() && loaded_into(L) == LoadedInto::base_flow)
    if (const int code = prescribe_unlocated(L, f, *unlocated, nb); code != kLoadOk) return code;
  b = std::move(nb);
  return kLoadOk;
}

// ---- Placement --------------------------------------------------------------------

// Creates v with n zeros when it is absent or shorter than n; a longer one is kept.
void prepare(std::optional<std::vector<double>>& v, std::int64_t n) {
  if (!v || std::int64_t(v->size()) < n) v.emplace(std::size_t(std::max<std::int64_t>(n, 0)), 0.0);
}

void prepare_base_flow(RunState& state, const MeshData& mesh, FlowVectors& flow) {
  const MeshData& m = mesh;
  const RunState& st = state;
  FlowVectors& f = flow;
  struct Field {
    TimeLevels* lev;
    int n;
    bool needed;
  };
  const Field fields[] = {{&f.u, m.nglobal_u, true},
                          {&f.v, m.nglobal_v, true},
                          {&f.w, m.nglobal_w, st.wvel_active || m.ndimension == 3},
                          // The scalar levels exist once a run with a scalar is set up;
                          // a load must not rely on that having happened yet.
                          {&f.s, m.nglobal_s, st.scalar_active}};
  for (const Field& fd : fields)
    if (fd.needed)
      for (int lev = 3; lev >= 0; --lev) prepare(fd.lev->g[lev], fd.n);
  prepare(f.p_g, m.nglobal_p);
}

// Target array and index map of a base-flow record; nullptr when the record changes
// nothing (a level that is not stored, w without swirl in a planar run).
std::vector<double>* base_target(RunState& state, const MeshData& mesh, FlowVectors& flow,
                                 int whichvar, int vartime, const std::vector<int>*& map) {
  const MeshData& m = mesh;
  const IndxMaps& ix = m.var_bmaps.indx;
  FlowVectors& f = flow;
  if (whichvar == kWhichP) {
    map = &ix.indx_p_to_el;
    return &*f.p_g;
  }
  if (vartime < 1 || vartime > 3) return nullptr;
  switch (whichvar) {
    case kWhichU:
      map = &ix.indx_u_to_el;
      return &*f.u.g[vartime];
    case kWhichV:
      map = &ix.indx_v_to_el;
      return &*f.v.g[vartime];
    case kWhichW:
      if (!(state.wvel_active || m.ndimension == 3)) return nullptr;
      map = &ix.indx_w_to_el;
      return &*f.w.g[vartime];
    case kWhichS:
      map = &ix.indx_s_to_el;
      return &*f.s.g[vartime];
  }
  return nullptr;
}

// Every unknown takes the value at the one element-local position its map names. A
// replacing load assigns (a NaN or infinity held before does not survive it); an adding
// load adds.
template <typename Value>
void place_column(std::vector<double>& target, const std::vector<int>& map,
                  std::span<const Value> column, bool replace) {
  const std::size_t n = std::min(target.size(), map.size());
  for (std::size_t g = 0; g < n; ++g) {
    const double x = std::real(column[std::size_t(map[g])]);
    target[g] = replace ? x : target[g] + x;
  }
}

bool place_base_flow(Loader& L, const Buffers& b) {
  const RunState& st = L.state;
  bool placed = false;
  auto place = [&](const RecordInfo& r, auto column) {
    const LoadRoute route = route_record(r.complex(), r.which, r.varplane, L.floq_mode,
                                         st.isfourier3d, st.scalar_active, L.maxfourier_mode);
    if (route != LoadRoute::base_flow) return;
    if (r.complex() && r.varplane != 1) return;  // only the mean mode is a planar flow
    if (r.which == kWhichS && !r.complex()) L.cfg.scalar_loaded = true;
    const std::vector<int>* map = nullptr;
    std::vector<double>* target =
        base_target(L.state, L.mesh, L.fields.flow, r.which, r.vartime, map);
    if (!target) return;
    place_column(*target, *map, column, L.args.replace);
    placed = true;
  };
  for (std::size_t j = 0; j < b.real.size(); ++j)
    place(*b.real[j], std::span<const double>(b.vectors_real64.get() + j * b.rows, b.rows));
  for (std::size_t j = 0; j < b.cmplx.size(); ++j)
    place(*b.cmplx[j],
          std::span<const std::complex<double>>(b.vectors_cmplx64.get() + j * b.rows, b.rows));
  return placed;
}

// The perturbation array a record of field k goes into (one part: the first component
// set when second is false), with the flag it sets; nullptr when the run holds no such
// array (the second set without swirl, the scalar without a scalar field).
struct PertTarget {
  PertArray* array = nullptr;
  const std::vector<int>* map = nullptr;
  char* flag = nullptr;
};

PertTarget pert_target(RunState& state, const MeshData& mesh, PertFields& pert, int k, int whichvar,
                       int vartime, bool second) {
  PertFields& pf = pert;
  const RunState& st = state;
  const IndxMaps& ix = mesh.var_bmaps.indx;
  PertTarget t;
  if (second && !st.wvel_active) return t;
  char* loaded = &pf.isfloqloaded[std::size_t(k - 1)];
  auto level = [&](PertLevels& l) {
    return vartime >= 1 && vartime <= 3 ? &l.g[vartime] : nullptr;
  };
  switch (whichvar) {
    case kWhichU:
      t = {level(second ? pf.up_imag : pf.up), &ix.indx_u_to_el, second ? nullptr : loaded};
      break;
    case kWhichV:
      t = {level(second ? pf.vp_imag : pf.vp), &ix.indx_v_to_el, loaded};
      break;
    case kWhichW:  // w keeps its imaginary part in the first set
      t = {level(second ? pf.wp : pf.wp_imag), &ix.indx_w_to_el, loaded};
      break;
    case kWhichP:
      t = {second ? &pf.pp_imag_g : &pf.pp_g, &ix.indx_p_to_el, loaded};
      break;
    case kWhichS:
      if (!st.scalar_active) return {};
      t = {level(second ? pf.sp_imag : pf.sp), &ix.indx_s_to_el,
           second || !pf.scalar_flags_exist ? nullptr : &pf.isfloqscalarloaded[std::size_t(k - 1)]};
      break;
  }
  return t;
}

void place_pert_part(const PertTarget& t, int k, std::span<const double> column, bool replace) {
  if (t.flag) *t.flag = 1;
  if (!t.array || t.array->rows == 0) return;
  std::span<double> c = t.array->col(k);
  const std::size_t n = std::min(c.size(), t.map->size());
  for (std::size_t g = 0; g < n; ++g) {
    const double x = column[std::size_t((*t.map)[g])];
    c[g] = replace ? x : c[g] + x;
  }
}

// The components of a perturbation field, each held in one part of one component set
// (see pert_target); held[whichvar][set] records what a load placed.
using PertComponents = std::array<std::array<bool, 2>, 5>;

// A component as a user reads it: plain in a run without swirl, where a field has one
// part of each; with swirl the part each set holds (w's imaginary part is in the first).
std::string component_name(int whichvar, bool second, bool swirl) {
  static const char* const names[] = {"u", "v", "w", "p", "s"};
  if (!swirl) return names[whichvar];
  const bool imaginary = (whichvar == kWhichW) != second;
  return std::string(imaginary ? "Im " : "Re ") + names[whichvar];
}

// Every component of field k that the run holds (the second set only with swirl, the
// scalar only with a scalar field) and the file did not: a replacing load sets it to zero
// at every stored level, rather than keeping what the field held before (such as the
// noise of `init`). One line names what was loaded and what was cleared.
void finish_pert_load(Loader& L, int k, const PertComponents& held) {
  const RunState& st = L.state;
  std::string loaded, cleared;
  const auto add = [](std::string& list, const std::string& name) {
    list += (list.empty() ? "" : ", ") + name;
  };
  for (int which = kWhichU; which <= kWhichS; ++which)
    for (int set = 0; set < (st.wvel_active ? 2 : 1); ++set) {
      if (which == kWhichS && !st.scalar_active) continue;
      const std::string name = component_name(which, set == 1, st.wvel_active);
      if (held[std::size_t(which)][std::size_t(set)]) {
        add(loaded, name);
        continue;
      }
      if (!L.args.replace) continue;
      add(cleared, name);
      for (int lev = 1; lev <= 3; ++lev) {
        const PertTarget t = pert_target(L.state, L.mesh, L.fields.pert, k, which, lev, set == 1);
        if (t.array && t.array->rows > 0) std::ranges::fill(t.array->col(k), 0.0);
      }
    }
  L.out << "     Loaded into perturbation field " << k << ": "
        << (loaded.empty() ? std::string("nothing") : loaded);
  if (!cleared.empty()) L.out << "; not in the file, so set to zero: " << cleared;
  L.out << ".\n";
}

// Real records of field k: VARTYPE 0 is the first component set (w: its real part, the
// second set), VARTYPE 1 the other; complex records of mode 1 give both parts. Without
// swirl a field has one part of each component: the real part of w, which a base flow
// saved with swirl holds, then goes into the part w has there.
bool place_pert(Loader& L, const Buffers& b) {
  const RunState& st = L.state;
  const int k = L.floq_mode;
  if (st.isfourier3d || k < 1 || !L.fields.pert.allocated || k > L.fields.pert.nfields())
    return false;
  bool placed = false;
  PertComponents held{};
  const auto place_part = [&](int which, int vartime, bool second, std::span<const double> col) {
    const PertTarget t = pert_target(L.state, L.mesh, L.fields.pert, k, which, vartime, second);
    place_pert_part(t, k, col, L.args.replace);
    if (t.array && t.array->rows > 0) held[std::size_t(which)][second ? 1 : 0] = true;
  };
  std::vector<double> part(b.rows);
  for (std::size_t j = 0; j < b.real.size(); ++j) {
    const RecordInfo& r = *b.real[j];
    if (route_record(false, r.which, r.varplane, k, false, st.scalar_active, 0) !=
        LoadRoute::pert_real)
      continue;
    // The set holding the record's part: w's real part is the second set.
    const bool imag = r.vartype == kTypeImagAsReal;
    bool second = r.which == kWhichW ? !imag : imag;
    if (second && r.which == kWhichW && !st.wvel_active) second = false;
    place_part(r.which, r.vartime, second,
               std::span<const double>(b.vectors_real64.get() + j * b.rows, b.rows));
    placed = true;
  }
  for (std::size_t j = 0; j < b.cmplx.size(); ++j) {
    const RecordInfo& r = *b.cmplx[j];
    if (r.varplane != 1 || route_record(true, r.which, r.varplane, k, false, st.scalar_active, 0) !=
                               LoadRoute::pert_complex)
      continue;
    const std::complex<double>* col = b.vectors_cmplx64.get() + j * b.rows;
    for (int im = 0; im < 2; ++im) {
      for (std::size_t i = 0; i < b.rows; ++i) part[i] = im ? col[i].imag() : col[i].real();
      const bool second = r.which == kWhichW ? im == 0 : im == 1;
      place_part(r.which, r.vartime, second, part);
    }
    placed = true;
  }
  if (placed) finish_pert_load(L, k, held);
  return placed;
}

// Creates the SE/Fourier mode arrays the run does not hold yet, cleared; existing ones
// keep their values (a load may change a single mode).
void prepare_modes(RunState& state, const MeshData& mesh, SeFourier& sef) {
  const MeshData& m = mesh;
  SeFourier& f = sef;
  const int modes = state.nfourier_planes / 2 + 1;
  auto make = [&](ModeArray& a, int n) {
    if (!a.present) a.create(n, modes);
  };
  for (int lev = 3; lev >= 0; --lev) make(f.u.g[lev], m.nglobal_u);
  for (int lev = 3; lev >= 0; --lev) make(f.v.g[lev], m.nglobal_v);
  for (int lev = 3; lev >= 0; --lev) make(f.w.g[lev], m.nglobal_w);
  make(f.pf, m.nglobal_p);
  if (state.scalar_active)
    for (int lev = 3; lev >= 0; --lev) make(f.s.g[lev], m.nglobal_s);
}

// The mode array of a record's variable and level with its index map; nullptr when the
// record changes nothing (a level that is not stored).
ModeArray* mode_target(const MeshData& mesh, SeFourier& sef, int whichvar, int vartime,
                       const std::vector<int>*& map) {
  const IndxMaps& ix = mesh.var_bmaps.indx;
  SeFourier& f = sef;
  if (whichvar == kWhichP) {
    map = &ix.indx_p_to_el;
    return &f.pf;
  }
  if (vartime < 1 || vartime > 3) return nullptr;
  switch (whichvar) {
    case kWhichU:
      map = &ix.indx_u_to_el;
      return &f.u.g[vartime];
    case kWhichV:
      map = &ix.indx_v_to_el;
      return &f.v.g[vartime];
    case kWhichW:
      map = &ix.indx_w_to_el;
      return &f.w.g[vartime];
    case kWhichS:
      map = &ix.indx_s_to_el;
      return &f.s.g[vartime];
  }
  return nullptr;
}

// Real records go to mode column FLOQ_MODE + 1 (VARTYPE 1 as its imaginary part); complex
// records to their own mode (target field 0) or to column FLOQ_MODE + 1. Version-1 files
// stored the highest mode of an even plane count doubled.
bool place_modes(Loader& L, const Buffers& b, int loadver) {
  const RunState& st = L.state;
  if (!st.isfourier3d || L.mesh.ndimension != 2) return false;
  const double keep = L.args.replace ? 0.0 : 1.0;
  bool placed = false;
  auto place = [&](const RecordInfo& r, int mode, auto value) {
    const std::vector<int>* map = nullptr;
    ModeArray* a = mode_target(L.mesh, L.fields.sef, r.which, r.vartime, map);
    if (!a || !a->present || mode < 1 || mode > a->m) return;
    Complex* c = a->col(mode - 1);
    const std::size_t n = std::min(std::size_t(a->n), map->size());
    for (std::size_t g = 0; g < n; ++g) c[g] = keep * c[g] + value(std::size_t((*map)[g]));
    placed = true;
  };
  for (std::size_t j = 0; j < b.real.size(); ++j) {
    const RecordInfo& r = *b.real[j];
    if (route_record(false, r.which, r.varplane, L.floq_mode, true, st.scalar_active,
                     L.maxfourier_mode) != LoadRoute::se_fourier_real)
      continue;
    const double* col = b.vectors_real64.get() + j * b.rows;
    const bool imag = r.vartype == kTypeImagAsReal;
    place(r, L.floq_mode + 1,
          [&](std::size_t i) { return imag ? Complex(0.0, col[i]) : Complex(col[i], 0.0); });
  }
  for (std::size_t j = 0; j < b.cmplx.size(); ++j) {
    const RecordInfo& r = *b.cmplx[j];
    if (route_record(true, r.which, r.varplane, L.floq_mode, true, st.scalar_active,
                     L.maxfourier_mode) != LoadRoute::se_fourier_complex)
      continue;
    const Complex* col = b.vectors_cmplx64.get() + j * b.rows;
    const bool halve = L.floq_mode == 0 && loadver == 1 && st.nfourier_planes % 2 == 0 &&
                       r.varplane == st.nfourier_planes / 2 + 1;
    const double factor = halve ? 0.5 : 1.0;
    place(r, L.floq_mode == 0 ? r.varplane : L.floq_mode + 1,
          [&](std::size_t i) { return factor * col[i]; });
  }
  return placed;
}

}  // namespace

void apply_loaded_parameters(RunState& st, std::optional<double> t, std::optional<double> dt,
                             std::optional<double> rkv, std::ostream& out) {
  const bool operators_stale = st.initialised && ((dt && *dt != st.dt) || (rkv && *rkv != st.rkv));
  if (t) st.t = *t;
  if (dt) st.dt = *dt;
  if (rkv) st.rkv = *rkv;
  if (operators_stale) {
    // The factorised viscous operators hold the old dt and RKV.
    out << "     Warning: Loaded time step or RKV differs from the one the solver was "
           "initialised with.\n"
        << "              Solution must be re-initialised (use \"INIT\") before stepping.\n";
    st.operators_stale("the loaded time step or RKV differs from the operators'");
  }
}

LoadResult load_new(RunState& state, const MeshData& mesh, ConfigData& cfg,
                    const FunctionStore& functions, const Fields& fields, const LoadArgs& args,
                    std::ostream& out) {
  Loader L{state,     mesh,           cfg,
           functions, fields,         args,
           out,       args.floq_mode, state.nfourier_planes / 2 + 1};
  LoadResult res;
  if ((res.code = entry_checks(L)) != kLoadOk) return res;
  out << "     Loading saved flow field data file...\n";
  const std::string name(trim(args.file_name));
  BinaryIn in(name);
  if (!in.is_open()) {
    out << "     Error! Error opening file " << name << ". \"LOAD\" routine terminating.\n";
    res.code = kLoadCannotOpen;
    return res;
  }
  ParsedFile f;
  if ((res.code = read_header(L, in, f)) != kLoadOk) return res;
  if (f.num_fields == 0) {
    out << "     Warning: File contains no data fields - no restart information input.\n";
    return res;
  }
  out << "     File contains " << f.num_fields << " data fields.\n";
  if ((res.code = first_pass(L, in, f)) != kLoadOk) return res;
  if ((res.code = match_with_run(L, f)) != kLoadOk) return res;
  out << '\n';
  Buffers b;
  if ((res.code = second_pass(L, in, f, b)) != kLoadOk) return res;
  if (f.reinterpolate != 0 && (res.code = reinterpolate_buffers(L, f, b)) != kLoadOk) return res;
  // From here on nothing can fail: the file is whole and fits the run.
  if (L.floq_mode == 0) apply_loaded_parameters(state, f.t, f.dt, f.rkv, out);
  if (L.floq_mode == 0 && !state.isfourier3d) prepare_base_flow(state, mesh, fields.flow);
  if (state.isfourier3d && mesh.ndimension == 2) prepare_modes(state, mesh, fields.sef);
  res.fields_loaded = place_base_flow(L, b);
  if (place_pert(L, b)) res.fields_loaded = true;
  if (place_modes(L, b, f.loadver)) res.fields_loaded = true;
  res.open_sides = std::move(f.open_sides);
  return res;
}

}  // namespace dorun
