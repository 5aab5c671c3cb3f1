// SPDX-License-Identifier: GPL-2.0-or-later
// Snapshot capture, the snapshot file and its loading for base-flow reconstruction.
#include "stability/reconvel.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <limits>
#include <ostream>

#include "config/ti_vect.hpp"
#include "core/binary_io.hpp"
#include "core/fatal.hpp"
#include "core/input_files.hpp"
#include "core/io_helpers.hpp"
#include "core/output_file.hpp"
#include "core/owner_views.hpp"
#include "core/run_state.hpp"
#include "fourier/se_fourier.hpp"
#include "mesh/mesh_data.hpp"
#include "output/restart_format.hpp"
#include "stability/reconvel_interp.hpp"

namespace dorun {

namespace {

constexpr std::int64_t kHeaderBytes = 36;
// The record after the snapshot blocks: this tag, then the time step of the snapshots
// (f64; NaN when they were taken at more than one step). Files written before it was
// added end with the blocks, and load without a step.
constexpr char kStepTag[8] = {'T', 'I', 'M', 'E', 'S', 'T', 'E', 'P'};
constexpr std::int64_t kStepRecordBytes = 16;

std::string neat10(double x) {
  return std::string(trim_right(neat_real_number(x, 10, true)));
}

// The newest level (or the pressure) of field f, or nullptr when the run has none; const
// where the flow is.
template <class Flow>
auto field_level(Flow& fv, ReconField f) {
  auto newest = [](auto& levels) { return levels.exists() ? &*levels.g[3] : nullptr; };
  switch (f) {
    case kReconU:
      return newest(fv.u);
    case kReconV:
      return newest(fv.v);
    case kReconW:
      return newest(fv.w);
    case kReconP:
      return fv.p_g ? &*fv.p_g : nullptr;
    default:
      return newest(fv.s);
  }
}

// The newest mode level (or the pressure modes) of field f in an SE/Fourier run, or
// nullptr when the run has none.
const ModeArray* mode_level(const SeFourier& s, ReconField f) {
  if (f == kReconP) return s.pf.present ? &s.pf : nullptr;
  const ModeLevels* levels[] = {&s.u, &s.v, &s.w, nullptr, &s.s};
  return levels[f]->exists() ? &levels[f]->g[3] : nullptr;
}

bool field_held(const RunState& state, const FieldsRead& fields, ReconField f) {
  const FlowVectors& flow = fields.flow;
  const SeFourier& sef = fields.sef;
  return state.isfourier3d ? mode_level(sef, f) != nullptr : field_level(flow, f) != nullptr;
}

const std::vector<int>& global_number(const MeshData& m, ReconField f) {
  const std::vector<int>* maps[] = {&m.global_number_u, &m.global_number_v, &m.global_number_w,
                                    &m.global_number_p, &m.global_number_s};
  return *maps[f];
}

const std::vector<int>& indx_to_el(const MeshData& mesh, ReconField f) {
  const IndxMaps& x = mesh.var_bmaps.indx;
  const std::vector<int>* maps[] = {&x.indx_u_to_el, &x.indx_v_to_el, &x.indx_w_to_el,
                                    &x.indx_p_to_el, &x.indx_s_to_el};
  return *maps[f];
}

// The snapshot file opened for writing by the output rule; empty, with the failure said
// and the command marked failed, when it cannot be opened.
std::optional<OutputFile> open_series_file(const std::string& name, std::ostream& out) {
  errno = 0;
  std::optional<OutputFile> file = OutputFile::open(name, out);
  const int open_error = errno;
  if (file) return file;
  out << "     #\n     #   Error! Error opening file " << name << error_suffix(open_error)
      << ". \"RECONSTORE\" routine terminating.\n";
  mark_failed(out);
  return std::nullopt;
}

// Whether the series may begin: its file is written at its last snapshot, so a target
// that cannot take it is found before the first snapshot is kept. A device or a FIFO,
// written in place (a FIFO would wait here for its reader), is opened only then.
bool series_target_usable(const std::string& name, std::ostream& out) {
  struct stat st {};
  if (::stat(name.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) return true;
  if (open_series_file(name, out)) return true;  // the trial file is removed as it closes
  out << "     #   No snapshot stored.\n";
  return false;
}

void write_series(const InputFiles& inputs, const ReconSeries& s, std::int64_t nelemental,
                  std::ostream& out) {
  namespace fs = std::filesystem;
  const std::string& name = s.filename;
  if (inputs.refuse(name, out, "\"RECONSTORE\" routine terminating.")) return;
  std::error_code ec;
  const bool existed = fs::exists(name, ec);
  BinaryOut buf;
  put_f64(buf, s.t0);
  for (bool h : s.has) put_i32(buf, h ? -1 : 0);
  put_i32(buf, static_cast<std::int32_t>(nelemental));
  put_i32(buf, s.nfields);
  for (int f = 0; f < kReconFields; ++f)
    if (s.has[f]) put_f64s(buf, s.store[f]);
  buf.put_bytes(kStepTag, sizeof kStepTag);
  put_f64(buf, s.dt);
  // Replaced whole or not at all: a failed write never leaves a truncated file in place of
  // an older series.
  std::optional<OutputFile> file = open_series_file(name, out);
  if (!file) return;
  BinaryOut bin(file->fd());
  bin.put_bytes(buf.bytes().data(), buf.bytes().size());
  const bool ok = file->commit(bin);
  out << "     #\n";
  if (!ok) {
    out << "     #   Error! Error writing file " << name << error_suffix(file->error())
        << ". \"RECONSTORE\" routine terminating; "
        << (existed ? "the earlier file of that name is unchanged.\n" : "no file written.\n");
    mark_failed(out);
  } else if (existed) {
    out << "     #   Overwriting existing file \"" << name
        << "\" with snapshots for velocity field reconstruction.\n";
  } else {
    out << "     #   Creating new file \"" << name
        << "\" to output snapshots for velocity field reconstruction.\n";
  }
}

}  // namespace

void reconvel_store(Reconvel& recon, const RunState& state, const MeshData& mesh,
                    const FieldsRead& fields, const InputFiles& input_files, int nfields,
                    const std::string& filename, std::ostream& out) {
  const FlowVectors& flow = fields.flow;
  const SeFourier& sef = fields.sef;
  ReconSeries& s = recon.series;
  const RunState& st = state;
  const std::int64_t nel = mesh.nelemental;
  out << "     #\n     # RECONSTORE processing:\n";
  if (s.first_call &&
      input_files.refuse(trim(filename), out, "\"RECONSTORE\" routine terminating."))
    return;
  if (s.first_call && !series_target_usable(std::string(trim(filename)), out)) return;
  if (s.first_call) {
    s.first_call = false;
    s.filename = std::string(trim(filename));
    s.nfields = std::max(nfields, 1);
    s.has = {true, true, false, true, false};
    s.has[kReconW] = mesh.ndimension == 3 || st.wvel_active || st.isfourier3d;
    s.has[kReconS] = st.scalar_active;
    for (int f = 0; f < kReconFields; ++f) {
      // A field the run holds no level of cannot be captured.
      if (s.has[f] && !field_held(state, fields, ReconField(f))) s.has[f] = false;
      s.store[f].assign(s.has[f] ? std::size_t(nel) * s.nfields : 0, 0.0);
    }
    s.t0 = st.t;
    s.dt = st.dt;
    out << "     #\n     #   Number of fields to store: " << s.nfields << '\n'
        << "     #   Filename: \"" << s.filename << "\"\n";
  } else if (!std::isnan(s.dt) && st.dt != s.dt) {
    // The series no longer describes one flow: the base flow's period depends on its step.
    out << "     #\n     #   Warning: The time step is now dt = " << neat10(st.dt)
        << ", not the dt = " << neat10(s.dt)
        << "\n     #   of the earlier snapshots of this series: the file records no step for it.\n";
    s.dt = std::numeric_limits<double>::quiet_NaN();
  }
  s.count += 1;
  const int c = s.count;
  for (int f = 0; f < kReconFields; ++f) {
    if (!s.has[f]) continue;
    const std::vector<int>& num = global_number(mesh, ReconField(f));
    double* col = s.store[f].data() + std::size_t(c - 1) * nel;
    if (st.isfourier3d) {
      // The mean over the Fourier direction (the real part of mode 0): the series
      // describes a planar base flow on the same mesh.
      const ModeArray* modes = mode_level(sef, ReconField(f));
      for (std::int64_t r = 0; r < nel; ++r) col[r] = modes ? modes->col(0)[num[r]].real() : 0.0;
      continue;
    }
    const std::vector<double>* level = field_level(flow, ReconField(f));
    for (std::int64_t r = 0; r < nel; ++r) col[r] = level ? (*level)[num[r]] : 0.0;
  }
  out << "     #\n     #   Storing field " << c << " of " << s.nfields << '\n';
  if (c < s.nfields) return;
  s.count = 0;
  s.first_call = true;
  write_series(input_files, s, nel, out);
  for (auto& a : s.store) std::vector<double>().swap(a);
}

namespace {

// A load read whole before anything of the run changes.
struct LoadedFile {
  double t0 = 0.0;
  std::array<bool, kReconFields> has{};
  int nfields = 0;
  std::array<std::vector<double>, kReconFields> data;  // element-local
};

void eof_message(const std::string& name, std::ostream& out) {
  out << "     #\n     #   Error! End-of-file or end-of-record condition encountered in " << name
      << ".\n     #          \"RECONLOAD\" routine terminating.\n     #\n";
}

}  // namespace

bool reconvel_load(Reconvel& recon, RunState& state, const MeshData& mesh, double tau, int scheme,
                   const std::string& filename_in, bool keep_p, std::ostream& out) {
  const RunState& st = state;
  const std::string name(trim(filename_in));
  const std::int64_t nel = mesh.nelemental;
  if (scheme != 1 && scheme != 2) scheme = 0;
  out << "     #\n     # RECONLOAD processing:\n";
  BinaryIn in(name);
  if (!in.is_open()) {
    out << "     #\n     #   Error! Error opening file " << name
        << ". \"RECONLOAD\" routine terminating.\n     #\n";
    return false;
  }
  out << "     #   Loading data from file \"" << name << "\".\n";
  LoadedFile lf;
  std::int32_t flags[kReconFields] = {}, nel_in = 0, nfields = 0;
  bool ok = get_f64(in, lf.t0);
  for (auto& f : flags) ok = ok && get_i32(in, f);
  ok = ok && get_i32(in, nel_in) && get_i32(in, nfields);
  if (in.size() >= std::int64_t(kRestartMagic.size())) {
    // A restart file (`save`) holds a whole flow, not a series of snapshots.
    const std::int64_t pos = in.pos();
    std::string head(kRestartMagic.size(), ' ');
    const bool restart =
        in.seek(0) && in.get_bytes(head.data(), head.size()) && head == kRestartMagic;
    in.seek(pos);
    if (restart) {
      out << "     #\n     #   Error! \"" << name
          << "\" is a restart file written by \"SAVE\", not a snapshot file written by "
             "\"RECONSTORE\".\n     #          \"RECONLOAD\" routine terminating.\n     #\n";
      return false;
    }
  }
  if (!ok) {
    eof_message(name, out);
    return false;
  }
  if (nel_in != nel) {
    out << "     *****\n"
           "     ***** ERROR!  Mismatch between number of nodes in stored flow field snapshots\n"
           "     *****         file and the present simulation. Ensure that the mesh and element\n"
           "     *****         polynomial order are consistent with that used to create the "
           "file.\n"
           "     *****\n";
    return false;
  }
  int present = 0;
  for (int f = 0; f < kReconFields; ++f) {
    lf.has[f] = (flags[f] & 1) != 0;
    present += lf.has[f];
  }
  // The count decides the allocation and the interpolation: it is checked against what
  // the scheme needs and against the length of the file before anything is sized by it.
  const int least = scheme == 2 ? 3 : (scheme == 1 ? 2 : 1);
  if (nfields < least) {
    out << "     #\n     #   Error! The file holds " << nfields << " snapshot"
        << (nfields == 1 ? "" : "s") << "; "
        << (scheme == 2   ? "Akima interpolation"
            : scheme == 1 ? "polynomial interpolation"
                          : "Fourier reconstruction")
        << " needs at least " << least << ". \"RECONLOAD\" routine terminating.\n     #\n";
    return false;
  }
  const std::int64_t want = kHeaderBytes + 8 * nel * std::int64_t(nfields) * present;
  if (in.size() < want) {
    eof_message(name, out);
    return false;
  }
  // After the blocks: nothing (a file written before the step was recorded), or the step's
  // record, whole. What begins as that record but ends short of it is a file cut short.
  double step = std::numeric_limits<double>::quiet_NaN();
  bool step_held = false;
  if (in.size() > want) {
    char tag[sizeof kStepTag] = {};
    const std::int64_t extra = in.size() - want;
    const std::size_t tag_bytes = std::size_t(std::min<std::int64_t>(extra, sizeof tag));
    in.seek(want);
    in.get_bytes(tag, tag_bytes);
    const bool tagged = std::equal(tag, tag + tag_bytes, kStepTag);
    if (tagged && extra < kStepRecordBytes) {
      eof_message(name, out);
      return false;
    }
    if (!tagged || extra > kStepRecordBytes) {
      out << "     #\n     #   Error! File " << name
          << " is longer than its header describes. \"RECONLOAD\" routine terminating.\n"
             "     #\n";
      return false;
    }
    get_f64(in, step);
    if (!(step > 0.0 && std::isfinite(step))) step = std::numeric_limits<double>::quiet_NaN();
    step_held = true;
    in.seek(kHeaderBytes);
  }
  lf.nfields = nfields;
  out << "     #\n     #   The file contains snapshots taken from " << nfields
      << " fields of data.\n";
  out << "     #   Old time t = " << neat10(st.t) << "; new time t = " << neat10(lf.t0) << ".\n";
  out << "     #   File contains fields: ";
  const char* labels[] = {"u", ", v", ", w", ", p", ", s"};
  const bool required[] = {true, true, st.wvel_active || mesh.ndimension == 3, keep_p,
                           st.scalar_active};
  for (int f = 0; f < kReconFields; ++f) {
    if (!lf.has[f]) continue;
    lf.data[f].resize(std::size_t(nel) * nfields);
    get_f64s(in, lf.data[f]);
    out << labels[f];
    if (!required[f]) {
      lf.has[f] = false;
      std::vector<double>().swap(lf.data[f]);
      out << " (not req'd)";
    }
  }
  out << '\n';
  if (!step_held)
    out << "     #   The file holds no time step (it was written before snapshot files held one):\n"
           "     #   the step of a stability analysis is not checked against the snapshots'.\n";
  else if (std::isnan(step))
    out << "     #   The snapshots were taken at more than one time step: the step of a stability\n"
           "     #   analysis is not checked against theirs.\n";
  else
    out << "     #   The snapshots were taken with the time step dt = " << neat10(step) << ".\n";

  // The file is accepted: build the new reconstruction, then replace the old one whole.
  ReconLoaded rec;
  rec.scheme = scheme;
  rec.nfields = nfields;
  rec.t0 = lf.t0;
  rec.tau = tau;
  rec.dt = step;
  rec.step_recorded = step_held;
  rec.has = lf.has;
  const int* nglobal[] = {&mesh.nglobal_u, &mesh.nglobal_v, &mesh.nglobal_w, &mesh.nglobal_p,
                          &mesh.nglobal_s};
  for (int f = 0; f < kReconFields; ++f) {
    if (!rec.has[f]) continue;
    const int n = *nglobal[f];
    const std::vector<int>& map = indx_to_el(mesh, ReconField(f));
    std::vector<double> table(std::size_t(n) * nfields);
    for (int k = 0; k < nfields; ++k)
      for (int g = 0; g < n; ++g)
        table[std::size_t(k) * n + g] = lf.data[f][std::size_t(k) * nel + map[g]];
    std::vector<double>().swap(lf.data[f]);
    if (scheme == 0)
      rec.modes[f] = reconvel_fourier_modes(table, n, nfields);
    else
      rec.table[f] = std::move(table);
  }
  if (scheme == 0) {
    const int kmodes = nfields / 2 + 1;
    rec.omegas.resize(kmodes);
    for (int k = 0; k < kmodes; ++k) rec.omegas[k] = k * 6.283185307179586 / tau;
    out << "     #   Fourier time series wavenumbers constructed based on a period of "
        << neat10(tau) << " time units.\n";
  } else {
    rec.times.resize(nfields);
    for (int k = 0; k < nfields; ++k) rec.times[k] = (double(k) / double(nfields - 1)) * tau;
    out << "     #   " << (scheme == 1 ? "Polynomial" : "Akima")
        << " interpolation between times t = " << neat10(rec.t0) << " and " << neat10(rec.t0 + tau)
        << " time units (solution unreliable for t > " << neat10(rec.t0 + tau) << ").\n";
  }
  const bool velocity =
      rec.has[kReconU] || rec.has[kReconV] || rec.has[kReconW] || rec.has[kReconP];
  rec.active_s = rec.has[kReconS];
  state.t = rec.t0;
  recon.loaded = std::move(rec);
  recon.checks.said.clear();  // the analyses are told about this reconstruction afresh
  if (velocity) state.reconvel_active = true;
  out << "     #\n";
  if (state.reconvel_active)
    out << "     #   Velocity field will now be reconstructed from stored flow field "
           "snapshots.\n";
  if (recon.loaded.active_s)
    out << "     #   Scalar field will now be reconstructed from stored flow field snapshots.\n";
  return true;
}

void reconvel_rebuild_base(const ReconLoaded& rec, const RunState& state, FlowVectors& flow) {
  const double t = state.t - rec.t0;
  for (ReconField f : {kReconU, kReconV, kReconW, kReconP}) {
    if (!rec.has[f]) continue;
    if (std::vector<double>* level = field_level(flow, f)) recon_interp(rec, f, t, *level);
  }
}

namespace {

// The fields the steps rebuild: the base flow's (u, v, w, p) that the reconstruction holds,
// and the scalar when it is rebuilt, each where the run has a level of it.
bool rebuilt_field(const ReconLoaded& rec, const RunState& state, ReconField f) {
  return f == kReconS ? rec.active_s && state.scalar_active : rec.has[f];
}

}  // namespace

void reconvel_rebuild_ahead(const ReconLoaded& rec, const RunState& state, const FlowVectors& fv,
                            double t, ReconAhead& ahead) {
  const TimeLevels* levels[] = {&fv.u, &fv.v, &fv.w, nullptr, &fv.s};
  for (int f = 0; f < kReconFields; ++f) {
    // The size of the field's newest level (the pressure's), none when the run has none.
    std::size_t n = 0;
    bool held = false;
    if (f == kReconP) {
      held = fv.p_g.has_value();
      n = held ? fv.p_g->size() : 0;
    } else if (levels[f]->exists()) {
      held = true;
      n = levels[f]->g[3]->size();
    }
    held = held && rebuilt_field(rec, state, ReconField(f));
    ahead.field[f].resize(held ? n : 0);
    if (held) recon_interp(rec, ReconField(f), t - rec.t0, ahead.field[f]);
  }
  ahead.t = t;
  ahead.ready = true;
}

void reconvel_take_ahead(const ReconLoaded& rec, const RunState& state, FlowVectors& flow,
                         const ReconAhead& ahead, bool scalar) {
  for (ReconField f : {kReconU, kReconV, kReconW, kReconP, kReconS}) {
    if ((f == kReconS) != scalar || !rebuilt_field(rec, state, f)) continue;
    if (std::vector<double>* level = field_level(flow, f))
      std::copy(ahead.field[f].begin(), ahead.field[f].end(), level->begin());
  }
}

void reconvel_rebuild_scalar(const ReconLoaded& rec, const RunState& state, FlowVectors& flow) {
  if (!rec.active_s) return;
  if (std::vector<double>* level = field_level(flow, kReconS))
    recon_interp(rec, kReconS, state.t - rec.t0, *level);
}

}  // namespace dorun
