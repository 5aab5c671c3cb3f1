// SPDX-License-Identifier: GPL-2.0-or-later
// Console lines printed by concurrent threads, end to end: the boundary systems of an
// SE/Fourier run of 256 planes are assembled and factorised field by field on 8 threads,
// each thread printing its fields' lines (the assembly line, each matrix's statistics and
// the solver's report of each factorisation). Every line must come out whole: the lines of
// a run on 8 threads are, up to their order and the thread numbers, those of a run on one
// thread, where nothing can merge. Lines of two threads once ran together on one line
// ("Field 1 matrices assembled on thread 1.         LU factors have ...") in about one
// run out of ten with few fields, and in most runs with this many.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cases/flow_run.hpp"

namespace dorun {
namespace {

using testing::FlowRun;

// The lines of the factorisation report, thread numbers blanked, in sorted order.
std::vector<std::string> factorisation_lines(const std::string& out) {
  const std::string first = "     Building and factorising global Schur complement matrices...";
  const std::string last = "     Matrix factorisation phase complete.";
  const std::size_t a = out.find(first), b = out.find(last);
  if (a == std::string::npos || b == std::string::npos || b < a) return {};
  std::istringstream in(out.substr(a, b - a));
  static const std::regex thread(" on thread [0-9]+\\.");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(std::regex_replace(line, thread, " on thread #."));
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST(ConsoleLines, ThreadsFactorisingFieldsPrintEveryLineWhole) {
  FlowRun run("bad_input");
  const std::string commands = "fourier -k 256\ninit\nexit\n";
  const std::vector<std::string> serial =
      factorisation_lines(run.run(commands, "OMP_NUM_THREADS=1"));
  ASSERT_EQ(run.status(), 0);
  ASSERT_EQ(std::count_if(serial.begin(), serial.end(),
                          [](const std::string& l) {
                            return l.find("matrices assembled on thread #.") != std::string::npos;
                          }),
            256);
  for (int attempt = 0; attempt < 10; ++attempt) {
    const std::string out = run.run(commands, "OMP_NUM_THREADS=8");
    ASSERT_EQ(run.status(), 0) << out.substr(0, 4000);
    const std::vector<std::string> threaded = factorisation_lines(out);
    const auto [s, t] =
        std::mismatch(serial.begin(), serial.end(), threaded.begin(), threaded.end());
    ASSERT_TRUE(s == serial.end() && t == threaded.end())
        << "run " << attempt << ": " << threaded.size() << " lines, " << serial.size()
        << " on one thread; first that differs:\n"
        << (t != threaded.end() ? *t : "(none)") << "\nexpected:\n"
        << (s != serial.end() ? *s : "(none)");
  }
}

}  // namespace
}  // namespace dorun
