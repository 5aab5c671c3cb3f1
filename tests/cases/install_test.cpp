// SPDX-License-Identifier: GPL-2.0-or-later
// End-to-end: the install of this build into a prefix puts the program, the mesh writers
// and the plotting script (as dorun_plot) in bin/, the examples in share/dorun/examples
// and the README and licence in share/doc/dorun; the installed program then runs the
// cavity example from a copy of the installed one, with its mesh written again by the
// installed writer, to the figure the README quotes, and the installed plotting script
// draws its text file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "cases/flow_run.hpp"
#include "cases/readme_figures.hpp"

namespace {

namespace fs = std::filesystem;
using dorun::testing::FlowRun;

bool executable(const fs::path& p) {
  return fs::is_regular_file(p) && ::access(p.c_str(), X_OK) == 0;
}

TEST(Install, PutsTheProgramScriptsAndExamplesUnderThePrefixAndTheProgramRunsThere) {
  std::string tmpl = (fs::temp_directory_path() / "dorun_install_XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const fs::path prefix = fs::path(tmpl) / "prefix";
  // What `cmake --install build --prefix DIR` runs, the build's install script with the
  // prefix set, from a copy whose list of the files installed goes to this test's own
  // directory and not to the build's.
  std::ifstream script_in(fs::path(DORUN_BUILD_DIR) / "cmake_install.cmake");
  std::string script{std::istreambuf_iterator<char>(script_in), std::istreambuf_iterator<char>()};
  const std::string manifest = "file(WRITE \"" DORUN_BUILD_DIR "/${CMAKE_INSTALL_MANIFEST}\"";
  const auto at = script.find(manifest);
  ASSERT_NE(at, std::string::npos) << manifest;
  script.replace(at, manifest.size(), "file(WRITE \"" + tmpl + "/${CMAKE_INSTALL_MANIFEST}\"");
  std::ofstream(fs::path(tmpl) / "cmake_install.cmake") << script;
  const std::string install =
      "'" DORUN_CMAKE_COMMAND "' '-DCMAKE_INSTALL_PREFIX=" + prefix.string() + "' -P '" + tmpl +
      "/cmake_install.cmake' > '" + tmpl + "/install.log' 2>&1";
  ASSERT_EQ(std::system(install.c_str()), 0) << install;
  EXPECT_TRUE(fs::is_regular_file(fs::path(tmpl) / "install_manifest.txt"));

  EXPECT_TRUE(executable(prefix / "bin/dorun"));
  for (const char* script :
       {"make_box_mesh", "make_annulus_mesh", "make_cylinder_mesh", "make_pipe_mesh", "dorun_plot"})
    EXPECT_TRUE(executable(prefix / "bin" / script)) << script;
  const fs::path examples = prefix / "share/dorun/examples";
  int copied = 0;
  for (const auto& e : fs::directory_iterator(dorun::testing::kExamples)) {
    for (const char* file : {"dorun.cfg", "commands.txt", "README.md"})
      EXPECT_TRUE(fs::is_regular_file(examples / e.path().filename() / file))
          << e.path().filename() << "/" << file;
    ++copied;
  }
  EXPECT_GE(copied, 7);
  // An example that runs through its own script is named where the README says how to run
  // it, and the installed script can be run.
  const std::string readme_text = dorun::testing::readme("README.md");
  const auto how = readme_text.find("An example that has a `run` script (");
  ASSERT_NE(how, std::string::npos);
  const std::string named = readme_text.substr(how, readme_text.find(')', how) - how);
  int scripted = 0;
  for (const auto& e : fs::directory_iterator(examples))
    if (fs::exists(e.path() / "run")) {
      ++scripted;
      EXPECT_TRUE(executable(e.path() / "run")) << e.path().filename();
      EXPECT_NE(named.find("`" + e.path().filename().string() + "`"), std::string::npos)
          << e.path().filename();
    }
  EXPECT_GE(scripted, 5);
  for (const char* doc : {"README.md", "LICENSE"})
    EXPECT_TRUE(fs::is_regular_file(prefix / "share/doc/dorun" / doc)) << doc;

  // The cavity as a user starts it: a copy of the installed example, its mesh written anew
  // by the installed writer (the same bytes), run by the installed program.
  FlowRun r(examples, "cavity");
  const std::string shipped = r.file("cavity.msh");
  const std::string bin = (prefix / "bin").string();
  const std::string run = "cd '" + r.dir().string() + "' && '" + bin +
                          "/make_box_mesh' 8 8 --grade 1.2 > cavity.msh && OMP_NUM_THREADS=1 "
                          "timeout 120 '" +
                          bin + "/dorun' < commands.txt > console.out 2>&1";
  ASSERT_EQ(std::system(run.c_str()), 0) << r.file("console.out");
  EXPECT_EQ(r.file("cavity.msh"), shipped);
  const auto centre = r.rows("centre.dat");
  ASSERT_GT(centre.size(), 100u) << r.file("console.out");
  // The installed README's figure: u at the centre once the flow is steady.
  std::ifstream in(prefix / "share/doc/dorun/README.md");
  const std::string readme{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_TRUE(dorun::testing::quotes(readme, "-0.2086", centre.back()[1]));
  // The installed plotting script draws the streamfunction of the run's text file.
  if (std::system("/usr/bin/python3 -c 'import matplotlib' > /dev/null 2>&1") == 0) {
    const std::string plot = "cd '" + r.dir().string() + "' && '" + bin +
                             "/dorun_plot' tec_out.dat psi --lines -o psi.png > plot.out 2>&1";
    EXPECT_EQ(std::system(plot.c_str()), 0) << r.file("plot.out");
    EXPECT_EQ(r.file("psi.png").substr(0, 8), "\x89PNG\r\n\x1a\n") << r.file("plot.out");
  }
  // An installed example run by the installed runner ends with its block: what it found
  // against the published value, and the files it wrote.
  const fs::path mycase = fs::path(tmpl) / "mycase";
  const std::string example_run = "cd '" + tmpl + "' && OMP_NUM_THREADS=1 timeout 120 '" + bin +
                                  "/dorun_example_run' '" + bin + "/dorun' '" +
                                  (examples / "cavity").string() + "' mycase > example.out 2>&1";
  EXPECT_EQ(std::system(example_run.c_str()), 0) << example_run;
  std::ifstream ex(fs::path(tmpl) / "example.out");
  const std::string block{std::istreambuf_iterator<char>(ex), std::istreambuf_iterator<char>()};
  const auto found =
      block.find("\nexample: cavity found\n  primary vortex centre (0.6165, 0.7372)");
  EXPECT_NE(found, std::string::npos) << block;
  EXPECT_NE(block.find("example: cavity wrote, in " + mycase.string() + ":\n", found),
            std::string::npos)
      << block;
  EXPECT_TRUE(dorun::testing::says(readme,
                                   "DIR/bin/dorun_example_run DIR/bin/dorun "
                                   "DIR/share/dorun/examples/cavity mycase"));
  // An installed example that has a `run` script, run as the README says, prints its figures
  // itself: the particles' turns, each line as the example's README quotes it.
  EXPECT_TRUE(dorun::testing::says(readme,
                                   "cp -r DIR/share/dorun/examples/particles mycase && cd mycase "
                                   "&& ./run DIR/bin/dorun"));
  FlowRun particles(examples, "particles");
  const std::string by_run = "cd '" + particles.dir().string() + "' && OMP_NUM_THREADS=1 timeout " +
                             "120 ./run '" + bin + "/dorun' > run.out 2>&1";
  ASSERT_EQ(std::system(by_run.c_str()), 0) << particles.file("run.out");
  const std::string printed = particles.file("run.out");
  const std::string example_readme = dorun::testing::readme("examples/particles/README.md");
  int turns = 0;
  std::istringstream lines(printed);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("particle ", 0) == 0 && line.find(" turns, period ") != std::string::npos) {
      ++turns;
      EXPECT_TRUE(dorun::testing::says(example_readme, line)) << line;
    }
  EXPECT_EQ(turns, 3) << printed;
  fs::remove_all(tmpl);
}

}  // namespace
