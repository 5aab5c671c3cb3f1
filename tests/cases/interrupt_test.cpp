// Ctrl-C during a long `step`, end to end on the lid-driven cavity. At a terminal the
// interrupt ends the command at the next step boundary: the flow stays as it stands (the
// time reached is said, a save holds it and the next step goes on from it) and the prompt
// comes back; a second interrupt within a second ends the program as the signal does.
// From a pipe the interrupt ends the run after the step under way, with status 130.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "cases/flow_run.hpp"

namespace {

namespace fs = std::filesystem;
using dorun::testing::FlowRun;
using dorun::testing::has_line;
using Clock = std::chrono::steady_clock;

// The binary in dir with its standard input on a terminal (at_terminal) or a pipe, and its
// output collected from a terminal or a pipe likewise; typed to and read step by step.
class Driven {
 public:
  Driven(const fs::path& dir, bool at_terminal) {
    int in_w = -1;
    if (at_terminal) {
      int slave = -1;
      termios mode{};
      if (openpty(&fd_, &slave, nullptr, nullptr, nullptr) != 0) return;
      if (tcgetattr(slave, &mode) == 0) {
        mode.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(slave, TCSANOW, &mode);
      }
      pid_ = fork();
      if (pid_ == 0) {
        ::close(fd_);
        if (login_tty(slave) != 0) _exit(127);
        exec_in(dir);
      }
      ::close(slave);
      in_ = fd_;
    } else {
      int to_child[2], from_child[2];
      if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
      pid_ = fork();
      if (pid_ == 0) {
        dup2(to_child[0], 0);
        dup2(from_child[1], 1);
        dup2(from_child[1], 2);
        for (int f : {to_child[0], to_child[1], from_child[0], from_child[1]}) ::close(f);
        exec_in(dir);
      }
      ::close(to_child[0]);
      ::close(from_child[1]);
      in_w = to_child[1];
      fd_ = from_child[0];
      in_ = in_w;
    }
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  ~Driven() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (in_ >= 0 && in_ != fd_) ::close(in_);
    if (fd_ >= 0) ::close(fd_);
  }

  void type(const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
      if (n > 0) done += std::size_t(n);
    }
  }
  // Reads until what has been read holds `what` after position `from`, or the time is up.
  bool wait_for(const std::string& what, std::size_t from = 0, int seconds = 60) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (out_.find(what, from) == std::string::npos) {
      if (Clock::now() > end || !read_some(200)) return false;
    }
    return true;
  }
  void interrupt() { kill(pid_, SIGINT); }
  // Reads to the end of the program; its exit status, or 128 + n when signal n ended it.
  int finish(int seconds = 60) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end && read_some(200)) {
    }
    int ws = 0;
    while (waitpid(pid_, &ws, WNOHANG) == 0) {
      if (Clock::now() > end) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &ws, 0);
        return status_ = 124;
      }
      usleep(10000);
    }
    return status_ = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  }
  bool exited_normally() const { return status_ >= 0 && status_ != 124; }
  const std::string& out() const { return out_; }

 private:
  [[noreturn]] static void exec_in(const fs::path& dir) {
    if (chdir(dir.c_str()) == 0 && setenv("OMP_NUM_THREADS", "2", 1) == 0)
      execl(DORUN_BINARY, DORUN_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  // False at the end of the output.
  bool read_some(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return true;
    char buf[65536];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
      for (ssize_t i = 0; i < n; ++i)
        if (buf[i] != '\r') out_ += buf[i];
      return true;
    }
    return n < 0 && errno == EAGAIN;
  }

  pid_t pid_ = -1;
  int fd_ = -1, in_ = -1;
  int status_ = -1;
  std::string out_;
};

// The time the interrupted command kept, from its line.
double kept_time(const std::string& out, long& steps) {
  const std::regex line(
      R"(     Interrupted: (\d+) of 200000 steps taken; the flow is kept at t = ([0-9.]+)\.)");
  std::smatch m;
  if (!std::regex_search(out, m, line)) return -1.0;
  steps = std::stol(m[1]);
  return std::stod(m[2]);
}

TEST(Interrupt, CtrlCDuringAStepAtATerminalKeepsTheFlowAndThePrompt) {
  FlowRun r("cavity");
  Driven d(r.dir(), true);
  d.type("init\nstep 200000\n");
  ASSERT_TRUE(d.wait_for(": t = ")) << d.out();  // stepping has begun (a status line)
  const std::size_t at = d.out().size();
  d.type("\x03");  // the terminal's interrupt character
  ASSERT_TRUE(d.wait_for("Enter command: > ", at)) << d.out();
  d.type("save -f kept.dat\nstep 1\nexit\n");
  EXPECT_EQ(d.finish(), 0) << d.out();
  long steps = 0;
  const double t = kept_time(d.out(), steps);
  ASSERT_GT(t, 0.0) << d.out();
  EXPECT_GT(steps, 0);
  EXPECT_LT(steps, 200000);
  EXPECT_NEAR(t, steps * 0.01, 1e-9);
  // The next step goes on from the flow kept, and the save holds it.
  char next[64];
  std::snprintf(next, sizeof next, "+  1: t = %.10f - max change (vel): ", t + 0.01);
  EXPECT_NE(d.out().find(next), std::string::npos) << next << "\n" << d.out();
  EXPECT_TRUE(fs::exists(r.dir() / "kept.dat")) << d.out();
}

TEST(Interrupt, ASecondCtrlCWithinASecondEndsTheProgram) {
  FlowRun r("cavity");
  Driven d(r.dir(), true);
  d.type("init\nstep 200000\n");
  ASSERT_TRUE(d.wait_for(": t = ")) << d.out();
  d.type("\x03");
  usleep(100000);
  d.type("\x03");
  EXPECT_EQ(d.finish(), 128 + SIGINT) << d.out();
}

TEST(Interrupt, AnInterruptEndsAPipedRunWithStatus130AfterTheStepUnderWay) {
  FlowRun r("cavity");
  Driven d(r.dir(), false);
  d.type("init\nstep 200000\nstep 1\nsave -f after.dat\n");
  ASSERT_TRUE(d.wait_for(": t = ")) << d.out();
  d.interrupt();
  EXPECT_EQ(d.finish(), 130) << d.out();
  long steps = 0;
  EXPECT_GT(kept_time(d.out(), steps), 0.0) << d.out();
  EXPECT_TRUE(has_line(d.out(), "     Interrupted: the run ends here.")) << d.out();
  EXPECT_EQ(d.out().find("+  1: t = "), std::string::npos) << d.out();
  EXPECT_FALSE(fs::exists(r.dir() / "after.dat"));
}

// An analysis interrupted at a terminal stops after the Arnoldi call that follows the
// integration under way, before the next one: its restart file holds the iteration, the
// prompt comes back, and a later lsa resumes the iteration from that file.
TEST(Interrupt, AnInterruptedLsaKeepsItsRestartFileAndResumesFromIt) {
  FlowRun r("cavity");
  const std::string lsa = "lsa -nev 4 -ncv 12 -Nsteps 5000 -tol -12\n";
  const std::string stopped =
      "     Interrupted: the analysis stops after its Arnoldi call, before the next integration";
  {
    Driven d(r.dir(), true);
    d.type("pert 1\ninit\n" + lsa);
    ASSERT_TRUE(d.wait_for("Iteration 2 ")) << d.out();
    d.interrupt();
    ASSERT_TRUE(d.wait_for(stopped)) << d.out();
    ASSERT_TRUE(d.wait_for("Enter command: > ", d.out().find(stopped))) << d.out();
    d.type("exit\n");
    EXPECT_EQ(d.finish(), 0) << d.out();
  }
  EXPECT_TRUE(fs::exists(r.dir() / "lsa_field01_arnoldi_restart.dat"));
  EXPECT_FALSE(fs::exists(r.dir() / "lsa_field01_eigenvalues.dat"));
  Driven again(r.dir(), true);
  again.type("pert 1\ninit\n" + lsa);
  EXPECT_TRUE(
      again.wait_for("Resuming the Arnoldi iteration from file "
                     "\"lsa_field01_arnoldi_restart.dat\""))
      << again.out();
  again.interrupt();
  EXPECT_TRUE(again.wait_for(stopped)) << again.out();
  again.type("exit\n");
  EXPECT_EQ(again.finish(), 0) << again.out();
}

}  // namespace
