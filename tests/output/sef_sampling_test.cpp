// SPDX-License-Identifier: GPL-2.0-or-later
// Particle samples of an SE/Fourier run, driven through the library: every particle's row
// holds the flow summed from the modes at its own position and its identifier, the rows in
// the order of the particle arrays whatever the thread count; no particles leave the
// header alone, and before init nothing is read or written.
#include <gtest/gtest.h>
#include <omp.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "particles/track_sample.hpp"
#include "run/views.hpp"
#include "session_fixture.hpp"

namespace dorun {
namespace {

namespace fs = std::filesystem;

class SefParticleSample : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    const fs::path src = fs::path(DORUN_SOURCE_DIR) / "tests" / "cases" / "sef_modes";
    for (const auto& e : fs::directory_iterator(src)) fs::copy(e.path(), e.path().filename());
    run_.input.set_output(quiet_);
    std::istringstream no_console;
    startup(run_, no_console);
  }
  // Places particles (element, xi1, xi2, z, identifier).
  void place(const std::vector<std::array<double, 5>>& parts) {
    Particles& p = run_.ptcls;
    p.elem.clear();
    p.xi1.clear();
    p.xi2.clear();
    p.xi3.clear();
    p.id.clear();
    for (const auto& q : parts) {
      p.elem.push_back(int(q[0]));
      p.xi1.push_back(q[1]);
      p.xi2.push_back(q[2]);
      p.xi3.push_back(q[3]);
      p.id.push_back(int(q[4]));
    }
  }
  static std::vector<std::string> lines(const std::string& name) {
    std::ifstream in(name);
    std::vector<std::string> v;
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
  }
  static std::vector<double> fields(const std::string& line) {
    std::vector<double> v;
    for (std::size_t p = 0; p + 25 <= line.size(); p += 25)
      v.push_back(std::stod(line.substr(p, 25)));
    return v;
  }
  std::ostringstream quiet_;
};

TEST_F(SefParticleSample, EveryParticleGetsTheFlowAtItsPosition) {
  session("fourier -k 3\n");
  place({{0, 0.2, -0.3, 0.9, 7}});
  std::ostringstream early;
  track_sample(run_.ptcls, run_.state, mesh_ops_of(run_), fields_read_of(run_), run_.input_files,
               "early.dat", early);
  EXPECT_EQ(early.str(),
            "     Error! Solution not initialized (use \"INIT\"): particle data not sampled.\n");
  EXPECT_FALSE(fs::exists("early.dat"));
  place({});
  session("init\n");

  const std::vector<std::array<double, 5>> parts = {{0, 0.2, -0.3, 0.9, 7},
                                                    {3, -0.5, 0.5, 4.0, 2},
                                                    {1, 1.0, -1.0, 7.5, 11},
                                                    {2, 0.0, 0.0, -1.0, 5}};
  place(parts);
  const int saved = omp_get_max_threads();
  std::vector<std::string> tables[2];
  for (int t = 0; t < 2; ++t) {
    omp_set_num_threads(t == 0 ? 1 : 3);
    std::ostringstream out;
    const std::string name = "track" + std::to_string(t) + ".dat";
    track_sample(run_.ptcls, run_.state, mesh_ops_of(run_), fields_read_of(run_), run_.input_files,
                 name, out);
    tables[t] = lines(name);
  }
  omp_set_num_threads(saved);
  EXPECT_EQ(tables[0], tables[1]);
  const std::vector<std::string>& rows = tables[0];
  ASSERT_EQ(rows.size(), parts.size() + 1);
  EXPECT_EQ(rows[0].size(), 475u);
  EXPECT_EQ(rows[0].substr(0, 50), std::string(24, ' ') + "t" + std::string(24, ' ') + "x");
  EXPECT_EQ(rows[0].substr(450), std::string(23, ' ') + "ID");
  for (std::size_t i = 0; i < parts.size(); ++i) {
    ASSERT_EQ(rows[i + 1].size(), 475u);
    const std::vector<double> v = fields(rows[i + 1]);
    const double x = v[1], y = v[2], z = v[3];
    EXPECT_EQ(z, parts[i][3]);
    EXPECT_EQ(v[18], parts[i][4]);
    EXPECT_NEAR(v[4], 1 + 2 * y * std::cos(z), 1e-12) << i;
    EXPECT_NEAR(v[5], 4 * x * std::sin(2 * z), 1e-12) << i;
    EXPECT_NEAR(v[6], 0.5, 1e-13) << i;
    EXPECT_NEAR(v[9], -2 * y * std::sin(z), 1e-12) << i;
    EXPECT_NEAR(v[10], 4 * std::sin(2 * z), 1e-12) << i;
  }

  place({});
  std::ostringstream out;
  track_sample(run_.ptcls, run_.state, mesh_ops_of(run_), fields_read_of(run_), run_.input_files,
               "empty.dat", out);
  const std::vector<std::string> empty = lines("empty.dat");
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0], rows[0]);
}

}  // namespace
}  // namespace dorun
