// SPDX-License-Identifier: GPL-2.0-or-later
// End-to-end: the dorun binary driven through stdin as a user would pipe a script into
// it; its console text is compared from the command hint box on (what start-up prints
// before that belongs to the configuration reader), and its exit status checked.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

const fs::path kCase = fs::path(DORUN_SOURCE_DIR) / "tests" / "cases" / "interpreter";

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A scratch copy of the case directory in which the binary runs.
class Session {
 public:
  Session() {
    std::string tmpl = (fs::temp_directory_path() / "dorun_session_XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
    for (const auto& e : fs::directory_iterator(kCase))
      fs::copy(e.path(), dir_ / e.path().filename());
  }
  ~Session() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Runs the binary on `console`; returns its exit status and fills out_.
  int run(const std::string& console) {
    std::ofstream(dir_ / "stdin.txt") << console;
    const std::string cmd = "cd '" + dir_.string() + "' && OMP_NUM_THREADS=2 timeout 60 '" +
                            DORUN_BINARY + "' < stdin.txt > stdout.txt 2>&1";
    const int rc = std::system(cmd.c_str());
    out_ = slurp(dir_ / "stdout.txt");
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  // The console text from the hint box on.
  std::string from_hint_box() const {
    const auto p = out_.find("     .-----");
    return p == std::string::npos ? "<no hint box>\n" + out_ : out_.substr(p);
  }
  const std::string& out() const { return out_; }

 private:
  fs::path dir_;
  std::string out_;
};

TEST(InterpreterSession, ScriptedSessionMatchesExpectedText) {
  Session s;
  // The script's refusals start with a macro command without a file name, which ends a
  // piped run.
  EXPECT_EQ(s.run(slurp(kCase / "console.txt")), 1);
  EXPECT_EQ(s.from_hint_box(), slurp(kCase / "expected.txt"));
  EXPECT_NE(s.out().find("Spectral-element incompressible flow solver, built "), std::string::npos);
}

TEST(InterpreterSession, BadNumberStopsWithStatusOne) {
  Session s;
  EXPECT_EQ(s.run("\nloop 1e\nhelp\nendl\n"), 1);
  EXPECT_NE(s.from_hint_box().find("   Enter command: > \n"
                                   "   ***** Error reading integer *****\n"
                                   "         Input line 2\n"
                                   "             loop 1e    \n"
                                   "                  ^\n\n"),
            std::string::npos)
      << s.out();
  EXPECT_EQ(s.out().find("HELP UTILITY"), std::string::npos);
}

TEST(InterpreterSession, SyntaxErrorStopsWithStatusOne) {
  Session s;
  EXPECT_EQ(s.run("help 'step\n"), 1);
  EXPECT_NE(s.out().find("   ***** Closing quote missing *****\n"), std::string::npos) << s.out();
}

TEST(InterpreterSession, EndOfInputAndExitGiveStatusZero) {
  Session a;
  EXPECT_EQ(a.run(""), 0);
  EXPECT_EQ(a.from_hint_box().substr(a.from_hint_box().find("   Enter")), "   Enter command: > \n");
  Session b;
  EXPECT_EQ(b.run("exit\nhelp\n"), 0);
  EXPECT_EQ(b.out().find("HELP UTILITY"), std::string::npos);
}

}  // namespace
