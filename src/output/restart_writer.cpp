// SPDX-License-Identifier: GPL-2.0-or-later
// Restart file writer: name, temporary file, header, parameter records, data records
// gathered from the global numbering, coordinate records, count check, rename.
#include "output/restart_writer.hpp"

#include <algorithm>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <utility>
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
#include "mesh/mesh_data.hpp"
#include "output/restart_format.hpp"
#include "output/saveload_state.hpp"

namespace dorun {

int next_file_seq_num(SaveLoadState& st, int k, int nfloq_modes) {
  auto& seq = st.file_seq_num_save;
  if (seq.empty()) seq.assign(std::size_t(std::max(nfloq_modes, 0)) + 1, 1);
  // Perturbation fields added after the first numbered save start their own series.
  if (std::size_t(k) >= seq.size()) seq.resize(std::size_t(k) + 1, 1);
  return seq[std::size_t(k)]++;
}

namespace {

// The numbering and the values a base-flow or coordinate record is gathered from; empty
// spans when the run does not hold them.
struct Source {
  std::span<const int> numbering;  // element-local position -> global unknown (or empty)
  std::span<const double> values;  // global values, or element-local ones without numbering
};

std::span<const double> level_of(const TimeLevels& t, int vartime) {
  if (vartime < 0 || vartime > 3 || !t.g[vartime]) return {};
  return *t.g[vartime];
}

// One part of a record of perturbation field k: the first component set (u, v, p, s and
// the imaginary part of w) or the second (their imaginary parts and the real part of w).
Source pert_source(const MeshData& mesh, const PertFields& pert, const RecordPlan& r, int k,
                   bool second) {
  const MeshData& m = mesh;
  const PertFields& pf = pert;
  if (!pf.allocated || k < 1 || k > pf.nfields()) return {};
  auto level = [&](const PertLevels& l) -> std::span<const double> {
    if (r.vartime < 1 || r.vartime > 3 || l.g[r.vartime].rows == 0) return {};
    return l.g[r.vartime].col(k);
  };
  switch (r.whichvar) {
    case kWhichU:
      return {m.global_number_u, level(second ? pf.up_imag : pf.up)};
    case kWhichV:
      return {m.global_number_v, level(second ? pf.vp_imag : pf.vp)};
    case kWhichW:
      return {m.global_number_w, level(second ? pf.wp : pf.wp_imag)};
    case kWhichS:
      return {m.global_number_s, level(second ? pf.sp_imag : pf.sp)};
    case kWhichP: {
      const PertArray& p = second ? pf.pp_imag_g : pf.pp_g;
      if (p.rows == 0) return {};
      return {m.global_number_p, p.col(k)};
    }
  }
  return {};
}

// The part of a complex record (real part when imag is false): w holds the second set in
// its real part, every other variable the first.
Source pert_complex_source(const MeshData& mesh, const PertFields& pert, const RecordPlan& r, int k,
                           bool imag) {
  const bool second = r.whichvar == kWhichW ? !imag : imag;
  return pert_source(mesh, pert, r, k, second);
}

// The SE/Fourier mode array of a record's variable and level with its numbering; nullptr
// when the run holds no such array.
const ModeArray* mode_array_of(const MeshData& mesh, const SeFourier& sef, const RecordPlan& r,
                               const std::vector<int>*& num) {
  const MeshData& m = mesh;
  const SeFourier& f = sef;
  if (r.whichvar == kWhichP) {
    num = &m.global_number_p;
    return &f.pf;
  }
  if (r.vartime < 1 || r.vartime > 3) return nullptr;
  switch (r.whichvar) {
    case kWhichU:
      num = &m.global_number_u;
      return &f.u.g[r.vartime];
    case kWhichV:
      num = &m.global_number_v;
      return &f.v.g[r.vartime];
    case kWhichW:
      num = &m.global_number_w;
      return &f.w.g[r.vartime];
    case kWhichS:
      num = &m.global_number_s;
      return &f.s.g[r.vartime];
  }
  return nullptr;
}

// True when the record's mode column exists and every element-local position maps into it.
bool mode_record_complete(const MeshData& mesh, const SeFourier& sef, const RecordPlan& r) {
  const std::vector<int>* num = nullptr;
  const ModeArray* a = mode_array_of(mesh, sef, r, num);
  if (!a || !a->present || r.varplane < 1 || r.varplane > a->m ||
      std::size_t(a->n) * std::size_t(a->m) != a->a.size() ||
      std::int64_t(num->size()) < mesh.nelemental)
    return false;
  for (std::int64_t i = 0; i < mesh.nelemental; ++i)
    if ((*num)[std::size_t(i)] < 0 || (*num)[std::size_t(i)] >= a->n) return false;
  return true;
}

Source source_of(const MeshData& mesh, const FieldsRead& fields, const RecordPlan& r, int k) {
  const MeshData& m = mesh;
  const FlowVectors& f = fields.flow;
  if (r.source == RecordSource::coordinates) {
    if (r.whichvar == kWhichX) return {{}, m.geom.local_x};
    if (r.whichvar == kWhichY) return {{}, m.geom.local_y};
    return {{}, m.geom.local_z};
  }
  // A real record names its part by VARTYPE: the field file stores the second set so.
  if (r.source == RecordSource::pert_real)
    return pert_complex_source(mesh, fields.pert, r, k, r.vartype == kTypeImagAsReal);
  if (r.source == RecordSource::pert_complex)
    return pert_complex_source(mesh, fields.pert, r, k, false);
  // SE/Fourier modes are read through mode_array_of, not as real levels.
  if (r.source != RecordSource::base_flow) return {};
  switch (r.whichvar) {
    case kWhichU:
      return {m.global_number_u, level_of(f.u, r.vartime)};
    case kWhichV:
      return {m.global_number_v, level_of(f.v, r.vartime)};
    case kWhichW:
      return {m.global_number_w, level_of(f.w, r.vartime)};
    case kWhichS:
      return {m.global_number_s, level_of(f.s, r.vartime)};
    case kWhichP:
      if (f.p_g) return {m.global_number_p, *f.p_g};
      return {};
  }
  return {};
}

// True when every element-local position of the record maps to a stored value. checked
// lists the numberings found to stay below a given length, so that the levels of one
// field cost one scan.
bool source_complete(const Source& s, std::int64_t nelemental,
                     std::vector<std::pair<const int*, std::size_t>>& checked) {
  if (s.numbering.empty()) return std::int64_t(s.values.size()) >= nelemental;
  if (std::int64_t(s.numbering.size()) < nelemental) return false;
  for (const auto& [num, len] : checked)
    if (num == s.numbering.data() && len <= s.values.size()) return true;
  for (std::int64_t i = 0; i < nelemental; ++i)
    if (s.numbering[i] < 0 || std::size_t(s.numbering[i]) >= s.values.size()) return false;
  checked.emplace_back(s.numbering.data(), s.values.size());
  return true;
}

const char* var_name(int whichvar) {
  static const char* const names[] = {"u", "v", "w", "p", "s", "x", "y", "z"};
  return names[whichvar];
}

std::string percent(int counter, int num_fields) {
  const double p = (100.0 * counter) / num_fields;
  return std::string(trim_right(neat_real_number(p, 2, true)));
}

struct Writer {
  BinaryOut bin;
  int num_fields = 0;
  int field_counter = 0;
  std::ostream& out;

  void progress() {
    ++field_counter;
    out << "+    Writing data fields: " << percent(field_counter, num_fields) << "% complete    \n";
  }
};

void write_parameters(Writer& w, const RunState& state, const MeshData& mesh) {
  const RunState& st = state;
  const double reals[3] = {st.t, st.dt, st.rkv};
  for (int k = kParamT; k <= kParamRkv; ++k) {
    put_i32(w.bin, 0);
    put_i32(w.bin, k);
    put_f64(w.bin, reals[k]);
    w.progress();
  }
  const int ints[3] = {mesh.nelem, mesh.nqdpts, st.nfourier_planes};
  for (int k = kParamNelem; k <= kParamNplanes; ++k) {
    put_i32(w.bin, 0);
    put_i32(w.bin, k);
    put_i32(w.bin, ints[k - kParamNelem]);
    w.progress();
  }
}

}  // namespace

bool gather_record(const MeshData& mesh, const FieldsRead& fields, const RecordPlan& r,
                   std::span<double> out, int floq_mode) {
  const Source s = source_of(mesh, fields, r, floq_mode);
  const std::size_t n = out.size();
  if (s.numbering.empty()) {
    if (s.values.size() < n) return false;
    std::copy_n(s.values.begin(), n, out.begin());
    return true;
  }
  if (s.numbering.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const int g = s.numbering[i];
    if (g < 0 || std::size_t(g) >= s.values.size()) return false;
    out[i] = s.values[std::size_t(g)];
  }
  return true;
}

namespace {

void write_data(Writer& w, const MeshData& mesh, const FieldsRead& fields,
                const std::vector<RecordPlan>& plan, int k) {
  const std::int64_t nelemental = mesh.nelemental;
  const std::size_t n = std::size_t(std::max<std::int64_t>(nelemental, 0));
  const BigArray<double> buffer = big_array<double>(n);
  const std::span<double> data_real64(buffer.get(), n);
  const bool any_complex = std::ranges::any_of(plan, [](const RecordPlan& r) {
    return r.source == RecordSource::pert_complex || r.source == RecordSource::se_fourier;
  });
  const BigArray<double> pairs = big_array<double>(any_complex ? 2 * n : 0);
  for (const RecordPlan& r : plan) {
    const Source s = source_of(mesh, fields, r, k);
    std::span<const double> values = data_real64;
    if (r.source == RecordSource::se_fourier) {
      // The mode's real and imaginary parts interleaved, value by value.
      const std::vector<int>* num = nullptr;
      const Complex* col = mode_array_of(mesh, fields.sef, r, num)->col(r.varplane - 1);
      const std::span<double> both(pairs.get(), 2 * n);
      for (std::size_t i = 0; i < n; ++i) {
        const Complex c = col[std::size_t((*num)[i])];
        both[2 * i] = c.real();
        both[2 * i + 1] = c.imag();
      }
      values = both;
    } else if (r.source == RecordSource::pert_complex) {
      // Real and imaginary parts interleaved, value by value.
      const Source im = pert_complex_source(mesh, fields.pert, r, k, true);
      const std::span<double> both(pairs.get(), 2 * n);
      for (std::size_t i = 0; i < n; ++i) {
        both[2 * i] = s.values[std::size_t(s.numbering[i])];
        both[2 * i + 1] = im.values[std::size_t(im.numbering[i])];
      }
      values = both;
    } else if (s.numbering.empty()) {
      std::copy_n(s.values.begin(), n, data_real64.begin());
    } else {
      for (std::size_t i = 0; i < n; ++i) data_real64[i] = s.values[std::size_t(s.numbering[i])];
    }
    put_i32(w.bin, 1);
    put_i32(w.bin, r.whichvar);
    put_i32(w.bin, r.vartype);
    put_i32(w.bin, r.vartime);
    put_i32(w.bin, r.varplane);
    put_i32(w.bin, std::int32_t(nelemental));
    put_f64s(w.bin, values);
    w.progress();
    if (r.source == RecordSource::coordinates)
      w.out << "       Data field \"" << var_name(r.whichvar) << "\" written to field "
            << w.field_counter << ".\n";
  }
}

}  // namespace

bool save_new(const RunState& state, const MeshData& mesh, const FieldsRead& fields,
              SaveLoadState& saveload, const InputFiles& files, const SaveArgs& args,
              std::ostream& out) {
  const RunState& st = state;
  if (args.floq_mode < 0) {
    out << "     Error! Field number " << args.floq_mode
        << " is negative. \"SAVE\" routine terminating.\n";
    mark_failed(out);
    return false;
  }
  RestartLayout lay;
  lay.ndimension = mesh.ndimension;
  lay.isfourier3d = st.isfourier3d;
  lay.nfourier_planes = st.nfourier_planes;
  lay.wvel_active = st.wvel_active;
  lay.scalar_active = st.scalar_active;
  lay.floq_mode = std::min(args.floq_mode, st.nfloq_modes);
  lay.iscoords = args.iscoords;
  const std::vector<RecordPlan> plan = restart_data_records(lay);
  std::vector<std::pair<const int*, std::size_t>> checked;
  // Every record's values must exist before a byte is written (each numbering is checked
  // once against the shortest of its levels).
  for (const RecordPlan& r : plan)
    if (r.source == RecordSource::se_fourier
            ? !mode_record_complete(mesh, fields.sef, r)
            : !source_complete(source_of(mesh, fields, r, lay.floq_mode), mesh.nelemental,
                               checked) ||
                  (r.source == RecordSource::pert_complex &&
                   !source_complete(pert_complex_source(mesh, fields.pert, r, lay.floq_mode, true),
                                    mesh.nelemental, checked))) {
      out << "     Error! The run holds no complete \"" << var_name(r.whichvar)
          << "\" field to save. \"SAVE\" routine terminating.\n";
      mark_failed(out);
      return false;
    }

  std::string name(trim(args.file_name));
  if (args.isnumbered) {
    const int n = next_file_seq_num(saveload, lay.floq_mode, st.nfloq_modes);
    std::string number = "_";
    number += int_to_str_leading_zeros(4, n);
    name = std::string(trim(add_string_before_extension(name, number)));
  }
  if (files.refuse(name, out, "\"SAVE\" routine terminating.")) return false;
  std::optional<OutputFile> file = OutputFile::open(name, out);
  if (!file) {
    out << "     Error! Error opening file " << name << ". \"SAVE\" routine terminating.\n";
    mark_failed(out);
    return false;
  }
  Writer w{BinaryOut(file->fd()), restart_num_fields(lay), 0, out};
  put_text(w.bin, kRestartHeader, kRestartHeaderLen);

  out << "     Computation contains variables u, v, ";
  if (restart_num_flow_vars(lay) - (lay.scalar_active ? 1 : 0) == 4) out << "w, ";
  out << "p" << (lay.scalar_active ? ", s." : ".") << '\n';
  out << "     Restart file will contain " << w.num_fields << " data fields. Writing file...\n\n";
  put_i32(w.bin, w.num_fields);
  write_parameters(w, state, mesh);
  write_data(w, mesh, fields, plan, lay.floq_mode);
  put_open_side_record(w.bin, args.open_sides);
  if (w.field_counter != w.num_fields) {
    out << "\n     ***** WARNING: Expected number of fields " << w.num_fields
        << " does not match the " << w.field_counter << " fields written to file. *****\n"
        << "                    Please report this problem to the developer.\n\n";
  }
  if (!file->commit(w.bin)) {
    out << "     Error! Error writing file " << name
        << ". \"SAVE\" routine terminating; an earlier file of that name is unchanged.\n";
    mark_failed(out);
    return false;
  }
  return true;
}

}  // namespace dorun
