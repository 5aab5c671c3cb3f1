// SPDX-License-Identifier: GPL-2.0-or-later
// The helper scripts a user runs first: the processor count that sizes the build and the
// test run follows the processors this process may run on (its CPU affinity) and not the
// OpenMP thread settings; the mesh writers' --help describes every option and names the
// boundary numbers each writes; the README names every package the set-up installs; an
// example of a name that is none fails at once; scripts/test --help and scripts/example
// --help only say how to use them, and the plotting script's --help describes each option.
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::string kScripts = std::string(DORUN_SOURCE_DIR) + "/scripts/";

// The standard output of a shell command.
std::string output_of(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

// What a script of scripts/ run with arguments (shell words) prints, both streams, ending
// in "status N", with the build directory set to build; and the seconds it took.
std::pair<std::string, double> script_run(const std::filesystem::path& build,
                                          const std::string& script, const std::string& args) {
  const auto start = std::chrono::steady_clock::now();
  const std::string out = output_of("DORUN_BUILD_DIR='" + build.string() + "' timeout 20 '" +
                                    kScripts + script + "' " + args + " 2>&1; echo status $?");
  return {out, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
}

std::string file_text(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The processors this process may run on.
std::vector<int> allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  return cpus;
}

TEST(Scripts, ProcessorCountFollowsTheAffinityAndNotTheThreadSettings) {
  if (output_of("command -v taskset").empty()) GTEST_SKIP() << "no taskset";
  const std::vector<int> cpus = allowed_cpus();
  ASSERT_FALSE(cpus.empty());
  const std::string processors = "'" + kScripts + "processors'";
  EXPECT_EQ(output_of("OMP_NUM_THREADS=1 OMP_THREAD_LIMIT=1 " + processors),
            std::to_string(cpus.size()) + "\n");
  EXPECT_EQ(output_of("taskset -c " + std::to_string(cpus[0]) + " " + processors), "1\n");
  if (cpus.size() >= 2) {
    const std::string two = std::to_string(cpus[0]) + "," + std::to_string(cpus[1]);
    EXPECT_EQ(
        output_of("OMP_NUM_THREADS=1 OMP_THREAD_LIMIT=1 taskset -c " + two + " " + processors),
        "2\n");
  }
}

struct MeshScript {
  const char* name;
  std::vector<const char*> boundaries;  // what --help says of each boundary number
};

void PrintTo(const MeshScript& m, std::ostream* os) {
  *os << m.name;
}

class MeshScriptHelp : public testing::TestWithParam<MeshScript> {};

// Every entry of the argument lists has its description (on its line or the next), and
// the text names the boundary numbers the script writes.
TEST_P(MeshScriptHelp, DescribesEveryOptionAndTheBoundaryNumbers) {
  const std::string help = output_of("python3 '" + kScripts + GetParam().name + "' --help");
  ASSERT_NE(help.find("options:"), std::string::npos) << help;
  std::vector<std::string> lines;
  std::istringstream in(help);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  bool in_list = false;
  int entries = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (l == "options:" || l == "positional arguments:") {
      in_list = true;
      continue;
    }
    if (!in_list || l.size() < 3 || l[0] != ' ' || l[1] != ' ' || l[2] == ' ') continue;
    ++entries;
    const auto gap = l.find("  ", 2);
    const bool described_here = gap != std::string::npos && l.find_first_not_of(' ', gap) != l.npos;
    const bool described_below = i + 1 < lines.size() && lines[i + 1].rfind("     ", 0) == 0;
    EXPECT_TRUE(described_here || described_below) << GetParam().name << ": " << l;
  }
  EXPECT_GE(entries, 2) << help;
  EXPECT_NE(help.find("Boundary numbers"), std::string::npos) << help;
  for (const char* b : GetParam().boundaries)
    EXPECT_NE(help.find(b), std::string::npos) << GetParam().name << ": " << b;
}

// The README's Requirements name every package scripts/setup installs, for those who
// install them by hand.
TEST(Scripts, ReadmeRequirementsNameEveryPackageSetupInstalls) {
  const std::string setup = file_text(kScripts + "setup");
  const auto open = setup.find("packages=(");
  ASSERT_NE(open, std::string::npos);
  const auto close = setup.find(')', open);
  std::istringstream list(setup.substr(open + 10, close - open - 10));
  const std::string readme = file_text(std::string(DORUN_SOURCE_DIR) + "/README.md");
  const auto from = readme.find("## Requirements\n");
  ASSERT_NE(from, std::string::npos);
  const std::string requirements = readme.substr(from, readme.find("\n## ", from + 1) - from);
  int packages = 0;
  for (std::string p; list >> p; ++packages)
    EXPECT_NE(requirements.find("`" + p + "`"), std::string::npos) << p;
  EXPECT_GE(packages, 10) << setup;
}

// A name that is no example fails at once, listing the examples, before anything is set up
// or built; a name that leads out of examples/ ("../..") is no example either, so that its
// copy under build/runs/ is never removed outside it.
TEST(Scripts, ExampleOfAnotherNameFailsAtOnceListingTheExamples) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "dorun_example_XXXXXX").string();
  const std::filesystem::path dir = mkdtemp(tmpl.data());
  const std::filesystem::path build = dir / "build";
  std::vector<std::string> examples;
  for (const auto& e :
       std::filesystem::directory_iterator(std::string(DORUN_SOURCE_DIR) + "/examples"))
    examples.push_back(e.path().filename().string());
  ASSERT_GE(examples.size(), 2u);
  for (const char* name : {"nosuch", "../..", ".", "cavity/../cylinder"}) {
    const auto [out, seconds] = script_run(build, "example", "'" + std::string(name) + "'");
    EXPECT_LT(seconds, 1.0) << name;
    EXPECT_NE(out.find("example: no example \"" + std::string(name) + "\"; the examples are:"),
              std::string::npos)
        << out;
    for (const std::string& e : examples) EXPECT_NE(out.find(" " + e), std::string::npos) << e;
    EXPECT_NE(out.find("status 2\n"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(build)) << name;
  }
  std::filesystem::remove_all(dir);
}

// scripts/test --help (or -h) prints its usage and runs nothing: no set-up, no build, no
// test; any other argument is refused with the usage, as quickly.
TEST(Scripts, TestScriptHelpPrintsItsUsageAndRunsNothing) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "dorun_test_XXXXXX").string();
  const std::filesystem::path dir = mkdtemp(tmpl.data());
  const std::filesystem::path build = dir / "build";
  // The arguments, and the one refused by name ("" for none).
  for (const auto& [args, refused] :
       std::initializer_list<std::pair<const char*, const char*>>{{"--help", ""},
                                                                  {"-h", ""},
                                                                  {"--help -h", ""},
                                                                  {"--all", "--all"},
                                                                  {"--help extra", "extra"},
                                                                  {"extra --help", "extra"}}) {
    const bool help = *refused == '\0';
    const auto [out, seconds] = script_run(build, "test", args);
    EXPECT_LT(seconds, 1.0) << args;
    EXPECT_EQ(out.rfind("Usage: scripts/test [--help]\n", 0) == 0, help) << out;
    if (!help)
      EXPECT_EQ(out.rfind("test: unknown argument \"" + std::string(refused) +
                              "\"; scripts/test takes no argument but --help (or -h).\n",
                          0),
                0u)
          << out;
    EXPECT_NE(out.find("ctest --test-dir build -R REGEX"), std::string::npos) << out;
    EXPECT_NE(out.find(help ? "status 0\n" : "status 2\n"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(build)) << args;
  }
  std::filesystem::remove_all(dir);
}

// scripts/example --help (or -h) prints its usage and builds nothing; an option it does not
// take, or a second word, is refused naming what it takes, as quickly.
TEST(Scripts, ExampleScriptHelpPrintsItsUsageAndRefusesOtherOptions) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "dorun_example_XXXXXX").string();
  const std::filesystem::path dir = mkdtemp(tmpl.data());
  const std::filesystem::path build = dir / "build";
  for (const auto& [args, says] : std::initializer_list<std::pair<const char*, const char*>>{
           {"--help", "Usage: scripts/example [NAME | --list | --help]\n"},
           {"-h", "Usage: scripts/example [NAME | --list | --help]\n"},
           {"--bogus",
            "example: unknown option \"--bogus\"; scripts/example takes NAME, --list or --help.\n"},
           {"cavity cylinder",
            "example: one example at a time; scripts/example takes NAME, --list or --help.\n"}}) {
    const bool help = std::string(says).starts_with("Usage");
    const auto [out, seconds] = script_run(build, "example", args);
    EXPECT_LT(seconds, 1.0) << args;
    EXPECT_EQ(out.rfind(says, 0), 0u) << out;
    EXPECT_NE(out.find(help ? "status 0\n" : "status 2\n"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(build)) << args;
  }
  std::filesystem::remove_all(dir);
}

// The plotting script's --help describes its arguments and each of its options.
TEST(Scripts, PlotHelpDescribesEveryOption) {
  const auto [out, seconds] = script_run("build", "plot", "--help");
  EXPECT_NE(out.find("status 0\n"), std::string::npos) << out;
  std::string flat;  // the text with its line breaks and indents as single blanks
  std::istringstream words(out);
  for (std::string w; words >> w;) flat += w + " ";
  for (const auto& [option, what] : std::initializer_list<std::pair<const char*, const char*>>{
           {"file", "a two-dimensional Tecplot text file"},
           {"variable", "a name of the file's VARIABLES line"},
           {"--output OUTPUT", "PNG to write"},
           {"--levels LEVELS", "number of colour bands"},
           {"--range LO HI", "ends of the colour scale"},
           {"--lines", "draw contour lines as well"},
           {"--xlim LO HI", "x range drawn"},
           {"--ylim LO HI", "y range drawn"},
           {"--cmap CMAP", "matplotlib colour map"},
           {"--title TITLE", "title (default"},
           {"--size W H", "figure size in inches"},
           {"--dpi DPI", "pixels per inch"}})
    EXPECT_NE(flat.find(std::string(option) + " " + what), std::string::npos) << option << "\n"
                                                                              << out;
}

INSTANTIATE_TEST_SUITE_P(
    Writers, MeshScriptHelp,
    testing::Values(MeshScript{"make_box_mesh",
                               {"1 bottom", "2 right", "3 top", "4 left", "1 bottom (z = 0)",
                                "2 front", "5 left", "6 top"}},
                    MeshScript{"make_annulus_mesh", {"1 the outer circle", "2 the inner one"}},
                    MeshScript{"make_cylinder_mesh",
                               {"1 inflow", "2 outflow", "3 the side walls", "4 the cylinder"}},
                    MeshScript{"make_pipe_mesh", {"1 the wall", "2 the inlet", "3 the outlet"}}),
    [](const testing::TestParamInfo<MeshScript>& i) { return std::string(i.param.name); });

}  // namespace
