// SPDX-License-Identifier: GPL-2.0-or-later
// The order in the time step at which a perturbation's multiplier converges, as `help lsa`
// states it: the run's order with closed and periodic sides, about one half with an open side,
// whose two conditions the splitting's substeps take one at a time.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>

#include "cases/eigenvalue_table.hpp"
#include "cases/flow_run.hpp"

namespace {

using dorun::testing::FlowRun;

// |mu| over tau = 1 of wavenumber 1 about the frozen channel flow 4 y (1 - y) at dt.
double multiplier(const std::string& name, double dt, const std::string& order = "") {
  FlowRun r(name);
  const int steps = int(std::lround(1.0 / dt));
  r.set_cfg("gvar_dt", "gvar_dt " + std::to_string(dt));
  if (name == "stokes_channel")
    r.set_cfg("gvar_rkv", "gvar_rkv 10\ngvar_init_field '4*y*(1-y)' 0.0");
  const std::string out =
      r.run(order + "pert 1\ninit\nfreeze\nlsa -nev 1 -ncv 8 -tol -11 -Nsteps " +
            std::to_string(steps) + "\n");
  EXPECT_EQ(r.status(), 0) << out;
  const auto ev = dorun::testing::eigenvalue_table(r, "lsa_field01_eigenvalues.dat");
  EXPECT_FALSE(ev.empty()) << out;
  return ev.empty() ? 0.0 : std::abs(ev[0]);
}

// The observed order of the multipliers at dt, dt/2 and dt/4.
double observed_order(const std::string& name, double dt, const std::string& order = "") {
  const double a = multiplier(name, dt, order), b = multiplier(name, dt / 2, order),
               c = multiplier(name, dt / 4, order);
  return std::log2(std::abs(a - b) / std::abs(b - c));
}

// Measured: between walls with periodic ends (tests/cases/stokes_channel), 0.3372402018,
// 0.3372400280, 0.3372400025, 0.3372399991 at dt 0.02 ... 0.0025, order 2.7 and 2.9; with
// the outlet of tests/cases/channel_outlet (Re 10), 0.09985555, 0.10117358, 0.10205196,
// 0.10269052 at dt 0.01 ... 0.00125 (orders 0.58 and 0.46), at second order 0.09934832 ...
// 0.10252148 alike; over two intervals the square of one interval's multiplier to 6e-5.
TEST(OpenSideOrder, MultiplierConvergesAtTheRunsOrderOnlyWithoutAnOpenSide) {
  const double closed = observed_order("stokes_channel", 0.02);
  EXPECT_GT(closed, 2.5);
  for (const char* order : {"", "order -v 2\n"}) {
    const double open = observed_order("channel_outlet", 0.01, order);
    EXPECT_GT(open, 0.3) << order;
    EXPECT_LT(open, 0.9) << order;
  }
}

}  // namespace
