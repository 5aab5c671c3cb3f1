// SPDX-License-Identifier: GPL-2.0-or-later
// Point sampling: nodal values reproduced at nodes, polynomials of the element degree and
// their gradients exact between nodes, the strain rate of flows with known strain, the
// table layout (header by run kind, general form, particle column), and a point outside
// the mesh (a warning, no row, no table).
#include "output/sampling.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/fortran_format.hpp"
#include "core/owner_views.hpp"
#include "probe_fixture.hpp"
#include "run/views.hpp"
#include "scratch_dir.hpp"

namespace dorun {
namespace {

constexpr int kN = 7;  // nodes per element side: polynomials of degree 6 are exact

std::vector<std::string> lines_of_file(const std::string& name) {
  std::ifstream in(name);
  std::vector<std::string> v;
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

// Degree 6 in x and in y, with its gradient.
double poly_u(double x, double y) {
  return 0.01 * std::pow(x, 6) * std::pow(y, 5) - x * y + 2.0;
}
double poly_u_x(double x, double y) {
  return 0.06 * std::pow(x, 5) * std::pow(y, 5) - y;
}
double poly_u_y(double x, double y) {
  return 0.05 * std::pow(x, 6) * std::pow(y, 4) - x;
}
double poly_v(double x, double y) {
  return std::pow(y - 0.3, 6) + 3.0 * x * x * y;
}
double poly_v_x(double x, double y) {
  return 6.0 * x * y;
}
double poly_v_y(double x, double y) {
  return 6.0 * std::pow(y - 0.3, 5) + 3.0 * x * x;
}
double poly_p(double x, double y) {
  return x * x * x - y * y * y * y * x;
}

class Sampling : public ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    probetest::set_flow(run_, poly_u, poly_v, poly_p);
  }
  std::optional<PointSample> sample(double x, double y, std::optional<int> id = std::nullopt) {
    return get_sampled_point(run_.state, mesh_ops_of(run_), fields_read_of(run_), run_.input_files,
                             0, "sample.dat", {x, y, 0.0}, id, out_);
  }
  dorun::Run& run_ = probetest::initialised_run(3, 2, kN);
  std::ostringstream out_;
};

TEST_F(Sampling, NodesGiveTheirNodalValues) {
  const MeshData& m = run_.mesh;
  // Interior and shared nodes of several elements.
  for (std::size_t n :
       {std::size_t(10), std::size_t(m.nperel + 3), std::size_t(4 * m.nperel + 30)}) {
    const double x = m.geom.local_x[n], y = m.geom.local_y[n];
    const auto s = sample(x, y);
    ASSERT_TRUE(s) << out_.str();
    EXPECT_NEAR(s->u, run_.flow.u.g3()[m.global_number_u[n]], 1e-12);
    EXPECT_NEAR(s->v, run_.flow.v.g3()[m.global_number_v[n]], 1e-12);
    EXPECT_NEAR(s->p, (*run_.flow.p_g)[m.global_number_p[n]], 1e-12);
  }
}

TEST_F(Sampling, PolynomialsOfTheElementDegreeAndTheirGradientsAreExact) {
  for (auto [x, y] : {std::pair{0.123, 0.456}, {1.777, 1.313}, {2.95, 0.02}, {1.5, 1.0}}) {
    const auto s = sample(x, y);
    ASSERT_TRUE(s) << out_.str();
    EXPECT_NEAR(s->u, poly_u(x, y), 1e-11) << x << " " << y;
    EXPECT_NEAR(s->v, poly_v(x, y), 1e-11);
    EXPECT_NEAR(s->p, poly_p(x, y), 1e-11);
    EXPECT_NEAR(s->grad[0][0], poly_u_x(x, y), 1e-10);
    EXPECT_NEAR(s->grad[0][1], poly_u_y(x, y), 1e-10);
    EXPECT_NEAR(s->grad[1][0], poly_v_x(x, y), 1e-10);
    EXPECT_NEAR(s->grad[1][1], poly_v_y(x, y), 1e-10);
  }
}

class SampledStrain : public Sampling,
                      public ::testing::WithParamInterface<probetest::StrainFlow> {};

TEST_P(SampledStrain, IsThePrincipalStrainRate) {
  probetest::set_flow(run_, GetParam().u, GetParam().v, poly_p);
  const auto s = sample(1.4142, 0.7071);
  ASSERT_TRUE(s);
  EXPECT_NEAR(s->sr, GetParam().rate, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    Sampling, SampledStrain,
    ::testing::Values(probetest::StrainFlow{"uniform", [](double, double) { return 1.0; },
                                            [](double, double) { return -2.0; }, 0.0},
                      probetest::StrainFlow{"shear", [](double, double y) { return y; },
                                            [](double, double) { return 0.0; }, 0.5},
                      probetest::StrainFlow{"rotation", [](double, double y) { return -y; },
                                            [](double x, double) { return x; }, 0.0},
                      probetest::StrainFlow{"extension", [](double x, double) { return x; },
                                            [](double, double y) { return -y; }, 1.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Sampling, TableRowsAppendInGeneralForm) {
  const auto s = sample(0.25, 1.5);
  ASSERT_TRUE(s);
  sample(0.25, 1.5);
  const auto lines = lines_of_file("sample.dat");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "                        t                        x                        y"
            "                        u                        v                    du/dx"
            "                    du/dy                    dv/dx                    dv/dy"
            "          strain_rate_mag                        p");
  EXPECT_EQ(lines[1], lines[2]);
  EXPECT_EQ(lines[1].size(), 275u);
  EXPECT_EQ(lines[1].substr(0, 75), std::string("   0.0000000000000000    ") +
                                        "  0.25000000000000000    " + "   1.5000000000000000    ");
  EXPECT_EQ(lines[1].substr(75, 25), format_g(s->u, 25, 17));
  EXPECT_EQ(lines[1].substr(250, 25), format_g(s->p, 25, 17));
  EXPECT_EQ(out_.str(), "");  // no console line on success
}

TEST_F(Sampling, AxisymmetricNamesAndParticleColumn) {
  run_.state.axisymmetric = true;
  const auto s = sample(1.0, 1.0, 7);
  run_.state.axisymmetric = false;
  ASSERT_TRUE(s);
  const auto lines = lines_of_file("sample.dat");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(25, 100),
            "                        z                        r"
            "                      u_z                      u_r");
  EXPECT_EQ(lines[0].substr(125, 25), "                d(u_z)/dz");
  EXPECT_EQ(lines[0].substr(275), "              particle_ID");
  EXPECT_EQ(lines[1].substr(275), "                        7");
}

TEST_F(Sampling, PointOutsideTheMeshWritesNothing) {
  EXPECT_FALSE(sample(3.5, 1.0));
  EXPECT_EQ(out_.str(),
            "     ***** Warning: Point outside domain - point data not written to file. *****\n");
  EXPECT_FALSE(std::filesystem::exists("sample.dat"));
}

// With the scalar active, its value and gradient follow the flow group: exact for a
// polynomial of the element degree.
TEST_F(Sampling, ScalarColumnsFollowTheFlowGroup) {
  dorun::Run run;
  probetest::make_initialised_run(run, 2, 1, kN, true);
  ASSERT_FALSE(run.mesh.global_number_s.empty());
  probetest::set_flow(run, poly_u, poly_v, poly_p);
  run.state.scalar_active = true;
  run.flow.s.g[3].emplace(run.mesh.nglobal_s, 0.0);
  probetest::set_field(run, run.flow.s.g3(), run.mesh.global_number_s, poly_v);
  const auto s =
      get_sampled_point(run.state, mesh_ops_of(run), fields_read_of(run), run.input_files, 0,
                        "sample.dat", {1.3, 0.4, 0.0}, std::nullopt, out_);
  ASSERT_TRUE(s) << out_.str();
  EXPECT_NEAR(s->s, poly_v(1.3, 0.4), 1e-11);
  EXPECT_NEAR(s->grad_s[0], poly_v_x(1.3, 0.4), 1e-10);
  EXPECT_NEAR(s->grad_s[1], poly_v_y(1.3, 0.4), 1e-10);
  const auto lines = lines_of_file("sample.dat");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(275),
            "                        s                    ds/dx"
            "                    ds/dy");
  EXPECT_EQ(lines[1].size(), 350u);
  EXPECT_EQ(lines[1].substr(325), format_g(s->grad_s[1], 25, 17));
}

TEST_F(Sampling, UnwritableTableIsReportedAndWritesNothing) {
  EXPECT_FALSE(get_sampled_point(run_.state, mesh_ops_of(run_), fields_read_of(run_),
                                 run_.input_files, 0, "no_such_dir/sample.dat", {1.0, 1.0, 0.0},
                                 std::nullopt, out_));
  EXPECT_NE(out_.str().find("     Error! Cannot open file \"no_such_dir/sample.dat\" for writing"),
            std::string::npos)
      << out_.str();
}

TEST_F(Sampling, CommandAnnouncesTheFileAndSkipsAThirdCoordinateIn2D) {
  const std::string out =
      probetest::session(run_, "sample -x 1.25 0.5 7.0 -f probe.dat\nsample -x 9 9\n");
  EXPECT_NE(out.find("     SAMPLE: Interpolated flow quantities will be written to file "
                     "\"probe.dat\".\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("     SAMPLE: Interpolated flow quantities will be written to file "
                     "\"sample.dat\".\n     ***** Warning: Point outside domain"),
            std::string::npos);
  const auto lines = lines_of_file("probe.dat");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NEAR(std::stod(lines[1].substr(75, 25)), poly_u(1.25, 0.5), 1e-11);
  EXPECT_FALSE(std::filesystem::exists("sample.dat"));
}

}  // namespace
}  // namespace dorun
