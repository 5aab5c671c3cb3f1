// SPDX-License-Identifier: GPL-2.0-or-later
// Field files written and read back: the header and size of each kind of file, bit-exact
// round trips of every stored field, numbered names shared with the restart files, saves
// that fail without harming the file they would have replaced, and a table of damaged,
// foreign and mismatched files refused with their messages and nothing changed.
#include "output/field_file.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "config/pert_vect.hpp"
#include "core/binary_io.hpp"
#include "core/owner_views.hpp"
#include "output/open_side_record.hpp"
#include "restart_fixture.hpp"
#include "run/views.hpp"
#include "scratch_dir.hpp"
#include "stability/floquet.hpp"

namespace dorun {
namespace {

using testing::expect_failed_write_left_old_file;
using testing::f64_at;
using testing::i32_at;
using testing::read_file;
using testing::save_with_small_file_size_limit;
using testing::snapshot;
using testing::tiny_run;
using testing::with_f64;
using testing::with_i32;
using testing::write_file;

constexpr testing::WithConsole<save_field> save{};
constexpr testing::WithConsole<load_field> load{};

// Levels 3, 2, 1 of u, v, w and the pressure, bit for bit.
std::vector<std::uint64_t> stored_levels(const Run& r, bool with_w) {
  std::vector<std::uint64_t> s;
  for (const TimeLevels* l : {&r.flow.u, &r.flow.v, &r.flow.w}) {
    if (l == &r.flow.w && !with_w) continue;
    for (int lev = 1; lev <= 3; ++lev)
      for (double x : *l->g[lev]) s.push_back(std::bit_cast<std::uint64_t>(x));
  }
  for (double x : *r.flow.p_g) s.push_back(std::bit_cast<std::uint64_t>(x));
  return s;
}

class FieldFile : public ScratchDirTest {};

struct RoundTrip {
  const char* name;
  bool wvel, coords;
  std::size_t vectors;  // after the header
};

class FieldFileRoundTrip : public ScratchDirTest,
                           public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(FieldFileRoundTrip, GivesBackEveryStoredFieldBitForBit) {
  const RoundTrip& c = GetParam();
  dorun::Run a;
  tiny_run(a, {.wvel = c.wvel, .scalar = true});
  std::string console;
  ASSERT_TRUE(save(a, {.file_name = "f.fld", .iscoords = c.coords}, &console)) << console;
  EXPECT_EQ(console,
            std::string(c.coords ? "     Saving mesh coordinates to file \"f.fld\"\n" : "") +
                "     Saving base flow vectors to file \"f.fld\"\n");
  const std::string bytes = read_file("f.fld");
  ASSERT_EQ(bytes.size(), 40 + 8 * 8 * c.vectors);
  EXPECT_EQ(i32_at(bytes, 0), 1);
  EXPECT_EQ(i32_at(bytes, 4), 2);
  EXPECT_EQ(i32_at(bytes, 8), 2);
  EXPECT_EQ(i32_at(bytes, 12), 0);
  EXPECT_EQ(f64_at(bytes, 16), a.state.t);
  EXPECT_EQ(f64_at(bytes, 24), a.state.dt);
  EXPECT_EQ(f64_at(bytes, 32), a.state.rkv);
  // First vector: x with -m, else u3 gathered element by element (element 2 repeats the
  // unknowns it shares).
  for (int k = 0; k < 8; ++k)
    EXPECT_EQ(f64_at(bytes, 40 + 8 * k),
              c.coords ? a.mesh.geom.local_x[k] : (*a.flow.u.g[3])[a.mesh.global_number_u[k]]);

  dorun::Run b;
  tiny_run(b, {.wvel = c.wvel, .scalar = true, .seed = 4.0});
  const std::vector<double> u0 = *b.flow.u.g[0], s3 = *b.flow.s.g[3];
  const LoadResult res = load(b, {.file_name = "f.fld", .stored_coords = c.coords}, &console);
  ASSERT_EQ(res.code, kLoadOk) << console;
  EXPECT_TRUE(res.fields_loaded);
  EXPECT_EQ(stored_levels(b, c.wvel), stored_levels(a, c.wvel));
  EXPECT_EQ(b.state.t, a.state.t);
  EXPECT_EQ(b.state.dt, a.state.dt);
  EXPECT_EQ(b.state.rkv, a.state.rkv);
  // Not in the file: the oldest level and the scalar keep their values.
  EXPECT_EQ(*b.flow.u.g[0], u0);
  EXPECT_EQ(*b.flow.s.g[3], s3);
  EXPECT_NE(console.find("     Resetting parameters to values stored in file:\n       t   = 1.5\n"
                         "       dt  = 0.01\n       RKV = 250\n"),
            std::string::npos)
      << console;
}

INSTANTIATE_TEST_SUITE_P(Files, FieldFileRoundTrip,
                         ::testing::Values(RoundTrip{"planar", false, false, 7},
                                           RoundTrip{"swirl", true, false, 10},
                                           RoundTrip{"planar_with_coordinates", false, true, 9},
                                           RoundTrip{"swirl_with_coordinates", true, true, 12}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(FieldFile, NumberedNamesShareTheRestartCountersAndFailedSavesChangeNothing) {
  dorun::Run a;
  tiny_run(a);
  ASSERT_TRUE(save(a, {.isnumbered = true}));
  ASSERT_TRUE(save_new(a.state, a.mesh, fields_read_of(a), a.saveload, a.input_files,
                       {.isnumbered = true}, std::cout));
  ASSERT_TRUE(save(a, {.isnumbered = true}));
  EXPECT_EQ(read_file("ff_out_0001.dat").size(), 40u + 8 * 8 * 7);
  EXPECT_EQ(read_file("ff_out_0002.dat").substr(0, 7), "#!DORUN");
  EXPECT_EQ(read_file("ff_out_0003.dat").size(), 40u + 8 * 8 * 7);

  std::string console;
  EXPECT_FALSE(save(a, {.floq_mode = -1}, &console));
  EXPECT_EQ(console, "     Error! Field number -1 is negative. \"SAVE\" routine terminating.\n");
  EXPECT_FALSE(save(a, {.file_name = "missing_dir/f.fld"}, &console));
  EXPECT_EQ(console,
            "     Error! Error opening file missing_dir/f.fld. \"SAVE\" routine terminating.\n");

  // A write that fails part way (a file size limit, as a full disk) leaves the old file.
  const std::string good = read_file("ff_out_0001.dat");
  dorun::Run b;
  tiny_run(b, {.seed = 2.0});
  const bool ok = save_with_small_file_size_limit(
      [&] { return save(b, {.file_name = "ff_out_0001.dat"}, &console); });
  EXPECT_FALSE(ok);
  expect_failed_write_left_old_file("ff_out_0001.dat", good, console, 3);
}

// ---- Perturbation fields ---------------------------------------------------------------

// Three perturbation fields on the tiny run, every level of every array of both component
// sets (those the run holds) filled with distinct values.
void add_pert_fields(Run& r, double seed) {
  r.state.nfloq_modes = 3;
  r.pert.floq_modes = {0.5, 1.0, 1.5};
  realloc_floq_vectors(r.pert, r.mesh, r.state.wvel_active, r.state.scalar_active);
  double base = seed;
  auto fill = [&](PertArray& a) {
    base += 1000.0;
    for (std::size_t i = 0; i < a.a.size(); ++i) a.a[i] = base + 0.25 * double(i) + 1e-9;
  };
  PertFields& pf = r.pert;
  for (PertLevels* l :
       {&pf.up, &pf.vp, &pf.wp_imag, &pf.sp, &pf.up_imag, &pf.vp_imag, &pf.wp, &pf.sp_imag})
    for (PertArray& a : l->g) fill(a);
  fill(pf.pp_g);
  fill(pf.pp_imag_g);
}

// Every perturbation value with its array, level and field, bit for bit.
std::vector<std::uint64_t> pert_values(const PertFields& pf) {
  std::vector<std::uint64_t> v;
  auto add = [&](const PertArray& a) {
    v.push_back(std::uint64_t(a.rows));
    for (double x : a.a) v.push_back(std::bit_cast<std::uint64_t>(x));
  };
  for (const PertLevels* l :
       {&pf.up, &pf.vp, &pf.wp_imag, &pf.sp, &pf.up_imag, &pf.vp_imag, &pf.wp, &pf.sp_imag})
    for (const PertArray& a : l->g) add(a);
  add(pf.pp_g);
  add(pf.pp_imag_g);
  return v;
}

struct PertCase {
  const char* name;
  bool wvel;
  int k_saved, k_loaded, field;  // the options given and the field they name (of 3)
  std::size_t vectors;           // after the header
};

class FieldFilePert : public ScratchDirTest, public ::testing::WithParamInterface<PertCase> {};

TEST_P(FieldFilePert, GoesIntoItsColumnOnlyBitForBit) {
  const PertCase& c = GetParam();
  const int k = c.field;
  dorun::Run a;
  tiny_run(a, {.wvel = c.wvel, .scalar = true});
  add_pert_fields(a, 0.0);
  std::string console;
  ASSERT_TRUE(save(a, {.file_name = "p.fld", .floq_mode = c.k_saved}, &console)) << console;
  EXPECT_EQ(console,
            "     Saving Floquet perturbation field " + std::to_string(k) + " to file \"p.fld\"\n");
  const std::string bytes = read_file("p.fld");
  ASSERT_EQ(bytes.size(), 40 + 8 * 8 * c.vectors);
  EXPECT_EQ(f64_at(bytes, 16), a.state.t);
  // u3 first, w3 (the imaginary part of w) third, gathered element by element; with swirl
  // the second set begins after the ten vectors of the first with the imaginary part of u.
  const PertFields& pa = a.pert;
  for (int i = 0; i < 8; ++i) {
    const int g = a.mesh.global_number_u[i];
    EXPECT_EQ(f64_at(bytes, 40 + 8 * i), pa.up.g[3].col(k)[g]);
    EXPECT_EQ(f64_at(bytes, 40 + 2 * 64 + 8 * i), pa.wp_imag.g[3].col(k)[g]);
    if (c.wvel) EXPECT_EQ(f64_at(bytes, 40 + 10 * 64 + 8 * i), pa.up_imag.g[3].col(k)[g]);
  }

  dorun::Run b;
  tiny_run(b, {.wvel = c.wvel, .scalar = true, .seed = 4.0});
  add_pert_fields(b, 0.5);
  const auto flow_before = snapshot(b);
  const PertFields before = b.pert;
  const LoadResult res = load(b, {.file_name = "p.fld", .floq_mode = c.k_loaded}, &console);
  ASSERT_EQ(res.code, kLoadOk) << console;
  EXPECT_TRUE(res.fields_loaded);
  EXPECT_NE(console.find("       Reading Floquet perturbation field from file: k = " +
                         std::to_string(k) + "\n"),
            std::string::npos)
      << console;
  EXPECT_EQ(console.find("Resetting parameters"), std::string::npos) << console;
  EXPECT_EQ(snapshot(b), flow_before);  // base flow, t, dt and rkv untouched
  EXPECT_EQ(b.pert.isfloqloaded, std::vector<char>({k == 1, k == 2, k == 3}));

  // Expected: b's fields with column k of the stored arrays taken from a.
  PertFields expected = before;
  auto take = [&](PertArray& to, const PertArray& from) {
    std::copy(from.col(k).begin(), from.col(k).end(), to.col(k).begin());
  };
  PertFields& e = expected;
  for (int lev = 1; lev <= 3; ++lev) {
    take(e.up.g[lev], pa.up.g[lev]);
    take(e.vp.g[lev], pa.vp.g[lev]);
    take(e.wp_imag.g[lev], pa.wp_imag.g[lev]);
    if (!c.wvel) continue;
    take(e.up_imag.g[lev], pa.up_imag.g[lev]);
    take(e.vp_imag.g[lev], pa.vp_imag.g[lev]);
    take(e.wp.g[lev], pa.wp.g[lev]);
  }
  take(e.pp_g, pa.pp_g);
  // Level 0, the scalar, the second-set pressure and the other fields keep their values.
  EXPECT_EQ(pert_values(b.pert), pert_values(expected));
}

INSTANTIATE_TEST_SUITE_P(Fields, FieldFilePert,
                         ::testing::Values(PertCase{"without_swirl", false, 2, 2, 2, 10},
                                           PertCase{"with_swirl", true, 2, 2, 2, 19},
                                           PertCase{"first_field_with_swirl", true, 1, 1, 1, 19},
                                           PertCase{"numbers_above_the_count_name_the_last", false,
                                                    7, 9, 3, 10}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(FieldFile, PerturbationFieldsWithoutStorageAreRefusedAndChangeNothing) {
  // The w velocity switched on after the fields were made: they have no second set.
  dorun::Run a;
  tiny_run(a);
  add_pert_fields(a, 0.0);
  a.state.wvel_active = true;
  std::string console;
  EXPECT_FALSE(save(a, {.file_name = "p.fld", .floq_mode = 1}, &console));
  EXPECT_EQ(console,
            "     Error! Perturbation field 1 has no second component set: the w velocity was "
            "switched on after \"PERT\" (give \"PERT\" again). \"SAVE\" routine terminating.\n");
  EXPECT_FALSE(std::filesystem::exists("p.fld"));

  dorun::Run b;
  tiny_run(b, {.wvel = true});
  add_pert_fields(b, 0.0);
  ASSERT_TRUE(save(b, {.file_name = "p.fld", .floq_mode = 1}));
  const auto flow_before = snapshot(a);
  const std::vector<std::uint64_t> pert_before = pert_values(a.pert);
  const LoadResult res = load(a, {.file_name = "p.fld", .floq_mode = 1}, &console);
  EXPECT_EQ(res.code, kLoadBadTarget);
  EXPECT_FALSE(res.fields_loaded);
  EXPECT_NE(console.find("     Error! Perturbation field 1 has no second component set"),
            std::string::npos)
      << console;
  EXPECT_EQ(snapshot(a), flow_before);
  EXPECT_EQ(pert_values(a.pert), pert_before);
  EXPECT_EQ(a.pert.isfloqloaded, std::vector<char>(3, 0));

  // Fields made for another mesh or element order.
  a.state.wvel_active = false;
  dorun::Run c;
  tiny_run(c);
  add_pert_fields(c, 0.0);
  ASSERT_TRUE(save(c, {.file_name = "q.fld", .floq_mode = 1}));
  a.pert.up.g[3].rows = 5;
  EXPECT_EQ(load(a, {.file_name = "q.fld", .floq_mode = 1}, &console).code, kLoadBadTarget);
  EXPECT_NE(console.find("     Error! The perturbation fields were set up for another mesh or "
                         "element order (give \"PERT\" again). File load aborted.\n"),
            std::string::npos)
      << console;
  EXPECT_EQ(a.pert.isfloqloaded, std::vector<char>(3, 0));
}

// ---- Files that must be refused -----------------------------------------------------

struct BadField {
  const char* name;
  std::string (*make)(const std::string& good);  // from the planar file with coordinates
  int code;
  const char* message;
  LoadArgs args = {.file_name = "bad.fld", .stored_coords = true};
  bool wvel = false;  // of the loading run
};

// The open sides' record a run with open sides appends after a field file's data.
std::string open_side_record() {
  BinaryOut out;
  const OpenSideRecordEntry e{0, {3, 0.01, 100.0, 40, {}}};
  put_open_side_record(out, std::span(&e, 1));
  return out.bytes();
}

std::string cut(const std::string& g, std::size_t n) {
  return g.substr(0, n);
}

class FieldFileBad : public ScratchDirTest, public ::testing::WithParamInterface<BadField> {};

TEST_P(FieldFileBad, IsRefusedWithItsMessageAndNothingChanges) {
  const BadField& c = GetParam();
  dorun::Run a;
  tiny_run(a);
  ASSERT_TRUE(save(a, {.file_name = "good.fld", .iscoords = true}));
  write_file("bad.fld", c.make(read_file("good.fld")));
  dorun::Run b;
  tiny_run(b, {.wvel = c.wvel, .seed = 4.0});
  b.state.initialised = true;
  const auto before = snapshot(b);
  std::string console;
  const LoadResult res = load(b, c.args, &console);
  EXPECT_EQ(res.code, c.code) << console;
  EXPECT_FALSE(res.fields_loaded);
  EXPECT_NE(console.find(c.message), std::string::npos) << console;
  EXPECT_EQ(snapshot(b), before);
  EXPECT_TRUE(b.state.initialised);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Files, FieldFileBad,
    ::testing::Values(
        BadField{"empty", [](const std::string&) { return std::string(); }, kLoadTruncated,
                 "     Error! File bad.fld ends inside its 40-byte header: it is empty, truncated "
                 "or not a field file. \"LOAD\" routine terminating.\n"},
        BadField{"cut_header", [](const std::string& g) { return cut(g, 39); }, kLoadTruncated,
                 "ends inside its 40-byte header"},
        BadField{"foreign_solver_id", [](const std::string& g) { return with_i32(g, 0, 7); },
                 kLoadBadHeader,
                 "     Discrepancy between solver ID and save file...attempting to read data "
                 "anyway.\n     Error! Solver ID 7 names no mesh kind: the file is not a field "
                 "file. File load aborted.\n"},
        BadField{"three_dimensional", [](const std::string& g) { return with_i32(g, 0, 2); },
                 kLoadMismatch,
                 "Error! The file holds a three-dimensional solution and this mesh is "
                 "two-dimensional."},
        BadField{"no_elements", [](const std::string& g) { return with_i32(g, 4, 0); },
                 kLoadInconsistent,
                 "     Error! File header holds 0 elements of 2 nodes per side and plane count 0, "
                 "which describe no field file. File load aborted.\n"},
        BadField{"order_one", [](const std::string& g) { return with_i32(g, 8, 1); },
                 kLoadInconsistent, "holds 2 elements of 1 nodes per side"},
        BadField{"huge_order", [](const std::string& g) { return with_i32(g, 8, 2147483647); },
                 kLoadInconsistent, "of 2147483647 nodes per side"},
        BadField{"huge_element_count",
                 [](const std::string& g) { return with_i32(g, 4, 2147483647); }, kLoadInconsistent,
                 "     Error! File bad.fld holds 616 bytes where a field file of these records "
                 "holds 618475290376 bytes"},
        BadField{"plane_count_one", [](const std::string& g) { return with_i32(g, 12, 1); },
                 kLoadInconsistent, "and plane count 1, which describe no field file"},
        BadField{"fourier_planes", [](const std::string& g) { return with_i32(g, 12, 4); },
                 kLoadInconsistent,
                 "     Error! File holds spectral-element/Fourier modes (4 planes), which only a "
                 "spectral-element/Fourier run loads. File load aborted.\n"},
        BadField{"zero_time_step", [](const std::string& g) { return with_f64(g, 24, 0.0); },
                 kLoadInconsistent,
                 "invalid time, time step or RKV (t = 1.5, dt = 0.0, RKV = 250)"},
        BadField{"nan_rkv", [](const std::string& g) { return with_f64(g, 32, kNaN); },
                 kLoadInconsistent, "RKV = NaN)"},
        BadField{"cut_data", [](const std::string& g) { return cut(g, g.size() - 8); },
                 kLoadInconsistent,
                 "     Error! File bad.fld holds 608 bytes where a field file of these records "
                 "holds 616 bytes: it is truncated or damaged, or was saved with other options. "
                 "File load aborted.\n"},
        BadField{"trailing_bytes", [](const std::string& g) { return g + "junk"; },
                 kLoadInconsistent,
                 "holds 620 bytes where a field file of these records holds 616 bytes"},
        BadField{"coordinates_not_asked_for",
                 [](const std::string& g) { return g; },
                 kLoadInconsistent,
                 "it holds node coordinates: load it with -m.",
                 {.file_name = "bad.fld"}},
        BadField{"coordinates_not_asked_for_with_record",
                 [](const std::string& g) { return g + open_side_record(); },
                 kLoadInconsistent,
                 "it holds node coordinates: load it with -m.",
                 {.file_name = "bad.fld"}},
        BadField{"coordinates_missing",
                 [](const std::string& g) { return g.substr(0, 40) + g.substr(40 + 2 * 64); },
                 kLoadInconsistent, "it holds no node coordinates: load it without -m."},
        BadField{"w_missing",
                 [](const std::string& g) { return g; },
                 kLoadInconsistent,
                 "it holds no w velocities: turn the w velocity off (wvel) to load it.",
                 {.file_name = "bad.fld", .stored_coords = true},
                 true},
        BadField{"other_element_count",
                 [](const std::string& g) { return with_i32(g, 4, 3); },
                 kLoadMismatch,
                 "     Error! File data does not match current mesh configuration. File load "
                 "aborted.\n",
                 {.file_name = "bad.fld"}},
        BadField{"negative_field_number",
                 [](const std::string& g) { return g; },
                 kLoadBadTarget,
                 "     Error! Field number -1 is negative. \"LOAD\" routine terminating.\n",
                 {.file_name = "bad.fld", .floq_mode = -1}},
        BadField{"missing",
                 [](const std::string& g) { return g; },
                 kLoadCannotOpen,
                 "     Loading saved flow field data file...\n     Error! Error opening file "
                 "nowhere.fld. \"LOAD\" routine terminating.\n",
                 {.file_name = "nowhere.fld"}}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace dorun
