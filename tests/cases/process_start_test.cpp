// SPDX-License-Identifier: GPL-2.0-or-later
// End-to-end: how the program starts. It starts once, with the OpenMP runtime's settings
// it adds in force unless the user set them (the runtime reports its settings at its
// start when OMP_DISPLAY_ENV is set). The arb library (with flint, NTL, MPFR and GMP behind it)
// is loaded only when a function evaluated in it is first used, so a run that uses none
// does not pay for its loading at its start.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "cases/flow_run.hpp"

namespace dorun::testing {
namespace {

// How often a text holds a piece.
int count(const std::string& text, const std::string& piece) {
  int n = 0;
  for (auto p = text.find(piece); p != std::string::npos; p = text.find(piece, p + 1)) ++n;
  return n;
}

TEST(ProcessStart, TheRuntimeStartsOnceWithTheProgramsSettings) {
#if !defined(DORUN_PROGRAM_RUNTIME_ARCHIVE)
  // A build that links the runtime as a shared library (the sanitizer build) has it read
  // its settings before the program can add any: it runs with the runtime's defaults.
  GTEST_SKIP() << "the program links the OpenMP runtime as a shared library";
#endif
  struct Case {
    const char* env;
    const char* spin;   // the spin count in force
    const char* limit;  // the thread limit in force
  } cases[] = {
      {"OMP_NUM_THREADS=2", "'3000'", "'2'"},
      {"OMP_NUM_THREADS=3 OMP_THREAD_LIMIT=5", "'3000'", "'5'"},
      {"GOMP_SPINCOUNT=7", "'7'", "'4294967295'"},  // the user's choice; no limit
      {"OMP_WAIT_POLICY=passive OMP_NUM_THREADS=1", "'0'", "'1'"},
      // A nested list runs as its first entry (the limit of that entry too): no region of
      // a library inside the program's takes the later ones.
      {"OMP_NUM_THREADS=1,4", "'3000'", "'1'"},
      {"OMP_NUM_THREADS=2,3,2", "'3000'", "'2'"},
  };
  // The settings the test checks are its own: any the caller's environment holds are
  // taken away first, so that only each case's own are in force.
  const std::string own =
      "env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT -u GOMP_SPINCOUNT -u OMP_WAIT_POLICY ";
  FlowRun c("cavity");
  for (const Case& k : cases) {
    const std::string out = c.run("exit\n", own + k.env + " OMP_DISPLAY_ENV=verbose");
    ASSERT_EQ(c.status(), 0) << out;
    EXPECT_EQ(count(out, "OPENMP DISPLAY ENVIRONMENT BEGIN"), 1) << k.env << "\n" << out;
    EXPECT_NE(out.find(std::string("  GOMP_SPINCOUNT = ") + k.spin + "\n"), std::string::npos)
        << k.env << "\n"
        << out;
    EXPECT_NE(out.find(std::string("  OMP_THREAD_LIMIT = ") + k.limit + "\n"), std::string::npos)
        << k.env << "\n"
        << out;
  }
}

TEST(ProcessStart, ArbIsLoadedOnlyWhenAFunctionNeedsIt) {
  FlowRun c("cavity");
  // The dynamic loader names every library it opens, and the program it starts.
  const std::string plain = c.run("init\nexit\n", "OMP_NUM_THREADS=1 LD_DEBUG=files");
  ASSERT_EQ(c.status(), 0) << plain;
  EXPECT_NE(plain.find("initialize program: " DORUN_BINARY), std::string::npos) << plain;
  EXPECT_EQ(plain.find("libflint-arb"), std::string::npos) << plain;

  // K(1/2) over the unit square: 1.685750354812596 (Abramowitz & Stegun 17.3).
  const std::string used =
      c.run("init\nint -u 'ellk(0.5)'\nexit\n", "OMP_NUM_THREADS=1 LD_DEBUG=files");
  ASSERT_EQ(c.status(), 0) << used;
  EXPECT_NE(used.find("libflint-arb"), std::string::npos) << used;
  const auto at = used.find("integral = ");
  ASSERT_NE(at, std::string::npos) << used;
  EXPECT_NEAR(std::stod(used.substr(at + 11)), 1.685750354812596, 1e-12);

  // A library that cannot be loaded (a file of its name that is none, found first on the
  // library path) stops the run at the first use, with the library's name and the reason.
  const auto named = used.find("file=libflint-arb");
  ASSERT_NE(named, std::string::npos) << used;
  const std::string soname = used.substr(named + 5, used.find(' ', named) - named - 5);
  fs::create_directory(c.dir() / "lib");
  std::ofstream(c.dir() / "lib" / soname) << "not a library\n";
  const std::string broken =
      c.run("init\nint -u 'ellk(0.5)'\nexit\n", "OMP_NUM_THREADS=1 LD_LIBRARY_PATH=lib");
  EXPECT_EQ(c.status(), 1) << broken;
  EXPECT_NE(broken.find("***** ERROR! The arb library (" + soname + "), which evaluates"),
            std::string::npos)
      << broken;
  EXPECT_NE(broken.find("could not be loaded: lib/" + soname + ": "), std::string::npos) << broken;
  EXPECT_NE(broken.find("*****        Dorun terminating. *****"), std::string::npos) << broken;
  EXPECT_EQ(broken.find("integral = "), std::string::npos) << broken;
}

}  // namespace
}  // namespace dorun::testing
