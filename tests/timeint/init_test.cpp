// SPDX-License-Identifier: GPL-2.0-or-later
// `init` on a numbered channel (wall bottom and top, time-dependent inflow on the left,
// outlet with a fixed pressure on the right), run through the command interpreter: the
// console sequence (count lines from column 73, start-time line, timing line), the three
// time levels against the initial-field and boundary functions, the time-step check,
// `chref` on exactly the non-Dirichlet entries, and the monitor points and files.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../operators/solver_test_mesh.hpp"
#include "app/interpreter.hpp"
#include "core/fatal.hpp"
#include "core/fortran_format.hpp"
#include "core/io_helpers.hpp"
#include "mesh/make_dxis.hpp"
#include "run/run.hpp"
#include "run/views.hpp"
#include "scratch_dir.hpp"
#include "timeint/time_int.hpp"

namespace dorun {
namespace {

using Fn = std::function<double(double t, double x, double y)>;

// Boundaries: 1 bottom wall, 2 top wall, 3 left inflow (u transient), 4 right outlet
// (u, v outlet; p Dirichlet).
constexpr std::array<int, 4> kCodes = {112, 112, 112, 331};

const Fn kInitU = [](double t, double x, double y) { return 1.0 + x * y + t; };
const Fn kInitV = [](double t, double x, double) { return x - 2.0 * t; };
const Fn kInitP = [](double, double x, double y) { return x + y; };
const Fn kInflowU = [](double t, double, double y) { return t * y * (2.0 - y) + 0.25; };
const Fn kOutletP = [](double, double, double y) { return 0.5 * y; };

int compile(Run& run, const char* text) {
  const int h = s_createfn(run.functions, text, standard_variable_list);
  EXPECT_GT(h, 0) << text;
  return h;
}

// A run on a 3 x 2 channel with n nodes per side, its functions compiled.
void make_run(Run& run, int n = 5) {
  run.mesh = sptest::channel(3, 2, n, kCodes);
  // The inflow's u function depends on time: renumber with that knowledge.
  std::ostringstream quiet;
  make_var_bmaps(
      run.mesh, false, [](int j, int b) { return j == 0 && b == 3; }, quiet);
  make_global_indices(run.mesh, false);
  make_dxis(run.mesh);
  ConfigData& cfg = run.cfg;
  const int zero = compile(run, "0.0");
  for (int b = 1; b <= 4; ++b) cfg.bndry_fns[b].num = {zero, zero, zero, zero, zero};
  cfg.bndry_fns[3].num[int(BcField::u)] = compile(run, "t*y*(2-y)+0.25");
  cfg.bndry_fns[4].num[int(BcField::p)] = compile(run, "0.5*y");
  cfg.init_field_given = true;
  cfg.init_fn_u = compile(run, "1+x*y+t");
  cfg.init_fn_v = compile(run, "x-2*t");
  cfg.init_fn_w = compile(run, "0.0");
  cfg.init_fn_p = compile(run, "x+y");
  run.state.dt = 0.01;
  run.state.rkv = 20.0;
  alloc_flow_vectors(run.flow, run.mesh, run.state);
}

// Runs console commands through the interpreter; returns what it printed. With `fails`,
// the last command fails inside a macro file: at a terminal the macro file is then left,
// saying where, and the session goes on.
std::string session(Run& run, const std::string& commands, bool fails = false) {
  std::istringstream console(commands);
  std::ostringstream out;
  run.input.set_output(out);
  run.input.input_options({.skip_blank_lines = true});
  // As typed at a terminal: a refused command is shown and the next one runs (read from a
  // file, the first failed command would end the run).
  run.state.console_is_terminal = true;
  Interpreter ip(run, console, out);
  EXPECT_EQ(ip.read_commands(), 0) << commands;
  if (fails)
    EXPECT_NE(out.str().find(": the macro files and loops under way are left.\n"),
              std::string::npos)
        << out.str();
  return out.str();
}

int count_of(const std::string& s, const std::string& what) {
  int n = 0;
  for (auto p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> v;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

TEST(Init, PrintsCountLinesFromColumn73AndTheTimingLine) {
  dorun::Run run;
  make_run(run);
  const std::string out = session(run, "init\n");
  const auto lines = lines_of(out);
  const auto first =
      std::find(lines.begin(), lines.end(), "   Initializing solver for time integration:");
  ASSERT_NE(first, lines.end()) << out;
  EXPECT_NE(out.find("> \n   Initializing solver"), std::string::npos) << "an empty line first";
  // Count lines: one per non-zero list, in kind order, the number from column 73.
  std::vector<std::string> counts;
  for (const auto& l : lines)
    if (l.rfind("     Number of ", 0) == 0) counts.push_back(l);
  const BcLists& bl = run.bc_lists;
  std::vector<int> expected;
  for (int kind = 1; kind <= 11; ++kind)
    if (bl.kind(kind).n > 0) expected.push_back(bl.kind(kind).n);
  ASSERT_EQ(counts.size(), expected.size()) << out;
  ASSERT_GE(counts.size(), 3u);  // outlet u, v and the pressure Neumann walls at least
  for (std::size_t i = 0; i < counts.size(); ++i) {
    EXPECT_EQ(counts[i].substr(72), std::to_string(expected[i])) << counts[i];
    EXPECT_EQ(counts[i][71], ' ');
  }
  EXPECT_EQ(bl.kind(kBcUnbc).n, 0);  // no count line for an empty list
  EXPECT_EQ(out.find("prescribed Neumann u-velocity"), std::string::npos);
  EXPECT_NE(out.find("     Number of Neumann u-velocity outlet boundary condition nodes =     " +
                     std::to_string(bl.kind(kBcUoutlet).n) + "\n"),
            std::string::npos);
  // Start time, then the timing line; the run is initialised.
  const auto start = out.find(
      "\n     Interior flow field initialized to zero and Dirichlet boundaries imposed...\n");
  const auto done = out.find("\n   Initialization completed in ");
  ASSERT_NE(start, std::string::npos) << out;
  ASSERT_NE(done, std::string::npos) << out;
  EXPECT_LT(start, done);
  EXPECT_LT(out.find("     Matrix factorisation phase complete."), start);
  const std::string timing = out.substr(done + 1, out.find('\n', done + 1) - done - 1);
  EXPECT_EQ(timing.substr(timing.size() - 9), " seconds.");
  EXPECT_EQ(out.find("Invalid time step"), std::string::npos);
  EXPECT_TRUE(run.state.initialised);
  EXPECT_TRUE(run.ti.elem_loop_parallel);
  ASSERT_TRUE(run.ti.adv_u_rhs && run.ti.adv_v_rhs);
  EXPECT_EQ(run.ti.adv_u_rhs->size(), std::size_t(run.mesh.nglobal_u));
  EXPECT_FALSE(run.ti.adv_w_rhs);  // planar without swirl
}

// Value a level must hold at unknown k of a field: the boundary function where the
// unknown is Dirichlet (static ones at t on every level), the initial field elsewhere.
double want(const VarNumbering& num, int k, double level_time, double t, const Fn& init,
            const std::function<const Fn*(int b)>& bfn, double x, double y) {
  if (k < num.nhomog || k >= num.nbndry) return init(level_time, x, y);
  const int b = num.dirichlet.global_dirichlet_boundary_types[k - num.nhomog];
  const auto& st = num.dirichlet.static_dirichlet_indices;
  const bool is_static = std::find(st.begin(), st.end(), k) != st.end();
  const Fn* f = bfn(b);
  return f ? (*f)(is_static ? t : level_time, x, y) : 0.0;
}

TEST(Init, LevelsHoldTheInitialFieldsWithDirichletValuesAtThreeTimes) {
  dorun::Run run;
  make_run(run);
  run.state.t = 4.0;  // init restarts the clock
  session(run, "init\n");
  const double t = run.state.t, dt = run.state.dt;
  ASSERT_EQ(t, 0.0);
  const MeshData& m = run.mesh;
  const VarBmaps& vb = m.var_bmaps;
  ASSERT_GT(vb.u.n_transient_dirichlet(), 0);
  ASSERT_GT(vb.u.n_static_dirichlet(), 0);
  ASSERT_GT(vb.p.ndirichlet, 0);
  auto u_bfn = [](int b) -> const Fn* { return b == 3 ? &kInflowU : nullptr; };
  auto p_bfn = [](int b) -> const Fn* { return b == 4 ? &kOutletP : nullptr; };
  auto none = [](int) -> const Fn* { return nullptr; };
  const FlowVectors& f = run.flow;
  for (std::size_t k = 0; k < std::size_t(m.nelemental); ++k) {
    const int g = m.global_number[k];
    const double x = m.geom.global_x[g], y = m.geom.global_y[g];
    const int ku = m.global_number_u[k], kv = m.global_number_v[k], kp = m.global_number_p[k];
    for (int lev = 1; lev <= 3; ++lev) {
      const double tl = t - (3 - lev) * dt;
      EXPECT_NEAR((*f.u.g[lev])[ku], want(vb.u, ku, tl, t, kInitU, u_bfn, x, y), 1e-14)
          << "u level " << lev << " at (" << x << ", " << y << ")";
      EXPECT_NEAR((*f.v.g[lev])[kv], want(vb.v, kv, tl, t, kInitV, none, x, y), 1e-14);
    }
    EXPECT_EQ((*f.u.g[0])[ku], 0.0);
    EXPECT_NEAR((*f.p_g)[kp], want(vb.p, kp, t, t, kInitP, p_bfn, x, y), 1e-14);
  }
}

TEST(Init, InvalidTimeStepIsResetBeforeTheOperatorsAreBuilt) {
  for (double bad : std::vector<double>{0.0, -0.01, std::nan(""), INFINITY}) {
    dorun::Run run;
    make_run(run, 4);
    run.state.dt = bad;
    const std::string out = session(run, "init\n");
    const auto reset = out.find("     Invalid time step reset to dt = 0.005\n");
    ASSERT_NE(reset, std::string::npos) << bad;
    EXPECT_LT(reset, out.find("     Elemental mass matrices built."));
    EXPECT_EQ(run.state.dt, 0.005);
    // The Helmholtz constant gamma0 * Re / dt of third order with the reset step.
    EXPECT_NEAR(run.ops.elem.lambda, (11.0 / 6.0) * 20.0 / 0.005, 1e-9);
  }
  dorun::Run run;
  make_run(run, 4);
  run.state.dt = 1e-300;
  EXPECT_EQ(session(run, "init\n").find("Invalid time step"), std::string::npos);
  EXPECT_EQ(run.state.dt, 1e-300);
}

TEST(Chref, ShiftsExactlyTheNonDirichletEntriesOfAllLevels) {
  dorun::Run run;
  make_run(run, 4);
  session(run, "init\n");
  FlowVectors& f = run.flow;
  // Distinct values on every level, so a shift of the wrong level would show.
  for (int lev = 0; lev < 4; ++lev)
    for (std::size_t k = 0; k < f.u.g[lev]->size(); ++k) (*f.u.g[lev])[k] += lev + 0.001 * k;
  const FlowVectors before = f;
  const std::string out = session(run, "chref 1.5 -0.25 7\nchref\n");
  EXPECT_NE(out.find("     No velocity adjustment parameters provided - no adjustment made: "
                     "type \"help chref\" for assistance.\n"),
            std::string::npos);
  EXPECT_NE(out.find("\n\n    **** NOTE: This feature has been superseded by the more powerful "
                     "\"gvar_movref\" feature. ****\n\n"),
            std::string::npos);
  const VarBmaps& vb = run.mesh.var_bmaps;
  for (int lev = 0; lev < 4; ++lev) {
    for (auto [lv, lb, num, d] :
         {std::tuple{&f.u, &before.u, &vb.u, 1.5}, std::tuple{&f.v, &before.v, &vb.v, -0.25}}) {
      const auto& now = *lv->g[lev];
      const auto& old = *lb->g[lev];
      for (int k = 0; k < int(now.size()); ++k) {
        const bool dirichlet = k >= num->nhomog && k < num->nbndry;
        EXPECT_EQ(now[k], dirichlet ? old[k] : old[k] + d) << "level " << lev << " k " << k;
      }
    }
  }
  EXPECT_TRUE(run.state.initialised);
}

class Monitors : public ScratchDirTest {};

TEST_F(Monitors, FileGetsHeadingAndRowsInE25_17) {
  dorun::Run run;
  make_run(run, 4);
  const std::string out = session(run, "monitor probe.dat 1.6 0.9\ninit\n");
  EXPECT_NE(out.find("     Setting up monitor file \"probe.dat\".\n"), std::string::npos);
  // The nearest node of the 4-node lattice: x = 1.5 + 0.5 * (1 + 1/sqrt(5)) / 2 ... the
  // location line names the node, not the typed point.
  const MonitorPoint& pt = run.ti.monitors.points.at(0);
  const std::size_t k = std::size_t(pt.elem) * run.mesh.nperel + pt.node;
  const double x = run.mesh.geom.local_x[k], y = run.mesh.geom.local_y[k];
  EXPECT_NE(out.find("     Monitoring velocity and pressure at location (" +
                     std::string(trim(neat_real_number(x, 5))) + ", " +
                     std::string(trim(neat_real_number(y, 5))) + ").\n"),
            std::string::npos)
      << out;
  run.state.t = 0.5;
  append_monitor_rows(run.ti.monitors, run.state, run.mesh, fields_read_of(run), run.input_files);
  session(run, "monitor close\n");
  std::ifstream in("probe.dat");
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string u = format_e((*run.flow.u.g[3])[pt.global_node_u], 25, 17);
  const std::string v = format_e((*run.flow.v.g[3])[pt.global_node_v], 25, 17);
  const std::string p = format_e((*run.flow.p_g)[pt.global_node_p], 25, 17);
  EXPECT_EQ(ss.str(), std::string(24, ' ') + "t" + std::string(24, ' ') + "u" +
                          std::string(24, ' ') + "v" + std::string(24, ' ') + "p \n" +
                          "  0.50000000000000000E+00" + u + v + p + " \n");
  EXPECT_EQ(u.size(), 25u);
  EXPECT_TRUE(run.ti.monitors.points.empty());
}

// A later init keeps the rows of the file the first one opened: the rows of the new start
// follow them under the one heading, also when a failed write had closed the file.
TEST_F(Monitors, LaterInitAppendsToTheFileItOpened) {
  dorun::Run run;
  make_run(run, 4);
  session(run, "monitor a.dat 0 0\ninit\n");
  run.state.t = 0.125;
  append_monitor_rows(run.ti.monitors, run.state, run.mesh, fields_read_of(run), run.input_files);
  const std::string out = session(run, "init\n");
  EXPECT_NE(out.find("     Note: monitor file \"a.dat\" is already open: new rows are appended "
                     "to it.\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("location (0.0, 0.0)."), std::string::npos);
  run.state.t = 0.25;
  append_monitor_rows(run.ti.monitors, run.state, run.mesh, fields_read_of(run), run.input_files);
  // As after a write failure: the file is closed, and the next init opens it to append.
  run.ti.monitors.points.at(0).file.reset();
  EXPECT_NE(session(run, "init\n")
                .find("     Note: new rows are appended to monitor file "
                      "\"a.dat\".\n"),
            std::string::npos);
  run.state.t = 0.5;
  append_monitor_rows(run.ti.monitors, run.state, run.mesh, fields_read_of(run), run.input_files);
  run.ti.monitors.close_all();
  std::ifstream in("a.dat");
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].substr(0, 25), std::string(24, ' ') + "t");
  EXPECT_EQ(lines[1].substr(0, 25), "  0.12500000000000000E+00");
  EXPECT_EQ(lines[2].substr(0, 25), "  0.25000000000000000E+00");
  EXPECT_EQ(lines[3].substr(0, 25), "  0.50000000000000000E+00");
}

std::string slurp(const char* name) {
  std::ifstream in(name);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST_F(Monitors, ExistingFileIsKeptUntilTheFirstRow) {
  dorun::Run run;
  make_run(run, 4);
  write("old.dat", "rows of an earlier run\n");
  session(run, "monitor old.dat 0 0\ninit\n");
  // A run that stops before its first step leaves the file as it was.
  EXPECT_EQ(slurp("old.dat"), "rows of an earlier run\n");
  append_monitor_rows(run.ti.monitors, run.state, run.mesh, fields_read_of(run), run.input_files);
  run.ti.monitors.close_all();
  const std::string now = slurp("old.dat");
  EXPECT_EQ(now.rfind(std::string(24, ' ') + "t", 0), 0u) << now;
  EXPECT_EQ(now.find("earlier"), std::string::npos) << now;
}

TEST_F(Monitors, TheRunsOwnInputFilesAreRefused) {
  dorun::Run run;
  make_run(run, 4);
  write("dorun.cfg", "the configuration\n");
  write("grid.msh", "the mesh\n");
  write("cmds.mac", "monitor ./cmds.mac 0 0\n");
  write("inc.txt", "monitor inc.txt 0 0\n");
  write("outer.mac", "#INCLUDE inc.txt\n");
  run.cfg.cfg_filename = "dorun.cfg";
  run.cfg.mesh_filename = "grid.msh";
  const std::string out = session(run, "monitor dorun.cfg 0 0\nmonitor grid.msh 0 0\n") +
                          session(run, "macro cmds.mac\n", true) +
                          session(run, "macro outer.mac\n", true);
  for (const char* name : {"dorun.cfg", "grid.msh", "./cmds.mac", "inc.txt"})
    EXPECT_NE(out.find(std::string("     Error: \"") + name +
                       "\" is one of the run's input files (configuration, mesh or macro file). "
                       "No monitor file created.\n"),
              std::string::npos)
        << name << "\n"
        << out;
  EXPECT_TRUE(run.ti.monitors.points.empty());
  // A point registered before its name became a macro file being read: init refuses.
  write("later.mac", "init\n");
  const std::string again = session(run, "monitor later.mac 0 0\nmacro later.mac\n", true);
  EXPECT_NE(again.find("     Error: \"later.mac\" is one of the run's input files (configuration, "
                       "mesh or macro file). Solution not initialized.\n"),
            std::string::npos)
      << again;
  EXPECT_FALSE(run.state.initialised);
  EXPECT_EQ(slurp("dorun.cfg"), "the configuration\n");
  EXPECT_EQ(slurp("later.mac"), "init\n");
}

TEST_F(Monitors, TableRefusesTheNextPointWhenFullAndDuplicateNames) {
  dorun::Run run;
  make_run(run, 4);
  std::string cmds;
  for (int i = 0; i < MonitorTable::kMaxMonitors; ++i)
    cmds += "monitor m" + std::to_string(i) + ".dat 1 1\n";
  cmds += "monitor extra.dat 1 1\n";
  std::string out = session(run, cmds);
  EXPECT_EQ(run.ti.monitors.points.size(), std::size_t(MonitorTable::kMaxMonitors));
  EXPECT_NE(out.find("     Error: The monitor table is full (100 points). No monitor file "
                     "created.\n"),
            std::string::npos);
  out = session(run,
                "monitor close\nmonitor x.dat 1 1\nmonitor x.dat 2 1\nmonitor y.dat 1\n"
                "monitor\n");
  EXPECT_NE(out.find("     Successfully closed existing monitor files.\n"), std::string::npos);
  EXPECT_EQ(run.ti.monitors.points.size(), 1u);
  EXPECT_NE(out.find("already used by another monitor point"), std::string::npos);
  EXPECT_EQ(count_of(out,
                     "     Error: Insufficient parameters input for MONITOR routine. No "
                     "monitor file created.\n"),
            2);
}

TEST_F(Monitors, RegisteringAfterInitClearsTheInitialisedState) {
  dorun::Run run;
  make_run(run, 4);
  const std::string out = session(run, "init\nmonitor b.dat 1 1\n");
  EXPECT_NE(out.find("     Warning: Solution must be re-initialised to establish monitor file.\n"),
            std::string::npos);
  EXPECT_FALSE(run.state.initialised);
  EXPECT_FALSE(run.ti.monitors.points.at(0).is_open());
}

TEST(MonitorFormat, HeadingsOfEveryKindOfRun) {
  EXPECT_EQ(monitor_heading({3, false, false, false, 0}).size(), 101u);  // 5 x 20 + newline
  const std::string h = monitor_heading({2, false, false, true, 12});
  EXPECT_EQ(h.size(), (5 + 4 * 12) * 25 + 2);
  EXPECT_NE(h.find(std::string(20, ' ') + "u_k09"), std::string::npos);
  EXPECT_NE(h.find(std::string(20, ' ') + "p_k12 \n"), std::string::npos);
  EXPECT_EQ(monitor_heading({2, false, true, false, 0}),
            std::string(24, ' ') + "t" + std::string(24, ' ') + "u" + std::string(24, ' ') + "v" +
                std::string(24, ' ') + "w" + std::string(24, ' ') + "p \n");
  EXPECT_EQ(monitor_row(std::vector<double>{-0.25}), " -0.25000000000000000E+00 \n");
}

}  // namespace
}  // namespace dorun
