// Womersley inflow end to end: with velocity coefficients the flow rate entering a pipe
// through the profile imposed at its inlet is the pipe's area times the prescribed mean
// velocity at each step's time; bad coefficient files stop the run with the boxed report.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "flow_run.hpp"

namespace dorun::testing {
namespace {

using cd = std::complex<double>;

std::vector<std::vector<double>> table(const FlowRun& r, const std::string& name) {
  std::vector<std::vector<double>> out;
  const auto lines = r.lines(name);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::istringstream in(lines[i]);
    std::vector<double> v;
    for (std::string item; in >> item;) v.push_back(std::strtod(item.c_str(), nullptr));
    out.push_back(v);
  }
  return out;
}

TEST(WomersleyPipe, VelocityCoefficientsSetTheFlowRate) {
  FlowRun r("womersley_pipe");
  std::ofstream(r.dir() / "mean.dat") << "2\n0.8 0.3\n0.5 -0.25\n";
  const std::string out = r.run(
      "axi\nwomersley -f mean.dat -u -d 2 -w 1\ninit\nstep 1\n"
      "flowrate q.dat\nstep 2\nflowrate q.dat\n");
  ASSERT_EQ(r.status(), 0) << out;
  const auto rows = table(r, "q.dat");
  ASSERT_EQ(rows.size(), 2u) << out;
  for (const auto& row : rows) {
    const double t = row[0];
    const double mean = 0.8 + (cd(0.5, -0.25) * std::exp(cd(0.0, t))).real();
    // Boundary 4, the inlet: the flow rate in equals the area pi R^2 times the mean.
    EXPECT_NEAR(-row[4], M_PI * mean, 1e-12) << t;
  }
}

TEST(WomersleyPipe, BadCoefficientFilesStopTheRun) {
  struct Case {
    const char* file;  // nullptr: no file
    const char* options;
    const char* reason;
  };
  const Case cases[] = {
      {nullptr, "-u", "Pressure gradient data file not found."},
      {"", "", "Number of Fourier modes in pressure gradient file not given."},
      {"3\n1 0\n0.5 0.25\n", "",
       "Insufficient Fourier mode components in file (two per line "
       "required)."},
      {"2\n1 0\n0.5\n", "",
       "Insufficient Fourier mode components in file (two per line "
       "required)."},
      {"0\n", "", "At least one Fourier coefficient is required."},
      {"2\n1 0\n1 0\n", "-w 0", "The angular frequency must be nonzero with harmonics."},
      {"1\n1 0\n", "-d 0", "The diameter must be positive."},
      {"2\n1 0\n1 0\n", "-w -1", "The angular frequency and RKV must not be of opposite signs."},
  };
  for (const Case& c : cases) {
    FlowRun r("womersley_pipe");
    if (c.file) std::ofstream(r.dir() / "womersley_pgrad_coeffs.dat") << c.file;
    const std::string out = r.run(std::string("axi\ninit\nwomersley ") + c.options + "\nstep 1\n");
    EXPECT_EQ(r.status(), 1) << c.reason;
    EXPECT_NE(
        out.find(std::string("     *****\n     ***** ERROR!  Failure in Womersley profile "
                             "initialisation routine:\n     *****         ") +
                 c.reason + "\n     *****\n     *****         Dorun terminating...\n     *****\n"),
        std::string::npos)
        << out;
  }
}

}  // namespace
}  // namespace dorun::testing
