// SPDX-License-Identifier: GPL-2.0-or-later
// The one output rule, end to end on the small sound case of tests/cases/bad_input: every
// writer, whether it replaces its file or appends to it,
//  - leaves an earlier file of its name byte for byte as it was when a write fails (a full
//    disk, stood in for by a limit on the size of the files the run may write, past which
//    every write fails with EFBIG), says so, and leaves no temporary file behind;
//  - keeps the permissions of the file it replaces (a private 0600 file stays private);
//  - refuses a write-protected (0444) file with a line naming it, and leaves it as it is;
// a stability analysis whose mode files cannot be written ends as a failure; every file a
// command has read as data stays protected from the run's outputs; and the messages of the
// small faults name what is wrong.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cases/flow_run.hpp"
#include "openmp_runtime.hpp"

namespace dorun {
namespace {

namespace fs = std::filesystem;
using testing::FlowRun;
using testing::has_line;

const std::string kEarlier = "an earlier output\n";

// Runs the binary in r's directory on console; with a limit, no file the run writes may
// grow past that many bytes (SIGXFSZ ignored, so the write fails as on a full disk). The
// console output goes through a pipe, which the limit does not touch. Returns the status.
int run_limited(FlowRun& r, const std::string& console, long limit, std::string& out) {
  std::ofstream(r.dir() / "console.in") << console;
  const std::string limited = limit > 0 ? "prlimit --fsize=" + std::to_string(limit) + " " : "";
  const std::string cmd = "cd '" + r.dir().string() + "' && (trap '' XFSZ; OMP_NUM_THREADS=1 " +
                          limited + "timeout " + testing::kRunTimeout +
                          " '" DORUN_BINARY
                          "' < console.in; echo $? > status.txt) 2>&1 | cat > console.out";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  out = r.file("console.out");
  return std::stoi("0" + r.file("status.txt"));
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

void write_file(const fs::path& p, const std::string& text, mode_t mode) {
  ::unlink(p.c_str());
  std::ofstream(p) << text;
  ::chmod(p.c_str(), mode);
}

void expect_no_temporaries(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find(".dorun_tmp_"), std::string::npos) << e.path();
}

// A writer: its command ("@" for the name given), the file it writes, and its line when a
// write fails.
struct Writer {
  std::string command;
  std::string target;
  std::string failed;  // "@" for the target
  bool appends = false;
};

std::string with_name(std::string s, const std::string& name) {
  for (std::size_t p; (p = s.find('@')) != std::string::npos;) s.replace(p, 1, name);
  return s;
}

const std::vector<Writer>& writers() {
  static const std::vector<Writer> w = {
      {"save -h -f h.dat", "h_semtex_ascii.dat",
       "     Error! Error writing file @ (File too large). \"SAVE\" routine terminating; an "
       "earlier file of that name is unchanged."},
      {"save -f @", "s.dat",
       "     Error! Error writing file @. \"SAVE\" routine terminating; an earlier file of that "
       "name is unchanged."},
      {"meshpts -f @", "m.dat",
       "     Error! Error writing file @. \"MESHPTS\" routine terminating; an earlier file of "
       "that name is unchanged."},
      {"tecp -f @", "t.plt",
       "     Error! Writing Tecplot file \"@\" failed (File too large): the file was not "
       "written."},
      {"reconstore -n 1 -f @", "r.dat",
       "     #   Error! Error writing file @ (File too large). \"RECONSTORE\" routine "
       "terminating; the earlier file of that name is unchanged."},
      {"flowrate @", "f.dat",
       "     Error! Writing to file \"@\" failed (File too large): flow rates not written.", true},
      {"forces 1 @", "forces.dat",
       "     Error! Writing to file \"@\" failed (File too large): forces not written.", true},
  };
  return w;
}

// Bytes that a file may hold before every output of the case outgrows the limit.
constexpr long kLimit = 400;

TEST(OutputRule, AFailedWriteLeavesTheEarlierFileWholeAndSaysSo) {
  if (!dorun::testing::kGnuOpenMP) GTEST_SKIP() << dorun::testing::kRuntimeNeedsOneKiBFile;
  for (const Writer& w : writers()) {
    FlowRun r("bad_input");
    // An append must fail part-way: the earlier table stops just short of the limit.
    const std::string earlier = w.appends ? std::string(kLimit - 20, '#') + "\n" : kEarlier;
    write_file(r.dir() / w.target, earlier, 0600);
    std::string out;
    const int status =
        run_limited(r, "init\n" + with_name(w.command, w.target) + "\nexit\n", kLimit, out);
    EXPECT_EQ(status, 1) << w.command << out;  // the failed write ends the script
    EXPECT_TRUE(has_line(out, with_name(w.failed, w.target))) << w.command << "\n" << out;
    EXPECT_EQ(r.file(w.target), earlier) << w.command;
    EXPECT_EQ(mode_of(r.dir() / w.target), 0600u) << w.command;
    EXPECT_EQ(r.file("dorun.cfg"), testing::FlowRun("bad_input").file("dorun.cfg"));
    expect_no_temporaries(r.dir());
  }
}

TEST(OutputRule, AReplacedFileKeepsItsPermissionsAndAProtectedOneIsRefused) {
  for (const Writer& w : writers()) {
    FlowRun r("bad_input");
    write_file(r.dir() / w.target, kEarlier, 0600);
    std::string out;
    ASSERT_EQ(run_limited(r, "init\n" + with_name(w.command, w.target) + "\nexit\n", 0, out), 0)
        << out;
    EXPECT_NE(r.file(w.target), kEarlier) << w.command << "\n" << out;
    EXPECT_EQ(mode_of(r.dir() / w.target), 0600u) << w.command;

    write_file(r.dir() / w.target, kEarlier, 0444);
    const int status =
        run_limited(r, "init\n" + with_name(w.command, w.target) + "\nexit\n", 0, out);
    EXPECT_TRUE(
        (has_line(out, "     \"" + w.target + "\" is write-protected: it is left as it is.") &&
         status == 1) ||
        (has_line(out, "  Warning: File \"" + w.target + "\" cannot be replaced.") && status == 0))
        << w.command << " " << status << "\n"
        << out;
    EXPECT_EQ(r.file(w.target), kEarlier) << w.command;
    EXPECT_EQ(mode_of(r.dir() / w.target), 0444u) << w.command;
    expect_no_temporaries(r.dir());
  }
}

TEST(OutputRule, MonitorRowsThatCannotBeWrittenLeaveWholeRows) {
  if (!dorun::testing::kGnuOpenMP) GTEST_SKIP() << dorun::testing::kRuntimeNeedsOneKiBFile;
  FlowRun r("bad_input");
  write_file(r.dir() / "mon.dat", kEarlier, 0600);
  std::string out;
  ASSERT_EQ(run_limited(r, "monitor mon.dat 0.5 0.5\ninit\nstep 10\nexit\n", kLimit, out), 0)
      << out;
  EXPECT_TRUE(has_line(out,
                       "     Warning: writing monitor file \"mon.dat\" failed (File too large); "
                       "no further values are recorded there."))
      << out;
  // The earlier file was replaced by the heading and the rows that fitted, each whole.
  const std::vector<std::string> lines = r.lines("mon.dat");
  ASSERT_GE(lines.size(), 2u) << r.file("mon.dat");
  const std::string text = r.file("mon.dat");
  EXPECT_EQ(text.back(), '\n');
  EXPECT_LE(text.size(), std::size_t(kLimit));
  for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i].size(), lines[1].size());
  EXPECT_EQ(mode_of(r.dir() / "mon.dat"), 0600u);

  // A first row that cannot be written leaves the earlier file as it was.
  FlowRun full("bad_input");
  write_file(full.dir() / "mon.dat", kEarlier, 0600);
  ASSERT_EQ(run_limited(full, "monitor mon.dat 0.5 0.5\ninit\nstep 2\nexit\n", 60, out), 0) << out;
  EXPECT_TRUE(has_line(out,
                       "     Warning: writing monitor file \"mon.dat\" failed (File too large); "
                       "no further values are recorded there."))
      << out;
  EXPECT_EQ(full.file("mon.dat"), kEarlier);
  expect_no_temporaries(full.dir());
}

TEST(OutputRule, AStabilityAnalysisWhoseModeFilesFailEndsAsAFailure) {
  if (!dorun::testing::kGnuOpenMP) GTEST_SKIP() << dorun::testing::kRuntimeNeedsOneKiBFile;
  struct Case {
    std::string command, earlier;  // the analysis, and a file of it that cannot be replaced
  };
  for (const Case& c : {Case{"lsa -nev 1 -ncv 4 -Nsteps 10", "lsa_field01_save_eig0001.dat"},
                        Case{"svd -nev 2 -ncv 8 -tol -10 -Nsteps 10 -times 30 0.5 1.5 -te",
                             "svd_field01_sqr_singular_values.dat"}}) {
    FlowRun r("bad_input");
    write_file(r.dir() / c.earlier, kEarlier, 0600);
    std::string out;
    const int status = run_limited(r, "pert 1\ninit\n" + c.command + "\n", 200, out);
    EXPECT_EQ(status, 1) << out;
    EXPECT_EQ(out.find("all stability modes have been output"), std::string::npos) << out;
    EXPECT_TRUE(has_line(out,
                         "     ***** ERROR! The stability analysis ended with files of the modes "
                         "of perturbation field 1 not written (see the messages above) *****"))
        << out;
    EXPECT_EQ(r.file(c.earlier), kEarlier) << c.command;
    EXPECT_EQ(mode_of(r.dir() / c.earlier), 0600u) << c.command;
    expect_no_temporaries(r.dir());
  }
}

// The data files that commands read: a sound text, one with a value that is no number,
// and the line of that value.
struct DataFile {
  std::string file, reads, sound, bad, bad_line, kind;
};
const DataFile kDataFiles[] = {
    {"track_pts", "track inject", "1\n0.5 0.5\n", "2\n0.5 0.5\n0.5 abc\n", "3",
     "the particle injection file"},
    {"womersley_pgrad_coeffs.dat", "womersley", "1\n1.0 0.0\n", "1\n1.0 abc\n", "2",
     "the Womersley coefficient file"},
};

TEST(OutputRule, DataFilesACommandHasReadStayProtected) {
  for (const DataFile& c : kDataFiles) {
    FlowRun r("bad_input");
    write_file(r.dir() / c.file, c.sound, 0644);
    std::string out;
    // The refusal says what the file is.
    const std::string refused =
        "     Error: \"" + c.file + "\" is one of the run's input files (" + c.kind + "). ";
    // Each refusal ends its script, so each writer is tried in a run of its own.
    const struct {
      std::string command, refusal;
    } writes[] = {{"save -f ", "\"SAVE\" routine terminating."},
                  {"flowrate ", "Flow rates not written."},
                  {"meshpts -f ", "\"MESHPTS\" routine terminating."}};
    for (const auto& w : writes) {
      EXPECT_EQ(run_limited(r, "init\n" + c.reads + "\n" + w.command + c.file + "\nexit\n", 0, out),
                1)
          << out;
      EXPECT_TRUE(has_line(out, refused + w.refusal)) << out;
    }
    EXPECT_EQ(r.file(c.file), c.sound) << c.file;
  }
}

TEST(OutputRule, ValueErrorsInDataFilesNameTheFile) {
  for (const DataFile& c : kDataFiles) {
    FlowRun r("bad_input");
    write_file(r.dir() / c.file, c.bad, 0644);
    std::string out;
    EXPECT_EQ(run_limited(r, "init\n" + c.reads + "\nexit\n", 0, out), 1) << out;
    EXPECT_TRUE(has_line(out, "         Input line " + c.bad_line + " in file " + c.file)) << out;
    EXPECT_EQ(r.file(c.file), c.bad);
  }
}

TEST(OutputRule, ASnapshotLoadOfARestartFileSaysWhatTheFileIs) {
  FlowRun r("bad_input");
  std::string out;
  ASSERT_EQ(run_limited(r, "init\nsave -f r.dat\nreconload -f r.dat\nexit\n", 0, out), 1) << out;
  EXPECT_TRUE(has_line(out,
                       "     #   Error! \"r.dat\" is a restart file written by \"SAVE\", not a "
                       "snapshot file written by \"RECONSTORE\"."))
      << out;
  EXPECT_EQ(out.find("Mismatch between number of nodes"), std::string::npos) << out;
}

TEST(OutputRule, AMeshFileThatIsNoRegularFileIsNamedForWhatItIs) {
  struct Case {
    std::string name, what;
  };
  for (const Case& c :
       {Case{"pipe", "is a FIFO, not a regular file that can be read as a mesh"},
        Case{"/dev/null", "is a device, not a regular file that can be read as a mesh"},
        Case{"sub", "is a directory, not a mesh file"}}) {
    FlowRun r("bad_input");
    ASSERT_EQ(::mkfifo((r.dir() / "pipe").c_str(), 0644), 0);
    fs::create_directory(r.dir() / "sub");
    r.set_cfg("mesh_file", "mesh_file " + c.name);
    std::string out;
    EXPECT_EQ(run_limited(r, "exit\n", 0, out), 1) << out;
    EXPECT_TRUE(
        has_line(out, "     ***** ERROR! Mesh file \"" + c.name + "\" " + c.what + " *****"))
        << out;
  }
}

TEST(OutputRule, ASaveToAFifoWithNoReaderSaysItWaits) {
  FlowRun r("bad_input");
  const fs::path fifo = r.dir() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::atomic<bool> done{false};
  std::string out;
  int status = -1;
  std::thread t([&] {
    status = run_limited(r, "init\nsave -f pipe\nexit\n", 0, out);
    done = true;
  });
  const std::string waits =
      "     \"pipe\" is a FIFO that no program reads yet: waiting for a reader.";
  // The run announces the wait before any reader comes.
  const auto start = std::chrono::steady_clock::now();
  while (r.file("console.out").find(waits) == std::string::npos && !done &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const bool announced = r.file("console.out").find(waits) != std::string::npos;
  // Then a reader takes the whole restart file.
  std::string bytes;
  const int fd = ::open(fifo.c_str(), O_RDONLY);
  char buf[65536];
  for (ssize_t n; fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0;) bytes.append(buf, n);
  if (fd >= 0) ::close(fd);
  t.join();
  EXPECT_TRUE(announced) << out;
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(bytes.substr(0, 7), "#!DORUN");
}

}  // namespace
}  // namespace dorun
