// SPDX-License-Identifier: GPL-2.0-or-later
// Field file writer and reader.
#include "output/field_file.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "config/pert_vect.hpp"
#include "config/ti_vect.hpp"
#include "core/binary_io.hpp"
#include "core/fatal.hpp"
#include "core/input_files.hpp"
#include "core/io_helpers.hpp"
#include "core/output_file.hpp"
#include "core/owner_views.hpp"
#include "core/run_state.hpp"
#include "fourier/se_fourier.hpp"
#include "mesh/domain_interp.hpp"
#include "mesh/mesh_data.hpp"
#include "numerics/gll.hpp"
#include "output/field_reinterp.hpp"
#include "output/open_side_record.hpp"
#include "output/restart_format.hpp"
#include "output/saveload_state.hpp"
#include "output/unlocated_nodes.hpp"

namespace dorun {

namespace {

// The vectors of a field file after the coordinates, in file order: u, v, (w,) p of the
// base flow, or of the first component set of perturbation field k (w there being its
// imaginary part, always present); then, for a field with swirl, the second set (the
// imaginary parts of u and v, the real part of w; no pressure).
std::vector<RecordPlan> field_records(int k, bool with_w, bool second_set) {
  const RecordSource src = k > 0 ? RecordSource::pert_real : RecordSource::base_flow;
  const int w_part = k > 0 ? kTypeImagAsReal : kTypeReal;
  std::vector<RecordPlan> plan;
  for (int lev = 3; lev >= 1; --lev) {
    plan.push_back({kWhichU, kTypeReal, lev, 1, src});
    plan.push_back({kWhichV, kTypeReal, lev, 1, src});
    if (with_w) plan.push_back({kWhichW, w_part, lev, 1, src});
    if (lev == 3) plan.push_back({kWhichP, kTypeReal, 3, 1, src});
  }
  if (second_set)
    for (int lev = 3; lev >= 1; --lev) {
      plan.push_back({kWhichU, kTypeImagAsReal, lev, 1, src});
      plan.push_back({kWhichV, kTypeImagAsReal, lev, 1, src});
      plan.push_back({kWhichW, kTypeReal, lev, 1, src});
    }
  return plan;
}

// Why perturbation field k cannot be written or filled from the element-local vectors of
// this mesh (empty when it can): the storage must exist with one row per unknown of its
// field, and with swirl the second set too (it has no rows when the w velocity was
// switched on after pert).
std::string pert_storage_fault(const PertFields& pf, const MeshData& m, int k, bool second_set) {
  if (!pf.allocated || k > pf.nfields())
    return "Perturbation field " + std::to_string(k) + " does not exist (see \"HELP PERT\").";
  const bool first_fits = pf.up.g[3].rows == m.nglobal_u && pf.vp.g[3].rows == m.nglobal_v &&
                          pf.wp_imag.g[3].rows == m.nglobal_w && pf.pp_g.rows == m.nglobal_p;
  if (!first_fits)
    return "The perturbation fields were set up for another mesh or element order (give "
           "\"PERT\" again).";
  if (second_set && !(pf.up_imag.g[3].rows == m.nglobal_u && pf.vp_imag.g[3].rows == m.nglobal_v &&
                      pf.wp.g[3].rows == m.nglobal_w))
    return "Perturbation field " + std::to_string(k) +
           " has no second component set: the w velocity was switched on after \"PERT\" "
           "(give \"PERT\" again).";
  return {};
}

// The perturbation array a record of field_records fills.
PertArray& pert_array(PertFields& pf, const RecordPlan& r) {
  const bool imag = r.vartype == kTypeImagAsReal;
  const bool second = r.whichvar == kWhichW ? !imag : imag;
  switch (r.whichvar) {
    case kWhichU:
      return (second ? pf.up_imag : pf.up).g[r.vartime];
    case kWhichV:
      return (second ? pf.vp_imag : pf.vp).g[r.vartime];
    case kWhichW:
      return (second ? pf.wp : pf.wp_imag).g[r.vartime];
    default:
      return pf.pp_g;
  }
}

std::vector<RecordPlan> coordinate_records(int ndimension) {
  std::vector<RecordPlan> plan;
  for (int c = 0; c < ndimension; ++c)
    plan.push_back({kWhichX + c, kTypeReal, 3, 1, RecordSource::coordinates});
  return plan;
}

constexpr const char* kLoadEnds = " \"LOAD\" routine terminating.";
constexpr const char* kAborted = " File load aborted.";

// The mode arrays of an SE/Fourier field file, in file order, with their numberings:
// Modes is const ModeArray where a save reads them, ModeArray where a load fills them.
template <class Modes>
struct ModeRecord {
  Modes* modes;
  const std::vector<int>* num;
};

template <class Fourier>  // SeFourier or const SeFourier
auto mode_records(Fourier& f, const MeshData& m) {
  using Modes = std::conditional_t<std::is_const_v<Fourier>, const ModeArray, ModeArray>;
  const std::vector<int>*nu = &m.global_number_u, *nv = &m.global_number_v,
        *nw = &m.global_number_w;
  return std::array<ModeRecord<Modes>, 10>{{{&f.u.g[3], nu},
                                            {&f.v.g[3], nv},
                                            {&f.w.g[3], nw},
                                            {&f.pf, &m.global_number_p},
                                            {&f.u.g[2], nu},
                                            {&f.v.g[2], nv},
                                            {&f.w.g[2], nw},
                                            {&f.u.g[1], nu},
                                            {&f.v.g[1], nv},
                                            {&f.w.g[1], nw}}};
}

// The complex values of v as their real and imaginary parts, in storage order.
std::span<double> as_reals(std::vector<Complex>& v) {
  return {reinterpret_cast<double*>(v.data()), v.size() * 2};
}

// Puts the file in place when everything was written; otherwise drops it, leaving an
// earlier file of that name as it was.
bool finish_saved_file(OutputFile& file, BinaryOut& bin, bool complete, const std::string& name,
                       std::ostream& out) {
  if (!complete) {
    file.discard();
    return false;
  }
  if (!file.commit(bin)) {
    out << "     Error! Error writing file " << name
        << ". \"SAVE\" routine terminating; an earlier file of that name is unchanged.\n";
    mark_failed(out);
    return false;
  }
  return true;
}

// The SE/Fourier body: ten element-local mode vectors of nfourier_planes columns each, the
// stored modes in the first columns and zeros in the rest (which carry no mode). False
// when a mode array is missing or not of this mesh.
bool write_mode_records(const RunState& state, const MeshData& mesh, const SeFourier& sef,
                        BinaryOut& bin) {
  const MeshData& m = mesh;
  const std::size_t rows = std::size_t(m.nelemental);
  const int planes = state.nfourier_planes;
  std::vector<Complex> work(rows * std::size_t(planes));
  for (const auto& r : mode_records(sef, m)) {
    const ModeArray& a = *r.modes;
    if (!a.present || a.m > planes || std::size_t(a.n) * std::size_t(a.m) != a.a.size())
      return false;
    std::fill(work.begin(), work.end(), Complex(0.0, 0.0));
    for (int k = 0; k < a.m; ++k)
      for (std::size_t i = 0; i < rows; ++i) {
        const int g = (*r.num)[i];
        if (g < 0 || g >= a.n) return false;
        work[std::size_t(k) * rows + i] = a.col(k)[g];
      }
    put_f64s(bin, as_reals(work));
  }
  return true;
}

}  // namespace

bool save_field(const RunState& state, const MeshData& mesh, const FieldsRead& fields,
                SaveLoadState& saveload, const InputFiles& files, const SaveArgs& args,
                std::ostream& out) {
  const PertFields& pert = fields.pert;
  const RunState& st = state;
  const MeshData& m = mesh;
  if (args.floq_mode < 0) {
    out << "     Error! Field number " << args.floq_mode
        << " is negative. \"SAVE\" routine terminating.\n";
    mark_failed(out);
    return false;
  }
  const int floq_mode = std::min(args.floq_mode, st.nfloq_modes);
  const bool sef = m.ndimension == 2 && st.isfourier3d;
  const bool second_set = floq_mode > 0 && st.wvel_active;
  if (floq_mode > 0 && !sef) {
    const std::string fault = pert_storage_fault(pert, m, floq_mode, second_set);
    if (!fault.empty()) {
      out << "     Error! " << fault << " \"SAVE\" routine terminating.\n";
      mark_failed(out);
      return false;
    }
  }
  std::string name(trim(args.file_name));
  if (args.isnumbered) {
    const int n = next_file_seq_num(saveload, floq_mode, st.nfloq_modes);
    name =
        std::string(trim(add_string_before_extension(name, "_" + int_to_str_leading_zeros(4, n))));
  }
  if (files.refuse(name, out, "\"SAVE\" routine terminating.")) return false;
  std::optional<OutputFile> file = OutputFile::open(name, out);
  if (!file) {
    out << "     Error! Error opening file " << name << ". \"SAVE\" routine terminating.\n";
    mark_failed(out);
    return false;
  }
  const int fd = file->fd();
  if (sef) {
    // The field number and -m change nothing written here: the file holds the modes alone.
    out << "     Saving spectral-element/Fourier restart file (interpolation onto different "
           "meshes not currently supported).\n";
    BinaryOut bin(fd);
    put_i32(bin, 1);
    put_i32(bin, m.nelem);
    put_i32(bin, m.nqdpts);
    put_i32(bin, st.nfourier_planes);
    put_f64(bin, st.t);
    put_f64(bin, st.dt);
    put_f64(bin, st.rkv);
    const bool complete = write_mode_records(state, mesh, fields.sef, bin);
    if (complete) put_open_side_record(bin, args.open_sides);
    if (!complete)
      out << "     Error! The run holds no complete spectral-element/Fourier modes to save. "
             "\"SAVE\" routine terminating.\n";
    return finish_saved_file(*file, bin, complete, name, out);
  }
  std::vector<RecordPlan> plan;
  if (args.iscoords) {
    out << "     Saving mesh coordinates to file \"" << name << "\"\n";
    plan = coordinate_records(m.ndimension);
  }
  if (floq_mode > 0)
    out << "     Saving Floquet perturbation field " << floq_mode << " to file \"" << name
        << "\"\n";
  else
    out << "     Saving base flow vectors to file \"" << name << "\"\n";
  const bool with_w = floq_mode > 0 || m.ndimension == 3 || st.wvel_active;
  for (const RecordPlan& r : field_records(floq_mode, with_w, second_set)) plan.push_back(r);

  BinaryOut bin(fd);
  put_i32(bin, m.ndimension == 3 ? 2 : 1);
  put_i32(bin, m.nelem);
  put_i32(bin, m.nqdpts);
  put_i32(bin, 0);
  put_f64(bin, st.t);
  put_f64(bin, st.dt);
  put_f64(bin, st.rkv);
  const std::size_t n = std::size_t(std::max<std::int64_t>(m.nelemental, 0));
  std::vector<double> work(n);
  bool complete = true;
  for (const RecordPlan& r : plan) {
    if (!(complete = gather_record(mesh, fields, r, work, floq_mode))) {
      static const char* const names[] = {"u", "v", "w", "p", "s", "x", "y", "z"};
      out << "     Error! The run holds no complete \"" << names[r.whichvar]
          << "\" field to save. \"SAVE\" routine terminating.\n";
      break;
    }
    put_f64s(bin, work);
  }
  if (complete) put_open_side_record(bin, args.open_sides);
  return finish_saved_file(*file, bin, complete, name, out);
}

namespace {

// Reads the n values of a vector at the current position; false when they are not there.
bool read_vector(BinaryIn& in, std::vector<double>& v, std::int64_t n) {
  v.resize(std::size_t(n));
  return get_f64s(in, v);
}

// The open sides' record that follows `bytes` of data, where the file is longer (its
// entries into `sides`); false where the file is shorter or what follows is no record. The
// position read from is kept.
bool trailing_record(BinaryIn& in, std::int64_t bytes,
                     std::optional<std::vector<OpenSideRecordEntry>>& sides) {
  if (in.size() == bytes) return true;
  const std::int64_t at = in.pos();
  if (in.size() < bytes || !in.seek(bytes)) return false;
  OpenSideRecordRead r = read_open_side_record(in);
  if (!in.seek(at)) return false;
  sides = std::move(r.entries);
  return !r.damaged;
}

LoadResult refuse(std::ostream& out, int code, const std::string& line) {
  out << line << '\n';
  return LoadResult{code, false, std::nullopt};
}

void reset_parameters(RunState& st, double t, double dt, double rkv, std::ostream& out) {
  out << "     Resetting parameters to values stored in file:\n"
      << "       t   = " << trim_right(neat_real_number(t, 5, true)) << '\n'
      << "       dt  = " << trim_right(neat_real_number(dt, 5, true)) << '\n'
      << "       RKV = " << trim_right(neat_real_number(rkv, 5, true)) << '\n';
  apply_loaded_parameters(st, t, dt, rkv, out);
}

struct ModeFile {
  std::string name;
  int planes;
  double t, dt, rkv;
};

// The SE/Fourier body of a file already checked against this mesh and its size: the ten
// mode vectors replace the three newest levels of u, v, w and the pressure modes. Only the
// columns that hold modes are placed (the file's planes / 2 + 1, at most as many as the run
// keeps); the rest of every target is cleared.
LoadResult load_modes(RunState& state, const MeshData& mesh, SeFourier& sef, BinaryIn& in,
                      const ModeFile& f, std::ostream& out) {
  const MeshData& m = mesh;
  const std::size_t rows = std::size_t(m.nelemental);
  std::array<std::vector<Complex>, 10> saved;
  try {
    for (std::vector<Complex>& v : saved) {
      v.resize(rows * std::size_t(f.planes));
      if (!get_f64s(in, as_reals(v)))
        return refuse(out, kLoadTruncated,
                      "     Error! File " + f.name + " changed while it was read." + kAborted);
    }
  } catch (const std::bad_alloc&) {
    return refuse(out, kLoadInconsistent,
                  "     Error! Not enough memory to hold the file's data." + std::string(kAborted));
  }
  reset_parameters(state, f.t, f.dt, f.rkv, out);
  const auto records = mode_records(sef, m);
  for (std::size_t r = 0; r < records.size(); ++r) {
    ModeArray& a = *records[r].modes;
    std::fill(a.a.begin(), a.a.end(), Complex(0.0, 0.0));
    const int nk = std::min(f.planes / 2 + 1, a.m);
    // Elements in increasing order: at a shared node the highest-numbered element's copy
    // remains.
    for (int k = 0; k < nk; ++k)
      for (std::size_t i = 0; i < rows; ++i) {
        const int g = (*records[r].num)[i];
        if (g >= 0 && g < a.n) a.col(k)[g] = saved[r][std::size_t(k) * rows + i];
      }
  }
  return LoadResult{kLoadOk, true, std::nullopt};
}

// The base-flow vectors re-interpolated from another mesh take, at the current nodes that
// lie in no stored element, the values of the boundary conditions that prescribe them at
// the time of each vector's level (the file's time and step, which the load applies):
// false, after the report, when one cannot be used.
bool prescribe_unlocated(const RunState& state, const MeshData& mesh, const Problem& problem,
                         const SeFourier& sef, const UnlocatedNodes& nodes, double t, double dt,
                         bool with_w, std::vector<std::vector<double>>& work, std::ostream& out) {
  const std::vector<RecordPlan> plan = field_records(0, with_w, false);
  for (std::size_t j = 0; j < plan.size(); ++j) {
    const RecordPlan& r = plan[j];
    const double at = r.vartime == 3 ? t : r.vartime == 2 ? t - dt : t - (dt + dt);
    const auto values =
        nodes.boundary_values(state, mesh, problem, sef, *field_of_record(r.whichvar), at, -1, out);
    if (!values) return false;
    for (const auto& [k, x] : *values) work[j][std::size_t(k)] = x.real();
  }
  return true;
}

}  // namespace

LoadResult load_field(RunState& state, const MeshData& mesh, ConfigData& cfg,
                      const FunctionStore& functions, const Fields& fields, const LoadArgs& args,
                      std::ostream& out) {
  PertFields& pert = fields.pert;
  const MeshData& m = mesh;
  RunState& st = state;
  const std::optional<int> target = load_target(st, args.floq_mode, out);
  if (!target) return LoadResult{kLoadBadTarget, false, std::nullopt};
  // A field file holds one two-dimensional field: the base flow of an SE/Fourier run.
  if (st.isfourier3d && *target >= 1)
    return refuse(out, kLoadBadTarget,
                  "     Error! A field file loads into the base flow of an SE/Fourier run only, "
                  "not into mode " +
                      std::to_string(*target) + ". \"LOAD\" routine terminating.");
  const int floq_mode = *target;
  const bool is3vect = floq_mode >= 1 || m.ndimension == 3 || st.wvel_active;
  const bool is_imaginary = floq_mode >= 1 && st.wvel_active;
  const bool coords = args.stored_coords;
  out << "     Loading saved flow field data file...\n";
  const std::string name(trim(args.file_name));
  BinaryIn in(name);
  if (!in.is_open())
    return refuse(out, kLoadCannotOpen, "     Error! Error opening file " + name + "." + kLoadEnds);

  // ---- Header and every check, before anything changes ----
  std::int32_t solver_id = 0, saved_nelem = 0, saved_n = 0, saved_nplanes = 0;
  double t = 0.0, dt = 0.0, rkv = 0.0;
  if (!get_i32(in, solver_id) || !get_i32(in, saved_nelem) || !get_i32(in, saved_n) ||
      !get_i32(in, saved_nplanes) || !get_f64(in, t) || !get_f64(in, dt) || !get_f64(in, rkv))
    return refuse(out, kLoadTruncated,
                  "     Error! File " + name +
                      " ends inside its 40-byte header: it is empty, "
                      "truncated or not a field file." +
                      kLoadEnds);
  const int own_id = m.ndimension == 3 ? 2 : 1;
  if (solver_id != own_id) {
    out << "     Discrepancy between solver ID and save file...attempting to read data anyway.\n";
    // The vector lengths follow from the dimension, which the solver ID gives.
    if (solver_id != 1 && solver_id != 2)
      return refuse(out, kLoadBadHeader,
                    "     Error! Solver ID " + std::to_string(solver_id) +
                        " names no mesh kind: the file is not a field file." + kAborted);
    return refuse(out, kLoadMismatch,
                  std::string("     Error! The file holds a ") +
                      (solver_id == 2 ? "three" : "two") +
                      "-dimensional solution and this mesh is " +
                      (m.ndimension == 3 ? "three" : "two") + "-dimensional." + kAborted);
  }
  out << "     Matching solver ID detected. Now reading data.\n"
      << "     Stored flow field parameters:\n"
      << "       Mesh elements     = " << saved_nelem << '\n'
      << "       Polynomial degree = " << saved_n << '\n';
  if (m.ndimension == 2 && st.isfourier3d)
    out << (saved_nplanes >= 2 ? "       Saved file contains 3D spectral-element/Fourier data."
                               : "       Saved file contains a 2D solution - mapping onto "
                                 "spectral-element/Fourier fields.")
        << '\n';
  if (saved_nelem < 1 || saved_n < kMinGllPoints || saved_n > kMaxGllPoints ||
      !(saved_nplanes == 0 || saved_nplanes >= 2))
    return refuse(out, kLoadInconsistent,
                  "     Error! File header holds " + std::to_string(saved_nelem) + " elements of " +
                      std::to_string(saved_n) + " nodes per side and plane count " +
                      std::to_string(saved_nplanes) + ", which describe no field file." + kAborted);
  if (!coords && saved_nelem != m.nelem)
    return refuse(out, kLoadMismatch,
                  "     Error! File data does not match current mesh configuration. File load "
                  "aborted.");
  const bool sef = m.ndimension == 2 && st.isfourier3d;
  if (saved_nplanes >= 2 && !sef)
    return refuse(out, kLoadInconsistent,
                  "     Error! File holds spectral-element/Fourier modes (" +
                      std::to_string(saved_nplanes) +
                      " planes), which only a spectral-element/Fourier run loads." + kAborted);
  // A perturbation load takes nothing from the header's parameters.
  if ((floq_mode == 0 || sef) &&
      (!std::isfinite(t) || !(std::isfinite(dt) && dt > 0.0) || !(std::isfinite(rkv) && rkv > 0.0)))
    return refuse(out, kLoadInconsistent,
                  "     Error! File header holds an invalid time, time step or RKV (t = " +
                      std::string(trim(neat_real_number(t, 5, true))) +
                      ", dt = " + std::string(trim(neat_real_number(dt, 5, true))) + ", RKV = " +
                      std::string(trim(neat_real_number(rkv, 5, true))) + ")." + kAborted);
  std::int64_t per = 1;
  for (int d = 0; d < m.ndimension; ++d) per *= saved_n;
  const std::int64_t saved_len = std::int64_t(saved_nelem) * per;
  if (saved_nplanes >= 2) {
    if (saved_n != m.nqdpts || saved_nelem != m.nelem)
      return refuse(out, kLoadMismatch,
                    "     Error! File data does not match current mesh configuration. File load "
                    "aborted.\n            Note that spectral-element reinterpolation is not yet "
                    "implemented for SE/Fourier computations.");
    const std::int64_t bytes = kFieldHeaderBytes + 160 * saved_len * std::int64_t(saved_nplanes);
    std::optional<std::vector<OpenSideRecordEntry>> sides;
    if (!trailing_record(in, bytes, sides))
      return refuse(out, kLoadInconsistent,
                    "     Error! File " + name + " holds " + std::to_string(in.size()) +
                        " bytes where a spectral-element/Fourier field file of " +
                        std::to_string(saved_nplanes) + " planes holds " + std::to_string(bytes) +
                        " bytes: it is truncated or damaged." + kAborted);
    LoadResult res =
        load_modes(state, mesh, fields.sef, in, ModeFile{name, saved_nplanes, t, dt, rkv}, out);
    if (res.code == kLoadOk) res.open_sides = std::move(sides);
    return res;
  }
  const int ncoord = coords ? m.ndimension : 0;
  const int ndata = 7 + (is3vect ? 3 : 0) + (is_imaginary ? 9 : 0);
  // Every count is bounded by the file's size before anything is sized by it.
  auto size_with = [&](int nvec) { return kFieldHeaderBytes + 8 * saved_len * nvec; };
  std::optional<std::vector<OpenSideRecordEntry>> sides;
  if (!trailing_record(in, size_with(ncoord + ndata), sides)) {
    // Whether the file is one of nvec vectors (with the open sides' record, if any).
    const auto holds = [&](int nvec) {
      std::optional<std::vector<OpenSideRecordEntry>> ignored;
      return trailing_record(in, size_with(nvec), ignored);
    };
    std::string why = "it is truncated or damaged, or was saved with other options";
    if (holds(ndata + m.ndimension) && !coords)
      why = "it holds node coordinates: load it with -m";
    else if (holds(ndata) && coords)
      why = "it holds no node coordinates: load it without -m";
    else if (holds(ncoord + 10) && !is3vect)
      why = "it holds w velocities: turn the w velocity on (wvel) to load it";
    else if (holds(ncoord + 7) && is3vect && floq_mode == 0)
      why = "it holds no w velocities: turn the w velocity off (wvel) to load it";
    return refuse(out, kLoadInconsistent,
                  "     Error! File " + name + " holds " + std::to_string(in.size()) +
                      " bytes where a field file of these records holds " +
                      std::to_string(size_with(ncoord + ndata)) + " bytes: " + why + "." +
                      kAborted);
  }
  if (floq_mode > 0) {
    const std::string fault = pert_storage_fault(pert, m, floq_mode, is_imaginary);
    if (!fault.empty()) return refuse(out, kLoadBadTarget, "     Error! " + fault + kAborted);
  }

  // ---- Values ----
  std::vector<std::vector<double>> saved(static_cast<std::size_t>(ncoord + ndata));
  try {
    for (std::vector<double>& v : saved)
      if (!read_vector(in, v, saved_len))
        return refuse(out, kLoadTruncated,
                      "     Error! File " + name + " changed while it was read." + kAborted);
  } catch (const std::bad_alloc&) {
    return refuse(out, kLoadInconsistent,
                  "     Error! Not enough memory to hold the file's data." + std::string(kAborted));
  }
  const std::size_t rows = std::size_t(m.nelemental);
  std::vector<std::vector<double>> work(static_cast<std::size_t>(ndata));
  const int mode = coords ? 2 : saved_n != m.nqdpts ? 1 : 0;
  if (mode == 0) {
    for (int j = 0; j < ndata; ++j) work[j] = std::move(saved[std::size_t(ncoord + j)]);
  } else {
    for (std::vector<double>& w : work) w.assign(rows, 0.0);
    if (mode == 1) {
      out << "     Mismatch in element polynomial degree - data fields will be interpolated to "
             "the current resolution.\n";
      const OrderReinterp order(lattice_of(m), saved_n);
      for (int j = 0; j < ndata; ++j) order.apply(saved[std::size_t(j)], work[j], m.nelem);
    } else {
      out << "     Coordinate data supplied - data fields will be interpolated onto the current "
             "mesh.\n";
      const StoredMesh old{
          m.ndimension,
          saved_nelem,
          saved_n,
          saved[0],
          saved[1],
          m.ndimension == 3 ? std::span<const double>(saved[2]) : std::span<const double>()};
      const TargetNodes now{m.nelem, m.nperel, m.geom.local_x, m.geom.local_y, m.geom.local_z};
      const MeshReinterp onto(old, now, &out);
      const UnlocatedNodes unlocated(state, mesh, onto);
      unlocated.report(state, mesh,
                       floq_mode > 0 ? LoadedInto::perturbation : LoadedInto::base_flow, out);
      for (int j = 0; j < ndata; ++j) {
        out << "       Reinterpolating " << (m.ndimension == 2 ? "2D" : "3D")
            << " data onto new physical mesh...\n";
        onto.apply(saved[std::size_t(ncoord + j)], work[j]);
      }
      if (floq_mode == 0 && !unlocated.empty() &&
          !prescribe_unlocated(state, mesh, Problem{cfg, functions}, fields.sef, unlocated, t, dt,
                               is3vect, work, out))
        return LoadResult{kLoadInconsistent, false, std::nullopt};
    }
  }

  // ---- Parameters and placement: nothing can fail from here on ----
  const std::vector<RecordPlan> plan = field_records(floq_mode, is3vect, is_imaginary);
  // Elements in increasing order, so at a shared node the highest-numbered element's copy
  // remains.
  const auto place = [rows](std::span<double> target, const std::vector<int>& num,
                            const std::vector<double>& src) {
    for (std::size_t k = 0; k < rows && k < num.size(); ++k) {
      const int g = num[k];
      if (g >= 0 && std::size_t(g) < target.size()) target[std::size_t(g)] = src[k];
    }
  };
  const auto numbering = [&m](int whichvar) -> const std::vector<int>& {
    switch (whichvar) {
      case kWhichU:
        return m.global_number_u;
      case kWhichV:
        return m.global_number_v;
      case kWhichW:
        return m.global_number_w;
      default:
        return m.global_number_p;
    }
  };
  if (floq_mode > 0) {
    // Written in place: level 0, the second-set pressure and the other fields keep theirs.
    out << "       Reading Floquet perturbation field from file: k = " << floq_mode << '\n';
    PertFields& pf = pert;
    for (std::size_t j = 0; j < plan.size(); ++j)
      place(pert_array(pf, plan[j]).col(floq_mode), numbering(plan[j].whichvar), work[j]);
    pf.isfloqloaded[std::size_t(floq_mode - 1)] = 1;
    return LoadResult{kLoadOk, true, std::move(sides)};
  }
  reset_parameters(st, t, dt, rkv, out);
  out << "       Reading base flow vector fields from file...\n";
  FlowVectors& f = fields.flow;
  for (std::size_t j = 0; j < plan.size(); ++j) {
    const RecordPlan& r = plan[j];
    std::optional<std::vector<double>>* level = nullptr;
    int len = 0;
    switch (r.whichvar) {
      case kWhichU:
        level = &f.u.g[r.vartime], len = m.nglobal_u;
        break;
      case kWhichV:
        level = &f.v.g[r.vartime], len = m.nglobal_v;
        break;
      case kWhichW:
        level = &f.w.g[r.vartime], len = m.nglobal_w;
        break;
      default:
        level = &f.p_g, len = m.nglobal_p;
    }
    // Each level is made anew with its field's length.
    level->emplace(std::size_t(std::max(len, 0)), 0.0);
    place(**level, numbering(r.whichvar), work[j]);
  }
  return LoadResult{kLoadOk, true, std::move(sides)};
}

}  // namespace dorun
