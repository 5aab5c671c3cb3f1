// SPDX-License-Identifier: GPL-2.0-or-later
// A small run for restart file tests: two 2 x 2-node elements side by side, sharing two
// nodes (6 unknowns per field, 8 element-local positions), every level of every field
// filled with distinct values.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "config/ti_vect.hpp"
#include "core/binary_io.hpp"
#include "core/owner_views.hpp"
#include "output/restart_reader.hpp"
#include "output/restart_writer.hpp"
#include "run/run.hpp"
#include "run/views.hpp"

namespace dorun::testing {

struct TinyRunOptions {
  bool wvel = false;
  bool scalar = false;
  double seed = 0.0;  // shifts every value, so two runs hold different fields
};

inline void fill_fields(Run& r, double seed) {
  auto fill = [&](std::vector<double>& v, double base) {
    for (std::size_t g = 0; g < v.size(); ++g) v[g] = seed + base + 0.125 * double(g) + 1e-9;
  };
  TimeLevels* levels[] = {&r.flow.u, &r.flow.v, &r.flow.w, &r.flow.s};
  for (int f = 0; f < 4; ++f)
    for (int lev = 0; lev < 4; ++lev)
      if (levels[f]->g[lev]) fill(*levels[f]->g[lev], 100.0 * (f + 1) + 10.0 * lev);
  fill(*r.flow.p_g, 900.0);
}

inline void tiny_run(Run& r, const TinyRunOptions& o = {}) {
  MeshData& m = r.mesh;
  m.ndimension = 2;
  m.nqdpts = 2;
  m.nelem = 2;
  m.nperel = 4;
  m.nelemental = 8;
  // Element 2 shares unknowns 1 and 2 with element 1.
  const std::vector<int> num = {0, 1, 2, 3, 1, 4, 5, 2};
  m.global_number_u = m.global_number_v = m.global_number_w = m.global_number_p = num;
  m.nglobal_u = m.nglobal_v = m.nglobal_w = m.nglobal_p = 6;
  IndxMaps& ix = m.var_bmaps.indx;
  std::vector<int> to_el(6);
  for (int i = 0; i < 8; ++i) to_el[num[i]] = i;
  ix.indx_u_to_el = ix.indx_v_to_el = ix.indx_w_to_el = ix.indx_p_to_el = to_el;
  if (o.scalar) {
    m.global_number_s = num;
    m.nglobal_s = 6;
    ix.indx_s_to_el = to_el;
  }
  m.geom.local_x = {0, 1, 1, 0, 1, 2, 2, 1};
  m.geom.local_y = {0, 0, 1, 1, 0, 0, 1, 1};
  r.state.wvel_active = o.wvel;
  r.state.scalar_active = o.scalar;
  r.state.t = 1.5 + o.seed;
  r.state.dt = 0.01 + o.seed;
  r.state.rkv = 250.0 + o.seed;
  alloc_flow_vectors(r.flow, r.mesh, r.state);
  fill_fields(r, o.seed);
}

/// A writer or reader of the save and load commands called as a test calls it: with a
/// console of its own, whose text goes to *console when one is given.
template <auto Fn>
struct WithConsole;

template <bool (*Fn)(const RunState&, const MeshData&, const FieldsRead&, SaveLoadState&,
                     const InputFiles&, const SaveArgs&, std::ostream&)>
struct WithConsole<Fn> {
  bool operator()(Run& r, const SaveArgs& a, std::string* console = nullptr) const {
    std::ostringstream out;
    const bool res = Fn(r.state, r.mesh, fields_read_of(r), r.saveload, r.input_files, a, out);
    if (console) *console = out.str();
    return res;
  }
};

template <LoadResult (*Fn)(RunState&, const MeshData&, ConfigData&, const FunctionStore&,
                           const Fields&, const LoadArgs&, std::ostream&)>
struct WithConsole<Fn> {
  LoadResult operator()(Run& r, const LoadArgs& a, std::string* console = nullptr) const {
    std::ostringstream out;
    const LoadResult res = Fn(r.state, r.mesh, r.cfg, r.functions, fields_of(r), a, out);
    if (console) *console = out.str();
    return res;
  }
};

/// Every stored value of the run's fields and its t, dt, rkv, bit for bit.
inline std::vector<std::uint64_t> snapshot(const Run& r) {
  std::vector<std::uint64_t> s;
  auto add = [&](double x) { s.push_back(std::bit_cast<std::uint64_t>(x)); };
  const TimeLevels* levels[] = {&r.flow.u, &r.flow.v, &r.flow.w, &r.flow.s};
  for (const TimeLevels* l : levels)
    for (const auto& v : l->g) {
      add(v ? double(v->size()) : -1.0);
      if (v)
        for (double x : *v) add(x);
    }
  if (r.flow.p_g)
    for (double x : *r.flow.p_g) add(x);
  add(r.state.t);
  add(r.state.dt);
  add(r.state.rkv);
  return s;
}

inline std::string read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// Calls save() with the process's file size limit lowered, so the writes fail part way as
/// on a full disk, and restores the limit. Returns what save() returned.
template <class Save>
bool save_with_small_file_size_limit(Save&& save) {
  rlimit old{};
  EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit low = old;
  low.rlim_cur = 300;
  EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
  const bool ok = save();
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);
  return ok;
}

/// What a save that failed while writing `name` must leave: the error on the console, the
/// earlier file byte for byte, and no temporary file (`files` entries in the directory).
inline void expect_failed_write_left_old_file(const std::string& name, const std::string& good,
                                              const std::string& console, int files) {
  EXPECT_NE(console.find("     Error! Error writing file " + name +
                         ". \"SAVE\" routine terminating; an earlier file of that name is "
                         "unchanged.\n"),
            std::string::npos)
      << console;
  EXPECT_EQ(read_file(name), good);
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(".")) ++n;
  EXPECT_EQ(n, files);
}

inline void write_file(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary) << bytes;
}

inline std::int32_t i32_at(const std::string& b, std::size_t at) {
  std::int32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

inline double f64_at(const std::string& b, std::size_t at) {
  double v;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}

/// b with the 4-byte integer or 8-byte real at byte offset `at` replaced by v.
inline std::string with_i32(std::string b, std::size_t at, std::int32_t v) {
  std::memcpy(b.data() + at, &v, 4);
  return b;
}

inline std::string with_f64(std::string b, std::size_t at, double v) {
  std::memcpy(b.data() + at, &v, 8);
  return b;
}

/// Bytes of a restart file, record by record (for hand-made files).
struct FileBuilder {
  BinaryOut out;
  FileBuilder& header(const std::string& h = "#!DORUN002", int num_fields = 0) {
    put_text(out, h, 10);
    put_i32(out, num_fields);
    return *this;
  }
  FileBuilder& param(int which, double v) {
    put_i32(out, 0);
    put_i32(out, which);
    if (which <= 2)
      put_f64(out, v);
    else
      put_i32(out, int(v));
    return *this;
  }
  FileBuilder& data(int whichvar, int vartype, int vartime, int varplane,
                    const std::vector<double>& values) {
    const int n = vartype == 2 ? int(values.size() / 2) : int(values.size());
    for (int v : {1, whichvar, vartype, vartime, varplane, n}) put_i32(out, v);
    put_f64s(out, values);
    return *this;
  }
  std::string bytes() const { return out.bytes(); }
};

}  // namespace dorun::testing
