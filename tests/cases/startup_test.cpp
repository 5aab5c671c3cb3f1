// SPDX-License-Identifier: GPL-2.0-or-later
// End-to-end start-up: the dorun binary run on the lid-driven cavity example (2D) and on
// the heated cube case (3D) prints exactly the report of what it read; bad start-ups end
// with status 1 and their message instead of hanging or crashing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "terminal_session.hpp"

namespace {

namespace fs = std::filesystem;

struct RunResult {
  std::string out;
  int status;
};

// Runs the binary in a scratch copy of a case directory with the given console input.
class CaseRun {
 public:
  explicit CaseRun(const fs::path& case_dir) {
    std::string tmpl = (fs::temp_directory_path() / "dorun_case_XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
    if (!case_dir.empty())
      for (const auto& e : fs::directory_iterator(case_dir))
        fs::copy(e.path(), dir_ / e.path().filename());
  }
  ~CaseRun() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& dir() const { return dir_; }

  RunResult run(const std::string& console) const {
    std::ofstream(dir_ / "console.in") << console;
    const std::string cmd = "cd '" + dir_.string() +
                            "' && OMP_NUM_THREADS=3 timeout 60 '" DORUN_BINARY
                            "' < console.in > console.out 2>&1";
    const int rc = std::system(cmd.c_str());
    std::ifstream in(dir_ / "console.out");
    std::stringstream ss;
    ss << in.rdbuf();
    return {ss.str(), WIFEXITED(rc) ? WEXITSTATUS(rc) : -1};
  }

 private:
  fs::path dir_;
};

// The console text from "   Seeking mesh file..." up to and including the line that
// starts with `last`.
std::string startup_block(const std::string& out, const std::string& last) {
  const auto b = out.find("   Seeking mesh file...\n");
  if (b == std::string::npos) return "<no start-up report>\n" + out;
  const auto l = out.find("\n" + last, b);
  if (l == std::string::npos) return out.substr(b);
  return out.substr(b, out.find('\n', l + 1) + 1 - b);
}

const fs::path kSource = DORUN_SOURCE_DIR;

TEST(Startup, LidDrivenCavityExample) {
  CaseRun c(kSource / "examples" / "cavity");
  const auto r = c.run("exit\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(startup_block(r.out, "   Constructing mapping"),
            "   Seeking mesh file...\n"
            "   Processing mesh file \"cavity.msh\"...\n"
            "     Number of mesh vertices = 81\n"
            "     Number of mesh elements = 64\n"
            "   Processing configuration file \"dorun.cfg\"...\n"
            "     Nodes per element side N = 7 (polynomial degree 6)\n"
            "     Parsed function \"100\" for reciprocal kinematic viscosity.\n"
            "     Reciprocal kinematic viscosity RKV = 100\n"
            "     Parsed function \"0.005\" for time step.\n"
            "     Time step dt = 0.005\n"
            "     User-specified variable \"lid = 1-(2*x-1)^16\" created.\n"
            "     Bndry 1: Dirichlet u,v,(w)-velocity, fns = 0.0 0.0 0.0\n"
            "     Bndry 2: Dirichlet u,v,(w)-velocity, fns = 0.0 0.0 0.0\n"
            "     Bndry 3: Dirichlet u,v,(w)-velocity, fns = (1-(2*x-1)^16) 0.0 0.0\n"
            "     Bndry 4: Dirichlet u,v,(w)-velocity, fns = 0.0 0.0 0.0\n"
            "     Parsed function \"0.0\" for initial u-velocity field.\n"
            "     Parsed function \"0.0\" for initial v-velocity field.\n"
            "     Parsed function \"0.0\" for initial w-velocity field.\n"
            "     Parsed function \"0.0\" for initial p-velocity field.\n"
            "     49 nodes per element (25 inner, 24 boundary).\n"
            "   Parallelisation parameter:\n"
            "     Number of threads = 3\n"
            "   Constructing mapping, derivative and Jacobian matrices...\n");
  // The mesh build ran after it: 49 x 49 velocity nodes in all, 3 velocity fields.
  EXPECT_NE(r.out.find("\n   Total degrees of freedom = 7203\n"), std::string::npos) << r.out;
}

TEST(Startup, HeatedCubeThreeDimensional) {
  CaseRun c(kSource / "tests" / "cases" / "cube3d");
  const auto r = c.run("exit\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(startup_block(r.out, "   Constructing mapping"),
            "   Seeking mesh file...\n"
            "   Processing mesh file \"cube.msh\"...\n"
            "     Number of mesh vertices = 27\n"
            "     Number of mesh elements = 8\n"
            "   Processing configuration file \"dorun.cfg\"...\n"
            "     Nodes per element side N = 4 (polynomial degree 3)\n"
            "     User-specified variable \"re = 250\" created.\n"
            "     Parsed function \"250\" for reciprocal kinematic viscosity.\n"
            "     Reciprocal kinematic viscosity RKV = 250\n"
            "     Parsed function \"0.002\" for time step.\n"
            "     Time step dt = 0.002\n"
            "     Parsed function \"1/(0.71*rkv)\" for scalar diffusion coefficient.\n"
            "     Scalar diffusion coefficient = 0.0056338\n"
            "     Bndry 1: Dirichlet u,v,(w)-velocity, fns = 0.0 0.0 0.0\n"
            "     Bndry 2: Dirichlet u,v,(w)-velocity, fns = 0.0 0.0 0.0\n"
            "     Bndry 3: Dirichlet u,v,(w)-velocity, fns = 0.0 0.0 0.0\n"
            "     Bndry 4: Dirichlet u,v,(w)-velocity, fns = 0.0 0.0 0.0\n"
            "     Bndry 5: Dirichlet u,v,(w)-velocity, fns = 0.0 0.0 0.0\n"
            "     Bndry 6: Dirichlet u,v,(w)-velocity, fns = 16*x*(1-x)*y*(1-y) 0.0 0.0\n"
            "     Bndry 1: Dirichlet scalar, fns = 1\n"
            "     Bndry 6: Dirichlet scalar, fns = 0.0\n"
            "     Parsed function \"0.0\" for initial u-velocity field.\n"
            "     Parsed function \"0.0\" for initial v-velocity field.\n"
            "     Parsed function \"0.0\" for initial w-velocity field.\n"
            "     Parsed function \"0.0\" for initial p-velocity field.\n"
            "     Parsed function \"1-z\" for initial scalar field.\n"
            "     64 nodes per element (8 inner, 56 boundary).\n"
            "   Parallelisation parameter:\n"
            "     Number of threads = 3\n"
            "   Constructing mapping, derivative and Jacobian matrices...\n");
  // The node geometry and the per-field numberings were built: 5 fields on 7^3 nodes.
  EXPECT_NE(r.out.find("\n   Total degrees of freedom = 1715\n"), std::string::npos) << r.out;
}

// A case that sets neither the time step nor the viscosity nor the order says at start-up
// which default it takes for each, with the value it runs with: the monitor's times are
// multiples of the printed step, 0.01 in single precision.
TEST(Startup, EachDefaultTakenIsNamedWithItsValue) {
  CaseRun c(kSource / "examples" / "cavity");
  std::ifstream in(c.dir() / "dorun.cfg");
  std::string cfg;
  for (std::string l; std::getline(in, l);)
    if (!l.starts_with("gvar_n ") && !l.starts_with("gvar_rkv ") && !l.starts_with("gvar_dt "))
      cfg += l + "\n";
  in.close();
  std::ofstream(c.dir() / "dorun.cfg") << cfg;
  const auto r = c.run("monitor m.dat 0.5 0.5\ninit\nstep 3\nexit\n");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\n   Processing configuration file \"dorun.cfg\"...\n"
                       "     User-specified variable \"lid = 1-(2*x-1)^16\" created.\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n     Parsed function \"0.0\" for initial p-velocity field.\n"
                       "     Time step dt = 0.0099999998 (default without gvar_dt: 0.01 in "
                       "single precision)\n"
                       "     Reciprocal kinematic viscosity RKV = 100 (default without gvar_rkv)\n"
                       "     Nodes per element side N = 5 (polynomial degree 4) (default without "
                       "gvar_n)\n"
                       "     25 nodes per element (9 inner, 16 boundary).\n"),
            std::string::npos)
      << r.out;
  std::ifstream rows(c.dir() / "m.dat");
  std::string header;
  std::getline(rows, header);
  for (int k = 1; k <= 3; ++k) {
    double t = 0, u = 0, v = 0, p = 0;
    ASSERT_TRUE(rows >> t >> u >> v >> p) << k;
    EXPECT_EQ(t, k * double(0.01f)) << k;
  }
}

// Mesh items separated by commas read as those separated by blanks (the help says both).
TEST(Startup, MeshItemsMaySeparateByCommasOrBlanks) {
  CaseRun blanks(kSource / "examples" / "cavity"), commas(kSource / "examples" / "cavity");
  std::ifstream in(blanks.dir() / "cavity.msh");
  std::string mesh;
  for (std::string l; std::getline(in, l);) {
    for (std::size_t p = l.find(' '); p != std::string::npos; p = l.find(' ', p + 2))
      l.replace(p, 1, ", ");
    mesh += l + "\n";
  }
  in.close();
  ASSERT_NE(mesh.find("0, 0, 1\n"), std::string::npos) << mesh;
  std::ofstream(commas.dir() / "cavity.msh") << mesh;
  const std::string console = "monitor m.dat 0.5 0.5\ninit\nstep 20\nexit\n";
  const auto a = blanks.run(console), b = commas.run(console);
  ASSERT_EQ(a.status, 0) << a.out;
  ASSERT_EQ(b.status, 0) << b.out;
  auto text = [](const fs::path& f) {
    std::ifstream s(f);
    std::stringstream ss;
    ss << s.rdbuf();
    return ss.str();
  };
  EXPECT_EQ(text(commas.dir() / "m.dat"), text(blanks.dir() / "m.dat"));
  EXPECT_EQ(startup_block(b.out, "   Total degrees"), startup_block(a.out, "   Total degrees"));
}

struct BadStart {
  const char* name;
  const char* cfg;  // nullptr: no dorun.cfg
  const char* mesh;
  const char* console;
  const char* message;
};

TEST(Startup, BadInputEndsTheRunWithAMessage) {
  const char* mesh = "4\n0 0 1\n1 0 2\n1 1 3\n0 1 4\n1\n1 1 2 3 4 1 1 1 1 1\n";
  const BadStart cases[] = {
      {"no configuration file, console no terminal", nullptr, mesh, "init\n",
       "     ***** ERROR! Configuration file \"dorun.cfg\" not found *****"},
      {"mesh file missing three times", "mesh_file none.msh\n", mesh, "a\nb\n",
       "     *****        Dorun terminating. *****"},
      {"element names a missing vertex", "mesh_file m.msh\n",
       "4\n0 0 1\n1 0 2\n1 1 3\n0 1 4\n1\n1 1 2 3 9 1 1 1 1 1\n", "",
       "     ***** ERROR! Line 7 of mesh file \"m.msh\": element 1 names vertex 9, but the "
       "vertices are numbered 1 to 4 *****"},
      {"condition code out of range", "mesh_file m.msh\nbtag 1 vel 7\n", mesh, "",
       "     ***** ERROR! Line 2 of configuration file \"dorun.cfg\": \"btag\" condition code 7 "
       "is not one of 1 (Dirichlet) to 5 (symmetry) *****"},
  };
  for (const auto& bc : cases) {
    CaseRun c({});
    if (bc.cfg) std::ofstream(c.dir() / "dorun.cfg") << bc.cfg;
    std::ofstream(c.dir() / "m.msh") << bc.mesh;
    const auto r = c.run(bc.console);
    EXPECT_EQ(r.status, 1) << bc.name << "\n" << r.out;
    EXPECT_NE(("\n" + r.out).find(std::string("\n") + bc.message + "\n"), std::string::npos)
        << bc.name << "\n"
        << r.out;
  }
}

// Without a configuration file the help is there and `exit` ends the run well; the first
// command that needs the configuration reports the missing file, after what came before.
TEST(Startup, HelpAndExitNeedNoConfigurationFile) {
  const struct {
    const char* console;
    int status;
    const char* shown;  // a line of the output
  } cases[] = {
      {"help\n", 0,
       "  --------------------   List of available commands    -------------------------"},
      {"help step\n", 0, "  STEP [<num_steps>]: Performs <num_steps> time integration steps."},
      {"help meshes\n", 0,
       "    A boundary number 0 marks a side (face in 3D) inside the domain, which both elements "
       "that"},
      {"exit\n", 0, "  without one; any other command needs it."},
      {"", 0, "  without one; any other command needs it."},
      {"help step\ninit\nhelp\n", 1,
       "     ***** ERROR! Configuration file \"dorun.cfg\" not found *****"},
  };
  for (const auto& c : cases) {
    CaseRun run({});
    const auto r = run.run(c.console);
    EXPECT_EQ(r.status, c.status) << c.console << r.out;
    EXPECT_NE(("\n" + r.out).find(std::string("\n") + c.shown + "\n"), std::string::npos)
        << c.console << r.out;
    EXPECT_EQ(r.out.find("Seeking mesh file"), std::string::npos) << r.out;
  }
  // The help came first, and the commands after the one that needed the file never ran.
  CaseRun run({});
  const auto r = run.run("help step\ninit\nhelp\n");
  const auto help = r.out.find("STEP [<num_steps>]");
  const auto missing = r.out.find("Configuration file \"dorun.cfg\" not found");
  ASSERT_NE(help, std::string::npos) << r.out;
  EXPECT_LT(help, missing) << r.out;
  EXPECT_EQ(r.out.find("List of available commands"), std::string::npos) << r.out;
}

// At a terminal the first command that needs the configuration asks for its name, and
// then runs on it.
TEST(Startup, AtATerminalTheFirstCommandThatNeedsTheConfigurationAsksForIt) {
  CaseRun run(kSource / "examples" / "cavity");
  fs::rename(run.dir() / "dorun.cfg", run.dir() / "cavity.cfg");
  const auto r = dorun::test::run_on_terminal(run.dir(), "help step\ninit\ncavity.cfg\nexit\n", 60);
  EXPECT_EQ(r.status, 0) << r.out;
  const auto help = r.out.find("STEP [<num_steps>]");
  const auto asked = r.out.find(
      "  Configuration file \"dorun.cfg\" not found.\n"
      "  Please enter an alternative file name:\n");
  const auto read = r.out.find("   Processing configuration file \"cavity.cfg\"...");
  const auto init = r.out.find("Initializing solver");
  ASSERT_NE(help, std::string::npos) << r.out;
  EXPECT_LT(help, asked) << r.out;
  EXPECT_LT(asked, read) << r.out;
  EXPECT_LT(read, init) << r.out;
  EXPECT_NE(init, std::string::npos) << r.out;
}

}  // namespace
