// SPDX-License-Identifier: GPL-2.0-or-later
// Particle restart files: "#!DPTCL001", fifteen run parameters and counters, the particles,
// the injection points, the nine parametric velocities and the four velocity levels, as a
// plain little-endian byte stream. The reader checks the whole length against the counts
// of the parameter block before it changes anything, so a short or corrupt file leaves the
// run as it was.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <ostream>

#include "core/binary_io.hpp"
#include "core/fatal.hpp"
#include "core/input_files.hpp"
#include "core/io_helpers.hpp"
#include "core/output_file.hpp"
#include "particles/ptcl_tracking.hpp"

namespace dorun {

namespace {

constexpr const char* kMagic = "#!DPTCL001";
constexpr std::int64_t kParamBytes = 70;

std::int32_t logical32(bool b) {
  return b ? -1 : 0;
}

// The counts that fix a file's length, as its parameter block holds them.
struct PtclFileParams {
  std::int32_t ndimension = 0, nelemental = 0, nfourier_planes = 0;
  bool isfourier3d = false;
  std::int32_t nglobal_u = 0, nglobal_v = 0, nglobal_w = 0;
  std::int32_t num_ptcls = 0, num_injectors = 0, seq = 0;
  bool injection_active = false;
  std::int32_t inject_step_counter = 0, ntrack_steps = 0, ninject_steps = 0, nvel_stored = 0;
};

std::int64_t pos(std::int32_t v) {
  return v < 0 ? 0 : v;
}

std::int64_t file_length(const PtclFileParams& f) {
  std::int64_t n = kParamBytes;
  const bool xi3 = f.ndimension == 3 || f.isfourier3d;
  n += pos(f.num_ptcls) * (16 + (xi3 ? 8 : 0) + 8);
  n += pos(f.num_injectors) * 28;
  if (f.isfourier3d) {
    const std::int64_t nm = pos(f.nfourier_planes) / 2 + 1;
    n += 144 * pos(f.nelemental) * nm;
    n += 64 * nm * (pos(f.nglobal_u) + pos(f.nglobal_v) + pos(f.nglobal_w));
    return n;
  }
  n += 72 * pos(f.nelemental);
  n += 32 * (pos(f.nglobal_u) + pos(f.nglobal_v) + (f.ndimension == 3 ? pos(f.nglobal_w) : 0));
  return n;
}

// Mode coefficients as the real and imaginary parts of each, in turn.
std::span<const double> as_reals(const std::vector<Complex>& v) {
  return {reinterpret_cast<const double*>(v.data()), 2 * v.size()};
}
std::span<double> as_reals(std::vector<Complex>& v) {
  return {reinterpret_cast<double*>(v.data()), 2 * v.size()};
}

}  // namespace

void track_restart_file_save(Particles& p, const RunState& state, const MeshData& mesh,
                             const SeFourier& sef, const InputFiles& input_files,
                             const std::string& file_name, bool numbered, std::ostream& out) {
  const MeshData& m = mesh;
  std::string name(trim(file_name));
  if (numbered) {
    name = add_string_before_extension(
        name, std::string("_").append(int_to_str_leading_zeros(4, p.restart_seq_num)));
    ++p.restart_seq_num;
  }
  if (!vel_storage_fits(state, mesh, sef, p)) {
    out << "     Error! Particle tracking has not been prepared for this run (no particles or "
           "injection points when it was set up): \"TRACK SAVE\" routine terminating.\n";
    mark_failed(out);
    return;
  }
  BinaryOut b;
  put_text(b, kMagic, 10);
  put_i32(b, m.ndimension);
  put_i32(b, std::int32_t(m.nelemental));
  put_i32(b, state.nfourier_planes);
  put_i32(b, logical32(state.isfourier3d));
  put_i32(b, m.nglobal_u);
  put_i32(b, m.nglobal_v);
  put_i32(b, m.nglobal_w);
  put_i32(b, p.num_ptcls());
  put_i32(b, p.num_injectors());
  put_i32(b, p.restart_seq_num);
  put_i32(b, logical32(p.injection_active));
  put_i32(b, p.inject_step_counter);
  put_i32(b, p.ntrack_steps);
  put_i32(b, p.ninject_steps);
  put_i32(b, p.num_vel_fields_stored);
  const auto plus_one = [](const std::vector<int>& v) {
    std::vector<std::int32_t> r(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) r[i] = v[i] + 1;
    return r;
  };
  if (p.num_ptcls() >= 1) {
    put_f64s(b, p.xi1);
    put_f64s(b, p.xi2);
    if (m.ndimension == 3 || state.isfourier3d) put_f64s(b, p.xi3);
    put_i32s(b, plus_one(p.elem));
    put_i32s(b, p.id);
  }
  if (p.num_injectors() >= 1) {
    put_f64s(b, p.inj_xi1);
    put_f64s(b, p.inj_xi2);
    put_f64s(b, p.inj_xi3);
    put_i32s(b, plus_one(p.inj_elem));
  }
  // Components within a level, levels N1, N2, N3; then the history, newest level first.
  if (state.isfourier3d) {
    for (int lvl = 0; lvl < 3; ++lvl)
      for (int d = 0; d < 3; ++d) put_f64s(b, as_reals(p.uf_xi[lvl][d]));
    for (const auto* h : {&p.uf_hist, &p.vf_hist, &p.wf_hist})
      for (const auto& level : *h) put_f64s(b, as_reals(level));
  } else {
    for (int lvl = 0; lvl < 3; ++lvl)
      for (int d = 0; d < 3; ++d) put_f64s(b, p.u_xi[lvl][d]);
    for (const auto* h : {&p.u_hist, &p.v_hist})
      for (const auto& level : *h) put_f64s(b, level);
    if (m.ndimension == 3)
      for (const auto& level : p.w_hist) put_f64s(b, level);
  }

  // Replaced whole or not at all: a failed write never leaves a truncated restart file
  // under the name.
  if (input_files.refuse(name, out, "\"TRACK SAVE\" routine terminating.")) return;
  std::optional<OutputFile> file = OutputFile::open(name, out);
  if (!file) {
    out << "     Error! Error opening file " << name << ". \"TRACK SAVE\" routine terminating.\n";
    mark_failed(out);
    return;
  }
  BinaryOut bin(file->fd());
  bin.put_bytes(b.bytes().data(), b.bytes().size());
  if (!file->commit(bin)) {
    out << "     Error! Writing file " << name << " failed. \"TRACK SAVE\" routine terminating.\n";
    mark_failed(out);
  }
}

void track_restart_file_load(Particles& p, const RunState& state, const MeshData& mesh,
                             const SeFourier& sef, const std::string& file_name,
                             std::ostream& out) {
  const std::string name(trim(file_name));
  out << "     Loading particle transport restart file...\n";
  BinaryIn in(name);
  if (!in.is_open()) {
    out << "     Error! Error opening file " << name << ". \"TRACK LOAD\" routine terminating.\n";
    mark_failed(out);
    return;
  }
  const auto corrupt = [&] {
    out << "     Error! File " << name
        << " is shorter or longer than its parameters require: particle restart file not "
           "loaded.\n";
  };
  std::string header;
  if (!get_text(in, header, 10)) {
    out << "     Error reading file header! File is incompatible with current restart file "
           "format.\n";
    mark_failed(out);
    return;
  }
  if (header.substr(0, 7) != "#!DPTCL") {
    out << "     Error reading file header! File is incompatible with current restart file "
           "format.\n";
    mark_failed(out);
    return;
  }
  const std::string digits(trim(header.substr(7, 3)));
  int loadver = 0;
  bool numeric = !digits.empty();
  for (std::size_t i = 0; i < digits.size(); ++i)
    numeric = numeric && ((digits[i] >= '0' && digits[i] <= '9') ||
                          (i == 0 && (digits[i] == '+' || digits[i] == '-')));
  if (!numeric && !digits.empty()) {
    out << "     Error reading file header! File is incompatible with current restart file "
           "format.\n";
    mark_failed(out);
    return;
  }
  if (!digits.empty()) loadver = std::stoi(digits);
  out << "       Dorun particle transport restart file version " << loadver
      << " detected. Reading contents...\n";
  if (loadver != 1) return;

  PtclFileParams f;
  std::int32_t lg = 0, fdim = 0;
  bool ok = get_i32(in, fdim) && get_i32(in, f.nelemental) && get_i32(in, f.nfourier_planes) &&
            get_i32(in, lg);
  f.ndimension = fdim;
  f.isfourier3d = (lg & 1) != 0;
  ok = ok && get_i32(in, f.nglobal_u) && get_i32(in, f.nglobal_v) && get_i32(in, f.nglobal_w);
  if (!ok) {
    corrupt();
    return;
  }
  const MeshData& m = mesh;
  const RunState& st = state;
  out << "       Parameter values in file:\n";
  bool stop = false;
  const auto check = [&](const std::string& label, const std::string& shown, bool same,
                         const char* pname) {
    out << label << shown << '\n';
    if (!same) {
      out << "         ***** Error! Mismatch in \"" << pname
          << "\" parameter between restart file and this simulation. *****\n";
      stop = true;
    }
  };
  const std::string velmodes = "         Number of global velocity modes = ";
  check("         Dimension of spectral-element mesh = ", std::to_string(f.ndimension),
        f.ndimension == m.ndimension, "Ndimension");
  check("         Nodes/element * number of elements = ", std::to_string(f.nelemental),
        f.nelemental == m.nelemental, "Nelemental");
  check("         Number of Fourier planes (SE-Fourier 3D) = ", std::to_string(f.nfourier_planes),
        f.nfourier_planes == st.nfourier_planes, "Nfourier_planes");
  check("         SE-Fourier 3D computation active? = ", f.isfourier3d ? "YES" : "NO ",
        f.isfourier3d == st.isfourier3d, "isFourier3D");
  check(velmodes, std::to_string(f.nglobal_u), f.nglobal_u == m.nglobal_u, "Nglobal_u");
  check(velmodes, std::to_string(f.nglobal_v), f.nglobal_v == m.nglobal_v, "Nglobal_v");
  check(velmodes, std::to_string(f.nglobal_w), f.nglobal_w == m.nglobal_w, "Nglobal_w");
  if (stop) return;

  // Counters, then a length check against them before anything is replaced.
  std::int32_t inj = 0;
  ok = get_i32(in, f.num_ptcls) && get_i32(in, f.num_injectors) && get_i32(in, f.seq) &&
       get_i32(in, inj) && get_i32(in, f.inject_step_counter) && get_i32(in, f.ntrack_steps) &&
       get_i32(in, f.ninject_steps) && get_i32(in, f.nvel_stored);
  f.injection_active = (inj & 1) != 0;
  if (!ok || in.size() != file_length(f)) {
    corrupt();
    return;
  }
  if (f.ntrack_steps < 1 || f.ninject_steps < 1 || f.nvel_stored < 0 || f.nvel_stored > 3 ||
      f.seq < 1 || f.num_ptcls < 0 || f.num_injectors < 0 ||
      (f.injection_active && f.num_injectors < 1)) {
    out << "     Error! File " << name
        << " holds counters out of range: particle restart file not loaded.\n";
    mark_failed(out);
    return;
  }
  Particles staged;
  const auto reals = [&](std::vector<double>& v, std::int64_t n) {
    v.assign(std::size_t(n), 0.0);
    return get_f64s(in, v);
  };
  const auto ints = [&](std::vector<int>& v, std::int64_t n, bool elem) {
    v.assign(std::size_t(n), 0);
    bool good = true;
    for (auto& x : v) {
      std::int32_t t = 0;
      good = good && get_i32(in, t);
      x = elem ? t - 1 : t;
      if (elem && (x < 0 || x >= m.nelem)) good = false;
    }
    return good;
  };
  const std::int64_t np = f.num_ptcls, nj = f.num_injectors;
  ok = true;
  if (np >= 1) {
    ok = reals(staged.xi1, np) && reals(staged.xi2, np);
    if (m.ndimension == 3 || st.isfourier3d)
      ok = ok && reals(staged.xi3, np);
    else
      staged.xi3.assign(std::size_t(np), 0.0);
    ok = ok && ints(staged.elem, np, true) && ints(staged.id, np, false);
  }
  if (ok && nj >= 1)
    ok = reals(staged.inj_xi1, nj) && reals(staged.inj_xi2, nj) && reals(staged.inj_xi3, nj) &&
         ints(staged.inj_elem, nj, true);
  if (st.isfourier3d) {
    const std::int64_t nm = sef.nmodes(st.nfourier_planes);
    const auto modes = [&](std::vector<Complex>& v, std::int64_t rows) {
      v.assign(std::size_t(rows * nm), Complex(0.0, 0.0));
      return get_f64s(in, as_reals(v));
    };
    for (int lvl = 0; lvl < 3 && ok; ++lvl)
      for (int d = 0; d < 3 && ok; ++d) ok = modes(staged.uf_xi[lvl][d], m.nelemental);
    for (int l = 0; l < 4 && ok; ++l) ok = modes(staged.uf_hist[l], m.nglobal_u);
    for (int l = 0; l < 4 && ok; ++l) ok = modes(staged.vf_hist[l], m.nglobal_v);
    for (int l = 0; l < 4 && ok; ++l) ok = modes(staged.wf_hist[l], m.nglobal_w);
  } else {
    for (int lvl = 0; lvl < 3 && ok; ++lvl)
      for (int d = 0; d < 3 && ok; ++d) ok = reals(staged.u_xi[lvl][d], m.nelemental);
    for (int l = 0; l < 4 && ok; ++l) ok = reals(staged.u_hist[l], m.nglobal_u);
    for (int l = 0; l < 4 && ok; ++l) ok = reals(staged.v_hist[l], m.nglobal_v);
    if (m.ndimension == 3)
      for (int l = 0; l < 4 && ok; ++l) ok = reals(staged.w_hist[l], m.nglobal_w);
  }
  if (!ok) {
    out << "     Error! File " << name
        << " holds an element number outside the mesh or cannot be read: particle restart "
           "file not loaded.\n";
    mark_failed(out);
    return;
  }
  // A position that is no number would be carried through every later step.
  const auto finite = [](const std::vector<double>& v) {
    return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
  };
  if (!(finite(staged.xi1) && finite(staged.xi2) && finite(staged.xi3) && finite(staged.inj_xi1) &&
        finite(staged.inj_xi2) && finite(staged.inj_xi3))) {
    out << "     Error! File " << name
        << " holds a particle or injector position that is not a finite number: particle "
           "restart file not loaded.\n";
    mark_failed(out);
    return;
  }

  // Commit.
  p.restart_seq_num = f.seq;
  p.injection_active = f.injection_active;
  p.inject_step_counter = f.inject_step_counter;
  p.ntrack_steps = f.ntrack_steps;
  p.ninject_steps = f.ninject_steps;
  p.num_vel_fields_stored = f.nvel_stored;
  if (np >= 1) {
    p.xi1 = std::move(staged.xi1);
    p.xi2 = std::move(staged.xi2);
    p.xi3 = std::move(staged.xi3);
    p.elem = std::move(staged.elem);
    p.id = std::move(staged.id);
  } else {
    p.xi1.clear();
    p.xi2.clear();
    p.xi3.clear();
    p.elem.clear();
    p.id.clear();
  }
  if (nj >= 1) {
    p.inj_xi1 = std::move(staged.inj_xi1);
    p.inj_xi2 = std::move(staged.inj_xi2);
    p.inj_xi3 = std::move(staged.inj_xi3);
    p.inj_elem = std::move(staged.inj_elem);
  } else {
    track_inject_stop(p);
    p.injection_active = false;
  }
  for (int id : p.id) p.max_id = std::max(p.max_id, id);
  allocate_vel_field_storage(state, mesh, sef, p, out);
  if (st.isfourier3d) {
    p.uf_xi = std::move(staged.uf_xi);
    p.uf_hist = std::move(staged.uf_hist);
    p.vf_hist = std::move(staged.vf_hist);
    p.wf_hist = std::move(staged.wf_hist);
  } else {
    p.u_xi = std::move(staged.u_xi);
    p.u_hist = std::move(staged.u_hist);
    p.v_hist = std::move(staged.v_hist);
    if (m.ndimension == 3) p.w_hist = std::move(staged.w_hist);
  }
  build_bndry_adjacency_info(m, p);
}

}  // namespace dorun
