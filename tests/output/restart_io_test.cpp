// SPDX-License-Identifier: GPL-2.0-or-later
// Restart files written and read back: the byte layout and console lines of the writer,
// bit-exact round trips, scaling and adding, records of other kinds of run placed into
// the base flow, damaged and foreign files refused with nothing changed, and saves that
// fail without harming the file they would have replaced.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "output/restart_format.hpp"
#include "output/restart_reader.hpp"
#include "output/restart_writer.hpp"
#include "restart_fixture.hpp"
#include "scratch_dir.hpp"

namespace dorun {
namespace {

using testing::expect_failed_write_left_old_file;
using testing::FileBuilder;
using testing::save_with_small_file_size_limit;
using testing::snapshot;
using testing::tiny_run;
using testing::TinyRunOptions;

using testing::f64_at;
using testing::i32_at;
using testing::read_file;
using testing::with_f64;
using testing::with_i32;
using testing::write_file;

constexpr testing::WithConsole<save_new> save{};
constexpr testing::WithConsole<load_new> load{};

// Levels 3, 2, 1 of every field and the pressure, bit for bit.
std::vector<std::uint64_t> stored_levels(const Run& r) {
  std::vector<std::uint64_t> s;
  for (const TimeLevels* l : {&r.flow.u, &r.flow.v, &r.flow.w, &r.flow.s})
    for (int lev = 1; lev <= 3; ++lev)
      if (l->g[lev])
        for (double x : *l->g[lev]) s.push_back(std::bit_cast<std::uint64_t>(x));
  for (double x : *r.flow.p_g) s.push_back(std::bit_cast<std::uint64_t>(x));
  return s;
}

class RestartIo : public ScratchDirTest {};

// Byte offsets in the file of the planar tiny run: 6 parameter records (3 of 16 bytes,
// 3 of 12) after the 14-byte head, then 7 data records of 24 + 8 * 8 bytes.
constexpr std::size_t kFirstData = 14 + 3 * 16 + 3 * 12;
constexpr std::size_t kDataBytes = 24 + 8 * 8;

TEST_F(RestartIo, PlanarFileHasTheDocumentedLayoutAndProgressLines) {
  dorun::Run a;
  tiny_run(a);
  std::string console;
  ASSERT_TRUE(save(a, {}, &console));
  const std::string b = read_file("ff_out.dat");
  ASSERT_EQ(b.size(), kFirstData + 7 * kDataBytes);
  EXPECT_EQ(b.substr(0, 10), "#!DORUN002");
  EXPECT_EQ(i32_at(b, 10), 13);
  EXPECT_EQ(i32_at(b, 14), 0);  // the first parameter record: t
  EXPECT_EQ(i32_at(b, 18), 0);
  EXPECT_EQ(f64_at(b, 22), a.state.t);
  EXPECT_EQ(i32_at(b, 14 + 3 * 16 + 8), 2);       // nelem
  EXPECT_EQ(i32_at(b, 14 + 3 * 16 + 12 + 8), 2);  // nqdpts
  EXPECT_EQ(i32_at(b, 14 + 3 * 16 + 24 + 8), 1);  // planes of a run without Fourier planes
  // The pressure record comes first; the two shared unknowns appear in both elements.
  const std::int32_t head[6] = {1, 3, 0, 3, 1, 8};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(i32_at(b, kFirstData + 4 * k), head[k]) << k;
  const std::vector<int> num = {0, 1, 2, 3, 1, 4, 5, 2};
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(f64_at(b, kFirstData + 24 + 8 * i), (*a.flow.p_g)[num[i]]) << i;
  // Then u level 3, 2, 1 and v level 3, 2, 1.
  const int order[6][2] = {{0, 3}, {0, 2}, {0, 1}, {1, 3}, {1, 2}, {1, 1}};
  for (int r = 0; r < 6; ++r) {
    EXPECT_EQ(i32_at(b, kFirstData + (r + 1) * kDataBytes + 4), order[r][0]);
    EXPECT_EQ(i32_at(b, kFirstData + (r + 1) * kDataBytes + 12), order[r][1]);
  }
  EXPECT_EQ(f64_at(b, kFirstData + 3 * kDataBytes + 24 + 8 * 4), a.flow.u.g1()[1]);

  std::string expected =
      "     Computation contains variables u, v, p.\n"
      "     Restart file will contain 13 data fields. Writing file...\n\n";
  for (const char* p : {"7.69", "15.38", "23.08", "30.77", "38.46", "46.15", "53.85", "61.54",
                        "69.23", "76.92", "84.62", "92.31", "100"})
    expected += std::string("+    Writing data fields: ") + p + "% complete    \n";
  EXPECT_EQ(console, expected);
}

TEST_F(RestartIo, CoordinateRecordsAreReportedByTheirPosition) {
  dorun::Run a;
  tiny_run(a, {.wvel = true, .scalar = true});
  std::string console;
  ASSERT_TRUE(save(a, {.iscoords = true}, &console));
  EXPECT_NE(console.find("     Computation contains variables u, v, w, p, s.\n"),
            std::string::npos);
  EXPECT_NE(console.find("     Restart file will contain 21 data fields."), std::string::npos);
  EXPECT_NE(console.find("       Data field \"x\" written to field 20.\n"), std::string::npos);
  EXPECT_NE(console.find("       Data field \"y\" written to field 21.\n"), std::string::npos);
  const std::string b = read_file("ff_out.dat");
  EXPECT_EQ(i32_at(b, b.size() - 8 * 8 - 20), 6);  // the last record is y
  EXPECT_EQ(f64_at(b, b.size() - 8), a.mesh.geom.local_y[7]);
}

struct RoundTripCase {
  const char* name;
  bool wvel, scalar;
};

class RestartRoundTrip : public ScratchDirTest,
                         public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(RestartRoundTrip, LoadGivesBackEveryLevelBitForBit) {
  const RoundTripCase& c = GetParam();
  dorun::Run a;
  tiny_run(a, {.wvel = c.wvel, .scalar = c.scalar});
  // Values whose bits a careless copy would change.
  a.flow.u.g2()[3] = -0.0;
  a.flow.v.g1()[0] = 4.9e-324;
  (*a.flow.p_g)[5] = -1e300;
  ASSERT_TRUE(save(a, {.file_name = "run.dat"}));

  dorun::Run b;

  tiny_run(b, {.wvel = c.wvel, .scalar = c.scalar, .seed = 7.0});
  const std::vector<double> b_g0 = b.flow.u.g0();
  std::string console;
  const LoadResult res = load(b, {.file_name = "run.dat"}, &console);
  ASSERT_EQ(res.code, kLoadOk) << console;
  EXPECT_TRUE(res.fields_loaded);
  EXPECT_EQ(stored_levels(b), stored_levels(a));
  EXPECT_EQ(b.flow.u.g0(), b_g0);  // the oldest block is no stored level
  EXPECT_EQ(b.state.t, a.state.t);
  EXPECT_EQ(b.state.dt, a.state.dt);
  EXPECT_EQ(b.state.rkv, a.state.rkv);
  EXPECT_EQ(b.cfg.scalar_loaded, c.scalar);
  EXPECT_NE(console.find("       Field 1 (parameter): Setting time t = 1.5\n\n"),
            std::string::npos);
  EXPECT_NE(console.find("       Field 2 (parameter): Setting time step dt = 0.01\n\n"),
            std::string::npos);
  EXPECT_NE(console.find("       Field 3 (parameter): Setting RKV = 250\n\n"), std::string::npos);
  EXPECT_NE(console.find("+    Pass 1 - Checking data fields: 100% complete     \n"),
            std::string::npos);
  EXPECT_NE(console.find("+    Pass 2 - Reading data fields: 100% complete     \n"),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Runs, RestartRoundTrip,
                         ::testing::Values(RoundTripCase{"planar", false, false},
                                           RoundTripCase{"swirl", true, false},
                                           RoundTripCase{"scalar", false, true},
                                           RoundTripCase{"swirl_scalar", true, true}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(RestartIo, ScaleMultipliesAndAddingSumsWhileReplacingClearsNonFiniteValues) {
  dorun::Run a;
  tiny_run(a);
  ASSERT_TRUE(save(a, {}));
  dorun::Run b;
  tiny_run(b, {.seed = 3.0});
  b.flow.u.g3()[2] = std::numeric_limits<double>::quiet_NaN();
  ASSERT_EQ(load(b, {.file_name = "ff_out.dat", .scale = 2.0}).code, kLoadOk);
  for (std::size_t g = 0; g < 6; ++g) {
    EXPECT_EQ(b.flow.u.g3()[g], 2.0 * a.flow.u.g3()[g]) << g;
    EXPECT_EQ((*b.flow.p_g)[g], 2.0 * (*a.flow.p_g)[g]) << g;
  }
  ASSERT_EQ(load(b, {.file_name = "ff_out.dat", .replace = false}).code, kLoadOk);
  for (std::size_t g = 0; g < 6; ++g) {
    EXPECT_EQ(b.flow.v.g1()[g], 2.0 * a.flow.v.g1()[g] + a.flow.v.g1()[g]) << g;
  }
  // The parameters are taken as stored, not scaled.
  EXPECT_EQ(b.state.dt, a.state.dt);
}

TEST_F(RestartIo, RecordsOfOtherRunsReachTheBaseFlowAsTheirKindAllows) {
  dorun::Run b;
  tiny_run(b, {.seed = 5.0});
  dorun::Run before;
  tiny_run(before, {.seed = 5.0});
  std::vector<double> cplx, real(8), coords(8, 9.0);
  for (int i = 0; i < 8; ++i) {
    cplx.push_back(10.0 + i);  // real part
    cplx.push_back(-1.0);      // imaginary part, never placed in a planar flow
    real[i] = 20.0 + i;
  }
  FileBuilder f;
  f.header("#!DORUN001", 14).param(0, 3.0).param(1, 0.5).param(2, 40).param(3, 2).param(4, 2);
  f.param(5, 4)
      .data(kWhichU, 2, 3, 1, cplx)    // mode 1: its real part is the planar u
      .data(kWhichU, 2, 2, 2, cplx)    // mode 2: no part of a planar flow
      .data(kWhichV, 1, 2, 1, real)    // an imaginary part held as reals: placed as it is
      .data(kWhichW, 0, 3, 1, real)    // w of a run without swirl: nothing to place
      .data(kWhichS, 0, 3, 1, real)    // no scalar in this run
      .data(kWhichP, 0, 1, 1, real)    // the single pressure, whatever its level
      .data(kWhichX, 0, 3, 1, coords)  // coordinates: only for re-interpolation
      .data(kWhichY, 0, 3, 1, coords);
  write_file("other.dat", f.bytes());
  // A record of a level that is no stored field belongs to no run: the file is refused.
  FileBuilder g;
  g.header("#!DORUN001", 7).param(0, 3.0).param(1, 0.5).param(2, 40).param(3, 2).param(4, 2);
  g.param(5, 1).data(kWhichU, 0, 7, 1, real);
  write_file("level7.dat", g.bytes());
  dorun::Run c;
  tiny_run(c, {.seed = 5.0});
  std::string refusal;
  EXPECT_EQ(load(c, {.file_name = "level7.dat"}, &refusal).code, kLoadInconsistent) << refusal;
  EXPECT_NE(refusal.find("     Error! Data field 7 is labelled time level 7, which names no stored "
                         "field (levels 1 to 3)"),
            std::string::npos)
      << refusal;
  EXPECT_EQ(c.flow.u.g3(), before.flow.u.g3());
  std::string console;
  ASSERT_EQ(load(b, {.file_name = "other.dat"}, &console).code, kLoadOk) << console;
  EXPECT_NE(console.find("       Dorun restart file version 1 detected."), std::string::npos);
  EXPECT_NE(console.find("       Loaded x-coordinate vector of size 8\n\n"), std::string::npos);
  const std::vector<int> last_el = {0, 4, 7, 3, 5, 6};  // the position each unknown is read at
  for (std::size_t g = 0; g < 6; ++g) {
    EXPECT_EQ(b.flow.u.g3()[g], 10.0 + last_el[g]) << g;
    EXPECT_EQ(b.flow.v.g2()[g], 20.0 + last_el[g]) << g;
    EXPECT_EQ((*b.flow.p_g)[g], 20.0 + last_el[g]) << g;
  }
  EXPECT_EQ(b.flow.u.g2(), before.flow.u.g2());
  EXPECT_EQ(b.flow.u.g1(), before.flow.u.g1());
  EXPECT_EQ(b.flow.v.g3(), before.flow.v.g3());
  EXPECT_EQ(b.state.t, 3.0);
  EXPECT_FALSE(b.cfg.scalar_loaded);
}

TEST(RestartRoute, RecordsGoWhereTheirKindAndTheRunSay) {
  struct Case {
    bool complex;
    int whichvar, varplane, floq_mode;
    bool fourier, scalar;
    LoadRoute route;
  };
  const int max_mode = 3;
  const Case cases[] = {
      {false, kWhichU, 1, 0, false, false, LoadRoute::base_flow},
      {false, kWhichP, 5, 0, false, false, LoadRoute::base_flow},
      {false, kWhichU, 1, 2, false, false, LoadRoute::pert_real},
      {false, kWhichU, 1, 0, true, false, LoadRoute::se_fourier_real},
      {false, kWhichS, 1, 0, false, false, LoadRoute::ignored},
      {false, kWhichS, 1, 0, false, true, LoadRoute::base_flow},
      {false, kWhichX, 1, 0, false, false, LoadRoute::ignored},
      {false, kWhichZ, 1, 0, true, false, LoadRoute::ignored},
      {true, kWhichU, 2, 0, false, false, LoadRoute::base_flow},
      {true, kWhichU, 1, 1, false, false, LoadRoute::pert_complex},
      {true, kWhichW, 3, 0, true, false, LoadRoute::se_fourier_complex},
      {true, kWhichW, 4, 0, true, false, LoadRoute::base_flow},  // above the run's modes
      {true, kWhichW, 4, 1, true, false, LoadRoute::pert_complex},
      {true, kWhichV, 0, 0, true, false, LoadRoute::ignored},  // names no mode column
      {true, kWhichV, 0, 2, true, false, LoadRoute::se_fourier_complex},
      {true, kWhichS, 1, 0, true, false, LoadRoute::ignored},
  };
  int i = 0;
  for (const Case& c : cases)
    EXPECT_EQ(
        route_record(c.complex, c.whichvar, c.varplane, c.floq_mode, c.fourier, c.scalar, max_mode),
        c.route)
        << "case " << i++;
}

// ---- Files that must be refused -----------------------------------------------------

struct BadFile {
  const char* name;
  std::string (*make)(const std::string& good);
  int code;
  const char* message;
  LoadArgs args = {.file_name = "bad.dat"};
};

std::string cut(const std::string& g, std::size_t n) {
  return g.substr(0, n);
}

class RestartBadFile : public ScratchDirTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(RestartBadFile, IsRefusedWithItsMessageAndNothingChanges) {
  const BadFile& c = GetParam();
  dorun::Run a;
  tiny_run(a);
  ASSERT_TRUE(save(a, {}));
  write_file("bad.dat", c.make(read_file("ff_out.dat")));
  dorun::Run b;
  tiny_run(b, {.seed = 4.0});
  b.state.initialised = true;
  const auto before = snapshot(b);
  std::string console;
  const LoadResult res = load(b, c.args, &console);
  EXPECT_EQ(res.code, c.code) << console;
  EXPECT_FALSE(res.fields_loaded);
  EXPECT_NE(console.find(c.message), std::string::npos) << console;
  EXPECT_EQ(snapshot(b), before);
  EXPECT_FALSE(b.cfg.scalar_loaded);
  EXPECT_TRUE(b.state.initialised);
}

const std::size_t kLast = kFirstData + 6 * kDataBytes;  // the last data record

INSTANTIATE_TEST_SUITE_P(
    Files, RestartBadFile,
    ::testing::Values(
        BadFile{"empty", [](const std::string&) { return std::string(); }, kLoadTruncated,
                "File ends inside its header: it is empty or truncated."},
        BadFile{"cut_header", [](const std::string& g) { return cut(g, 5); }, kLoadTruncated,
                "File ends inside its header"},
        BadFile{"cut_count", [](const std::string& g) { return cut(g, 12); }, kLoadTruncated,
                "File ends inside its header"},
        BadFile{"foreign", [](const std::string&) { return std::string("not a restart file"); },
                kLoadBadHeader,
                "     Error reading file header! File is incompatible with current restart file "
                "format.\n"},
        BadFile{"wrong_magic", [](const std::string& g) { return "#!DORAR" + g.substr(7); },
                kLoadBadHeader, "Error reading file header!"},
        BadFile{"version_not_digits",
                [](const std::string& g) { return "#!DORUN0x2" + g.substr(10); }, kLoadInconsistent,
                "Version characters \"0x2\" are not a number."},
        BadFile{"negative_count", [](const std::string& g) { return with_i32(g, 10, -1); },
                kLoadBadCount, "     Error! File contains an illegal number of fields (-1).\n"},
        BadFile{"oversized_count", [](const std::string& g) { return with_i32(g, 10, 2147483647); },
                kLoadBadCount, "The file's size allows at most 58: it is truncated or damaged.\n"},
        // Too short for the records it announces: refused before any record is read.
        BadFile{"cut_parameter", [](const std::string& g) { return cut(g, 14 + 20); },
                kLoadBadCount, "The file's size allows at most 1: it is truncated or damaged."},
        BadFile{"cut_parameter_record",
                [](const std::string& g) { return with_i32(cut(g, 14 + 16 + 8), 10, 2); },
                kLoadTruncated, "File ends inside field 2: it is truncated or damaged."},
        BadFile{"cut_data", [](const std::string& g) { return cut(g, g.size() - 9); },
                kLoadTruncated, "File ends inside field 13:"},
        BadFile{"field_id_flipped", [](const std::string& g) { return with_i32(g, 14, 2); },
                kLoadBadFieldId, "     Error! Field ID number 2 is invalid.\n\n"},
        BadFile{"param_id_flipped", [](const std::string& g) { return with_i32(g, 18, 6); },
                kLoadBadParamId, "     Error! Parameter identifier number 6 is invalid.\n\n"},
        BadFile{"vartype_flipped",
                [](const std::string& g) { return with_i32(g, kFirstData + 8, 3); },
                kLoadBadVarType,
                "     Error! File contains an illegal \"VarType\" parameter 3 in field 7. Load "
                "routine aborting.\n\n"},
        BadFile{"whichvar_flipped", [](const std::string& g) { return with_i32(g, kLast + 4, 9); },
                kLoadBadWhichVar,
                "     Error! Invalid \"WhichVar\" parameter = 9 in REAL64 data field 7.\n"},
        BadFile{"oversized_length",
                [](const std::string& g) { return with_i32(g, kFirstData + 20, 2147483647); },
                kLoadTruncated, "File ends inside field 7:"},
        BadFile{"negative_length",
                [](const std::string& g) { return with_i32(g, kFirstData + 20, -8); },
                kLoadInconsistent, "Field 7 announces a negative number of values (-8)."},
        BadFile{"short_records",
                [](const std::string& g) {
                  // Every record shortened consistently to 4 values: structurally sound,
                  // but not the saved mesh.
                  std::string s = cut(g, kFirstData);
                  for (int r = 0; r < 7; ++r)
                    s += with_i32(g.substr(kFirstData + r * kDataBytes, 24 + 32), 20, 4);
                  return s;
                },
                kLoadInconsistent, "Data field 7 holds 4 values, but the saved mesh has 8"},
        BadFile{"trailing_bytes", [](const std::string& g) { return g + "junk"; },
                kLoadInconsistent, "File holds 4 bytes after its last field"},
        BadFile{"count_too_small", [](const std::string& g) { return with_i32(g, 10, 12); },
                kLoadInconsistent, "File holds 88 bytes after its last field"},
        BadFile{"other_element_count",
                [](const std::string& g) { return with_i32(g, 14 + 3 * 16 + 8, 3); }, kLoadMismatch,
                "       Error! Mismatch in number of elements (saved solution has 3, current "
                "mesh has 2). File load aborted.\n\n"},
        // Another element order is re-interpolated, but these records are not of it.
        BadFile{"other_element_order",
                [](const std::string& g) { return with_i32(g, 14 + 3 * 16 + 20, 3); },
                kLoadInconsistent,
                "Data field 7 holds 8 values, but the saved mesh has 18 element nodes"},
        BadFile{"element_order_one",
                [](const std::string& g) { return with_i32(g, 14 + 3 * 16 + 20, 1); },
                kLoadInconsistent,
                "File holds 2 elements of 1 nodes per side, which describe no mesh"},
        BadFile{"no_elements", [](const std::string& g) { return with_i32(g, 14 + 3 * 16 + 8, 0); },
                kLoadInconsistent, "File holds 0 elements of 2 nodes per side"},
        BadFile{"no_element_count",
                [](const std::string& g) { return with_i32(g, 14 + 3 * 16 + 4, 5); },
                kLoadInconsistent, "File holds no element count or no element order"},
        BadFile{"zero_time_step", [](const std::string& g) { return with_f64(g, 14 + 16 + 8, 0); },
                kLoadInconsistent, "Field 2 (parameter) holds an invalid time step dt = 0.0."},
        BadFile{
            "nan_rkv",
            [](const std::string&
                   g) { return with_f64(g, 14 + 32 + 8, std::numeric_limits<double>::quiet_NaN()); },
            kLoadInconsistent, "holds an invalid RKV = NaN"},
        BadFile{"stored_coordinates_missing",
                [](const std::string& g) { return g; },
                kLoadInconsistent,
                "Error! File holds no node coordinates of its 8 element nodes (they are stored "
                "by \"save -m\"), so it cannot be mapped onto this mesh. File load aborted.",
                {.file_name = "bad.dat", .stored_coords = true}},
        BadFile{"negative_field_number",
                [](const std::string& g) { return g; },
                kLoadBadTarget,
                "     Error! Field number -2 is negative. \"LOAD\" routine terminating.\n",
                {.file_name = "bad.dat", .floq_mode = -2}},
        BadFile{"no_perturbation_fields",
                [](const std::string& g) { return g; },
                kLoadBadTarget,
                "     Error! Neither perturbation fields nor an SE/Fourier 3D computation are "
                "active. User must call FLOQ\n            or FOURIER to map fields onto non-zero "
                "field/mode numbers. \"LOAD\" routine terminating.\n",
                {.file_name = "bad.dat", .floq_mode = 1}},
        BadFile{"missing",
                [](const std::string& g) { return g; },
                kLoadCannotOpen,
                "     Loading saved flow field data file...\n     Error! Error opening file "
                "nowhere.dat. \"LOAD\" routine terminating.\n",
                {.file_name = "nowhere.dat"}}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(RestartIo, FileWithoutRecordsIsAWarningThatChangesNothing) {
  FileBuilder f;
  write_file("none.dat", f.header("#!DORUN007", 0).bytes());
  dorun::Run b;
  tiny_run(b);
  const auto before = snapshot(b);
  std::string console;
  const LoadResult res = load(b, {.file_name = "none.dat"}, &console);
  EXPECT_EQ(res.code, kLoadOk);
  EXPECT_FALSE(res.fields_loaded);
  EXPECT_NE(console.find("       Dorun restart file version 7 detected. Reading contents...\n     "
                         "Warning: File contains no data fields - no restart information input."),
            std::string::npos);
  EXPECT_EQ(snapshot(b), before);
}

TEST_F(RestartIo, LoadingAnotherTimeStepAfterInitAsksForInitAgain) {
  dorun::Run a;
  tiny_run(a);
  ASSERT_TRUE(save(a, {}));
  dorun::Run b;
  tiny_run(b);
  b.state.initialised = true;
  ASSERT_EQ(load(b, {.file_name = "ff_out.dat"}).code, kLoadOk);
  EXPECT_TRUE(b.state.initialised);  // same dt and RKV: the operators still hold
  dorun::Run c;
  tiny_run(c, {.seed = 1.0});
  c.state.initialised = true;
  std::string console;
  ASSERT_EQ(load(c, {.file_name = "ff_out.dat"}, &console).code, kLoadOk);
  EXPECT_FALSE(c.state.initialised);
  EXPECT_NE(console.find("Solution must be re-initialised"), std::string::npos);
}

// ---- Saves that fail ----------------------------------------------------------------

TEST_F(RestartIo, FailedWriteLeavesThePreviousFileWhole) {
  dorun::Run a;
  tiny_run(a);
  ASSERT_TRUE(save(a, {}));
  const std::string good = read_file("ff_out.dat");
  dorun::Run b;
  tiny_run(b, {.seed = 2.0});
  std::string console;
  const bool ok = save_with_small_file_size_limit([&] { return save(b, {}, &console); });
  EXPECT_FALSE(ok);
  expect_failed_write_left_old_file("ff_out.dat", good, console, 1);
}

TEST_F(RestartIo, NumberedSavesCountPerFieldAndAFailedOpenUsesUpItsNumber) {
  dorun::Run a;
  tiny_run(a);
  std::string console;
  ASSERT_TRUE(save(a, {.isnumbered = true}));
  EXPECT_FALSE(save(a, {.file_name = "missing_dir/run.dat", .isnumbered = true}, &console));
  EXPECT_EQ(console,
            "     Error! Error opening file missing_dir/run_0002.dat. \"SAVE\" routine "
            "terminating.\n");
  ASSERT_TRUE(save(a, {.file_name = " ff_out.dat ", .isnumbered = true}));
  // A field number above the perturbation fields saves the base flow, in its series.
  ASSERT_TRUE(save(a, {.file_name = "run", .isnumbered = true, .floq_mode = 4}));
  EXPECT_TRUE(std::filesystem::exists("ff_out_0001.dat"));
  EXPECT_FALSE(std::filesystem::exists("ff_out_0002.dat"));
  EXPECT_TRUE(std::filesystem::exists("ff_out_0003.dat"));
  EXPECT_TRUE(std::filesystem::exists("run_0004"));
  EXPECT_FALSE(save(a, {.floq_mode = -1}, &console));
  EXPECT_EQ(console, "     Error! Field number -1 is negative. \"SAVE\" routine terminating.\n");
}

}  // namespace
}  // namespace dorun
