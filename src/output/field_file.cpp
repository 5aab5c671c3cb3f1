// Field file writer and reader.
#include "output/field_file.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "core/binary_io.hpp"
#include "core/io_helpers.hpp"
#include "core/run.hpp"
#include "mesh/domain_interp.hpp"
#include "numerics/gll.hpp"
#include "output/field_reinterp.hpp"
#include "output/restart_format.hpp"
#include "output/saveload_state.hpp"

namespace dorun {

namespace {

// The vectors of a base-flow field file after the coordinates, in file order.
std::vector<RecordPlan> base_flow_records(bool with_w) {
  std::vector<RecordPlan> plan;
  for (int lev = 3; lev >= 1; --lev) {
    plan.push_back({kWhichU, kTypeReal, lev, 1, RecordSource::base_flow});
    plan.push_back({kWhichV, kTypeReal, lev, 1, RecordSource::base_flow});
    if (with_w) plan.push_back({kWhichW, kTypeReal, lev, 1, RecordSource::base_flow});
    if (lev == 3) plan.push_back({kWhichP, kTypeReal, 3, 1, RecordSource::base_flow});
  }
  return plan;
}

std::vector<RecordPlan> coordinate_records(int ndimension) {
  std::vector<RecordPlan> plan;
  for (int c = 0; c < ndimension; ++c)
    plan.push_back({kWhichX + c, kTypeReal, 3, 1, RecordSource::coordinates});
  return plan;
}

constexpr const char* kLoadEnds = " \"LOAD\" routine terminating.";
constexpr const char* kAborted = " File load aborted.";

}  // namespace

bool save_field(Run& run, const SaveArgs& args, std::ostream& out) {
  const RunState& st = run.state;
  const MeshData& m = run.mesh;
  if (args.floq_mode < 0) {
    out << "     Error! Field number " << args.floq_mode
        << " is negative. \"SAVE\" routine terminating.\n";
    return false;
  }
  const int floq_mode = std::min(args.floq_mode, st.nfloq_modes);
  if (m.ndimension == 2 && st.isfourier3d) {
    out << "     Error! Spectral-element/Fourier modes cannot be written to a field file by "
           "this build. \"SAVE\" routine terminating.\n";
    return false;
  }
  if (floq_mode > 0) {
    out << "     Error! Perturbation fields cannot be written to a field file by this build "
           "(save them without -o). \"SAVE\" routine terminating.\n";
    return false;
  }
  std::string name(trim(args.file_name));
  if (args.isnumbered) {
    const int n = next_file_seq_num(run.saveload, floq_mode, st.nfloq_modes);
    name = std::string(trim(add_string_before_extension(name, "_" + int_to_str_leading_zeros(4, n))));
  }
  std::string temp;
  const int fd = name.empty() ? -1 : create_temp_file(name, temp);
  if (fd < 0) {
    out << "     Error! Error opening file " << name << ". \"SAVE\" routine terminating.\n";
    return false;
  }
  std::vector<RecordPlan> plan;
  if (args.iscoords) {
    out << "     Saving mesh coordinates to file \"" << name << "\"\n";
    plan = coordinate_records(m.ndimension);
  }
  out << "     Saving base flow vectors to file \"" << name << "\"\n";
  for (const RecordPlan& r : base_flow_records(m.ndimension == 3 || st.wvel_active))
    plan.push_back(r);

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
    if (!(complete = gather_record(run, r, work))) {
      static const char* const names[] = {"u", "v", "w", "p", "s", "x", "y", "z"};
      out << "     Error! The run holds no complete \"" << names[r.whichvar]
          << "\" field to save. \"SAVE\" routine terminating.\n";
      break;
    }
    put_f64s(bin, work);
  }
  const bool written = finish_temp_file(fd, bin) && complete;
  if (!written || std::rename(temp.c_str(), name.c_str()) != 0) {
    std::remove(temp.c_str());
    if (complete)
      out << "     Error! Error writing file " << name
          << ". \"SAVE\" routine terminating; an earlier file of that name is unchanged.\n";
    return false;
  }
  return true;
}

namespace {

// Reads the n values of a vector at the current position; false when they are not there.
bool read_vector(BinaryIn& in, std::vector<double>& v, std::int64_t n) {
  v.resize(std::size_t(n));
  return get_f64s(in, v);
}

LoadResult refuse(std::ostream& out, int code, const std::string& line) {
  out << line << '\n';
  return LoadResult{code, false};
}

}  // namespace

LoadResult load_field(Run& run, const LoadArgs& args, std::ostream& out) {
  const MeshData& m = run.mesh;
  RunState& st = run.state;
  if (args.floq_mode < 0)
    return refuse(out, kLoadBadTarget,
                  "     Error! Field number " + std::to_string(args.floq_mode) +
                      " is negative. \"LOAD\" routine terminating.");
  const int floq_mode = std::min(args.floq_mode, st.nfloq_modes);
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
                  "     Error! File " + name + " ends inside its 40-byte header: it is empty, "
                  "truncated or not a field file." + kLoadEnds);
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
                      (solver_id == 2 ? "three" : "two") + "-dimensional solution and this mesh is " +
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
  if (saved_nplanes >= 2)
    return refuse(out, kLoadInconsistent,
                  "     Error! File holds spectral-element/Fourier modes (" +
                      std::to_string(saved_nplanes) +
                      " planes), which this build does not load." + kAborted);
  if (!std::isfinite(t) || !(std::isfinite(dt) && dt > 0.0) || !(std::isfinite(rkv) && rkv > 0.0))
    return refuse(out, kLoadInconsistent,
                  "     Error! File header holds an invalid time, time step or RKV (t = " +
                      std::string(trim(neat_real_number(t, 5, true))) + ", dt = " +
                      std::string(trim(neat_real_number(dt, 5, true))) + ", RKV = " +
                      std::string(trim(neat_real_number(rkv, 5, true))) + ")." + kAborted);
  std::int64_t per = 1;
  for (int d = 0; d < m.ndimension; ++d) per *= saved_n;
  const std::int64_t saved_len = std::int64_t(saved_nelem) * per;
  const int ncoord = coords ? m.ndimension : 0;
  const int ndata = 7 + (is3vect ? 3 : 0) + (is_imaginary ? 9 : 0);
  // Every count is bounded by the file's size before anything is sized by it.
  auto size_with = [&](int nvec) { return kFieldHeaderBytes + 8 * saved_len * nvec; };
  if (in.size() != size_with(ncoord + ndata)) {
    std::string why = "it is truncated or damaged, or was saved with other options";
    if (in.size() == size_with(ndata + m.ndimension) && !coords)
      why = "it holds node coordinates: load it with -m";
    else if (in.size() == size_with(ndata) && coords)
      why = "it holds no node coordinates: load it without -m";
    else if (in.size() == size_with(ncoord + 10) && !is3vect)
      why = "it holds w velocities: turn the w velocity on (wvel) to load it";
    else if (in.size() == size_with(ncoord + 7) && is3vect && floq_mode == 0)
      why = "it holds no w velocities: turn the w velocity off (wvel) to load it";
    return refuse(out, kLoadInconsistent,
                  "     Error! File " + name + " holds " + std::to_string(in.size()) +
                      " bytes where a field file of these records holds " +
                      std::to_string(size_with(ncoord + ndata)) + " bytes: " + why + "." +
                      kAborted);
  }
  if (floq_mode > 0)
    return refuse(out, kLoadBadTarget,
                  std::string("     Error! Perturbation fields cannot be loaded from a field file by "
                              "this build (the file was read and is sound).") +
                      kAborted);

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
      const StoredMesh old{m.ndimension, saved_nelem, saved_n, saved[0], saved[1],
                           m.ndimension == 3 ? std::span<const double>(saved[2])
                                             : std::span<const double>()};
      const TargetNodes now{m.nelem, m.nperel, m.geom.local_x, m.geom.local_y, m.geom.local_z};
      const MeshReinterp onto(old, now, &out);
      report_unlocated(onto.unlocated(), std::int64_t(rows), out);
      for (int j = 0; j < ndata; ++j) {
        out << "       Reinterpolating " << (m.ndimension == 2 ? "2D" : "3D")
            << " data onto new physical mesh...\n";
        onto.apply(saved[std::size_t(ncoord + j)], work[j]);
      }
    }
  }

  // ---- Parameters and placement: nothing can fail from here on ----
  out << "     Resetting parameters to values stored in file:\n"
      << "       t   = " << trim_right(neat_real_number(t, 5, true)) << '\n'
      << "       dt  = " << trim_right(neat_real_number(dt, 5, true)) << '\n'
      << "       RKV = " << trim_right(neat_real_number(rkv, 5, true)) << '\n';
  apply_loaded_parameters(st, t, dt, rkv, out);
  out << "       Reading base flow vector fields from file...\n";
  FlowVectors& f = run.flow;
  const std::vector<RecordPlan> plan = base_flow_records(is3vect);
  for (std::size_t j = 0; j < plan.size(); ++j) {
    const RecordPlan& r = plan[j];
    std::optional<std::vector<double>>* level = nullptr;
    const std::vector<int>* num = nullptr;
    int len = 0;
    switch (r.whichvar) {
      case kWhichU:
        level = &f.u.g[r.vartime], num = &m.global_number_u, len = m.nglobal_u;
        break;
      case kWhichV:
        level = &f.v.g[r.vartime], num = &m.global_number_v, len = m.nglobal_v;
        break;
      case kWhichW:
        level = &f.w.g[r.vartime], num = &m.global_number_w, len = m.nglobal_w;
        break;
      default:
        level = &f.p_g, num = &m.global_number_p, len = m.nglobal_p;
    }
    // Each level is made anew with its field's length; elements in increasing order, so at
    // a shared node the highest-numbered element's copy remains.
    level->emplace(std::size_t(std::max(len, 0)), 0.0);
    std::vector<double>& target = **level;
    const std::vector<double>& src = work[j];
    for (std::size_t k = 0; k < rows && k < num->size(); ++k) {
      const int g = (*num)[k];
      if (g >= 0 && g < len) target[std::size_t(g)] = src[k];
    }
  }
  return LoadResult{kLoadOk, true};
}

}  // namespace dorun
