// SPDX-License-Identifier: GPL-2.0-or-later
// scripts/plot draws a variable of a text file the writer made as a PNG, and refuses a
// variable the file does not hold by naming the ones it does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "scratch_dir.hpp"
#include "tec_field_fixture.hpp"
#include "tec_reader.hpp"

namespace dorun {
namespace {

class PlotScript : public ScratchDirTest {};

TEST_F(PlotScript, DrawsAVariableOfATextFile) {
  if (std::system("/usr/bin/python3 -c 'import matplotlib' > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-matplotlib is not installed (scripts/setup installs it)";
  dorun::Run run;
  tectest::prepare_field_run(run, {});
  tectest::set_flow(
      run, [](double, double y) { return y; }, [](double x, double) { return -x; });
  tectest::session(run, "tecp -t -v vel vort psi\n");
  const std::string plot = std::string(DORUN_SOURCE_DIR) + "/scripts/plot";
  ASSERT_EQ(std::system((plot + " tec_out.dat psi --lines -o psi.png > out.txt 2>&1").c_str()), 0)
      << tectest::slurp("out.txt");
  EXPECT_EQ(tectest::slurp("psi.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_NE(std::system((plot + " tec_out.dat nothing > err.txt 2>&1").c_str()), 0);
  EXPECT_NE(tectest::slurp("err.txt").find("it holds X, Y, U, V, vort_xy_plane, psi"),
            std::string::npos)
      << tectest::slurp("err.txt");
}

}  // namespace
}  // namespace dorun
