// SPDX-License-Identifier: GPL-2.0-or-later
// What an output may put itself in place of, end to end. Every writer that replaces a file
// runs on the small sound case of tests/cases/bad_input against one kind of target:
//  - a FIFO (read by the test while the run writes) and a character device are written in
//    place and stay what they are; a reader that closes its FIFO early costs that one file;
//  - a symbolic link is followed: the file it names gets the new contents, the link stays;
//  - a directory is refused with a line naming it, and keeps what it holds;
//  - a file the run has read as input (configuration, its include files, macro files and
//    theirs) is refused for the whole run, after it has been read as well as while.
// Each writer also writes a regular file in the same run, which is what every in-place
// target must have received byte for byte. Inputs and earlier outputs keep their contents.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "case_name.hpp"
#include "cases/flow_run.hpp"
#include "cases/terminal_session.hpp"

namespace dorun {
namespace {

namespace fs = std::filesystem;
using testing::FlowRun;
using testing::has_line;

// The writers that replace a file, each with the line it prints when it cannot open one.
struct Writer {
  std::string label;    // part of every file name the writer gets
  std::string command;  // the command, "@" standing for the file name
  std::string failed;   // its line when the file cannot be opened, "@" for the name
};

const std::vector<Writer>& writers() {
  static const std::vector<Writer> w = {
      {"save", "save -f @", "     Error! Error opening file @. \"SAVE\" routine terminating."},
      {"field", "save -o -f @", "     Error! Error opening file @. \"SAVE\" routine terminating."},
      {"tecp", "tecp -f @", "  Warning: File \"@\" cannot be replaced."},
      {"meshpts", "meshpts -f @",
       "     Error! Error writing file @. \"MESHPTS\" routine terminating; an earlier file of that "
       "name is unchanged."},
      {"saveold", "track saveold @",
       "     Error! Writing file \"@\" failed: particle data not written; an earlier file of that "
       "name is unchanged."},
      {"ptcls", "track save -f @",
       "     Error! Error opening file @. \"TRACK SAVE\" routine terminating."},
      {"ptcltec", "track tecp -f @", "  Warning: File \"@\" cannot be replaced."},
      {"recon", "reconstore -n 1 -f @",
       "     #   Error! Error opening file @. \"RECONSTORE\" routine terminating."},
  };
  return w;
}

std::string with_name(std::string text, const std::string& name) {
  for (std::size_t p; (p = text.find('@')) != std::string::npos;) text.replace(p, 1, name);
  return text;
}

// Commands in which every writer writes the reference file "ref_<label>" and then the
// target target(label).
std::string console(const std::function<std::string(const std::string&)>& target) {
  std::string c = "init\ntrack seed 0.5\n";
  for (const Writer& w : writers())
    c += with_name(w.command, "ref_" + w.label) + "\n" + with_name(w.command, target(w.label)) +
         "\n";
  return c;
}

// The contents of the run's inputs and of an earlier output, to compare after the run.
std::map<std::string, std::string> kept_files(const FlowRun& r) {
  std::map<std::string, std::string> m;
  for (const char* name : {"dorun.cfg", "channel.msh", "earlier.dat"}) m[name] = r.file(name);
  return m;
}

// The commands typed at a terminal in the run's directory, where each refused writer brings
// the prompt back and the next one runs (from a pipe the first refusal ends the run).
dorun::test::TerminalRun typed(const FlowRun& r, const std::string& commands) {
  return dorun::test::run_on_terminal(r.dir(), commands, 120);
}

// No temporary file of a writer is left anywhere in the run's directory.
void expect_no_temporaries(const fs::path& dir) {
  for (const auto& e : fs::recursive_directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find(".dorun_tmp_"), std::string::npos) << e.path();
}

class OutputTargets : public ::testing::Test {
 protected:
  OutputTargets() : run_("bad_input") {
    std::ofstream(dir() / "earlier.dat") << "an earlier output\n";
  }
  const fs::path& dir() const { return run_.dir(); }
  void check_kept(const std::map<std::string, std::string>& before) {
    for (const auto& [name, text] : before) EXPECT_EQ(run_.file(name), text) << name;
    expect_no_temporaries(dir());
  }
  FlowRun run_;
};

// Reads FIFOs while a run writes them: each is opened at once without waiting for a
// writer, and its bytes are collected until the run has ended. A FIFO marked early is
// closed as soon as a writer has opened it: a reader that goes away.
class FifoReaders {
 public:
  ~FifoReaders() {
    for (Fifo& f : fifos_)
      if (f.fd >= 0) ::close(f.fd);
  }
  bool add(const fs::path& p, bool early = false) {
    if (::mkfifo(p.c_str(), 0644) != 0) return false;
    fifos_.push_back({p, ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC), early, {}});
    return fifos_.back().fd >= 0;
  }
  // Runs the run on another thread and reads until it has ended.
  void read_while(const std::function<void()>& run) {
    std::atomic<bool> done{false};
    std::thread t([&] {
      run();
      done = true;
    });
    while (!done.load())
      if (!pump()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    t.join();
    pump();
  }
  const std::string& bytes(const fs::path& p) const {
    for (const Fifo& f : fifos_)
      if (f.path == p) return f.bytes;
    static const std::string none;
    return none;
  }

 private:
  struct Fifo {
    fs::path path;
    int fd;
    bool early;
    std::string bytes;
  };
  // Reads what every FIFO holds; true when anything came.
  bool pump() {
    bool any = false;
    char buf[65536];
    for (Fifo& f : fifos_) {
      while (f.fd >= 0) {
        const ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n > 0) f.bytes.append(buf, std::size_t(n));
        any = any || n > 0;
        // Data, or nothing yet with a writer there (EAGAIN): a writer has opened it.
        if (f.early && (n > 0 || (n < 0 && errno == EAGAIN))) {
          ::close(f.fd);
          f.fd = -1;
        }
        if (n <= 0) break;
      }
    }
    return any;
  }
  std::vector<Fifo> fifos_;
};

bool still_fifo(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

TEST_F(OutputTargets, FifoIsWrittenInPlaceAndStaysAFifo) {
  FifoReaders readers;
  for (const Writer& w : writers()) ASSERT_TRUE(readers.add(dir() / ("fifo_" + w.label)));
  // A Tecplot file of 100 points per side (far more than a pipe holds) to a reader that
  // closes its end at once: the write fails, and the failure ends the run.
  ASSERT_TRUE(readers.add(dir() / "gone.plt", true));
  const auto before = kept_files(run_);
  std::string out;
  readers.read_while([&] {
    out = run_.run(console([](const std::string& l) { return "fifo_" + l; }) +
                       "tecp -n 100 -f gone.plt\nmeshpts -f after.dat\nexit\n",
                   "OMP_NUM_THREADS=2");
  });
  EXPECT_EQ(run_.status(), 1) << out;
  for (const Writer& w : writers()) {
    const fs::path fifo = dir() / ("fifo_" + w.label);
    EXPECT_TRUE(still_fifo(fifo)) << w.label << " replaced its FIFO";
    const std::string ref = run_.file("ref_" + w.label);
    EXPECT_FALSE(ref.empty()) << w.label;
    EXPECT_EQ(readers.bytes(fifo) == ref, true)
        << w.label << ": " << readers.bytes(fifo).size() << " bytes through the FIFO, "
        << ref.size() << " in the regular file";
  }
  EXPECT_TRUE(still_fifo(dir() / "gone.plt"));
  EXPECT_TRUE(has_line(out,
                       "     Error! Writing Tecplot file \"gone.plt\" failed (Broken pipe): the "
                       "file was not written."))
      << out;
  EXPECT_FALSE(fs::exists(dir() / "after.dat")) << out;
  check_kept(before);
}

TEST_F(OutputTargets, LinkIsFollowedToItsFileAndStaysALink) {
  fs::create_directory(dir() / "sub");
  for (const Writer& w : writers()) {
    std::ofstream(dir() / "sub" / ("file_" + w.label)) << "an earlier file\n";
    fs::create_symlink("sub/file_" + w.label, dir() / ("link_" + w.label));
  }
  // A link to a file not there yet: the file is made where the link points.
  fs::create_symlink("sub/new_file", dir() / "link_new");
  const auto before = kept_files(run_);
  const std::string out = run_.run(console([](const std::string& l) { return "link_" + l; }) +
                                   "save -f link_new\nexit\n");
  EXPECT_EQ(run_.status(), 0) << out;
  for (const Writer& w : writers()) {
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink(dir() / ("link_" + w.label), ec), "sub/file_" + w.label)
        << w.label << " is no longer the link it was";
    EXPECT_EQ(run_.file("sub/file_" + w.label) == run_.file("ref_" + w.label), true) << w.label;
  }
  EXPECT_TRUE(fs::is_symlink(dir() / "link_new"));
  EXPECT_EQ(run_.file("sub/new_file") == run_.file("ref_save"), true);
  check_kept(before);
}

TEST_F(OutputTargets, DirectoryIsRefusedByNameAndKeepsItsFiles) {
  for (const Writer& w : writers()) {
    fs::create_directory(dir() / ("dir_" + w.label));
    std::ofstream(dir() / ("dir_" + w.label) / "inside.dat") << "a file in the directory\n";
  }
  fs::create_symlink("dir_save", dir() / "dirlink");
  const auto before = kept_files(run_);
  const dorun::test::TerminalRun t = typed(
      run_, console([](const std::string& l) { return "dir_" + l; }) + "save -f dirlink\nexit\n");
  const std::string& out = t.out;
  EXPECT_EQ(t.status, 0) << out;
  for (const Writer& w : writers()) {
    const std::string name = "dir_" + w.label;
    EXPECT_TRUE(fs::is_directory(dir() / name)) << name;
    EXPECT_EQ(run_.file(name + "/inside.dat"), "a file in the directory\n") << name;
    EXPECT_TRUE(has_line(out, with_name(w.failed, name))) << name << "\n" << out;
    // The Tecplot writers' replace test names the directory in its warning, then writes
    // beside it.
    if (w.failed.find("Warning") != std::string::npos)
      EXPECT_EQ(run_.file("ioerr_" + name) == run_.file("ref_" + w.label), true) << name;
    else
      EXPECT_TRUE(has_line(out, "     \"" + name +
                                    "\" is a directory: no output file takes its "
                                    "place."))
          << name << "\n"
          << out;
  }
  EXPECT_TRUE(fs::is_symlink(dir() / "dirlink"));
  EXPECT_TRUE(has_line(out, "     \"dirlink\" is a directory: no output file takes its place."))
      << out;
  check_kept(before);
}

// A character device made in the test's own directory, when the test may make one (as
// root, on a file system that allows devices): /dev/null's and /dev/full's numbers.
bool make_device(const fs::path& p, unsigned minor) {
  if (::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, minor)) != 0) return false;
  const int fd = ::open(p.c_str(), O_WRONLY);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

TEST_F(OutputTargets, CharacterDeviceIsWrittenInPlaceAndStaysADevice) {
  if (!make_device(dir() / "null", 3) || !make_device(dir() / "full", 7))
    GTEST_SKIP() << "no character device can be made and opened in " << dir()
                 << " (the test needs root and a file system that allows devices)";
  const auto before = kept_files(run_);
  const std::string out =
      run_.run(console([](const std::string&) { return "null"; }) + "save -f full\nexit\n");
  EXPECT_EQ(run_.status(), 1) << out;  // the failed write, the last command, ends the run
  for (const auto& [name, minor] : {std::pair{"null", 3u}, std::pair{"full", 7u}}) {
    struct stat st {};
    ASSERT_EQ(::lstat((dir() / name).c_str(), &st), 0) << name;
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << name << " is no longer a device";
    EXPECT_EQ(st.st_rdev, makedev(1, minor)) << name;
  }
  // Every write to the sink succeeds; the full device takes none of its bytes.
  EXPECT_EQ(out.find("Error"), out.find("Error! Error writing file full.")) << out;
  EXPECT_TRUE(has_line(out,
                       "     Error! Error writing file full. \"SAVE\" routine terminating; an "
                       "earlier file of that name is unchanged."))
      << out;
  check_kept(before);
}

// ---- Inputs stay protected for the whole run -------------------------------------------

struct ProtectedInput {
  std::string name;
  std::map<std::string, std::string> files;  // written into the run directory
  std::string before;                        // commands run before the writers (read the input)
  std::string input;                         // the file the writers are pointed at
};

void PrintTo(const ProtectedInput& c, std::ostream* os) {
  *os << c.name;
}

// The sound case's walls, moved out of its configuration into an include file.
const std::string kWalls = "btag 1 vel 1\nbtag 2 vel 1\nbtag 3 vel 1\nbtag 4 vel 1\n";
const std::string kIncludingCfg =
    "mesh_file channel.msh\ngvar_n 3\ngvar_rkv 10\ngvar_dt 0.01\n"
    "#INCLUDE walls.inc\n";

class InputsStayProtected : public ::testing::TestWithParam<ProtectedInput> {};

TEST_P(InputsStayProtected, NoWriterReplacesAFileTheRunHasRead) {
  const ProtectedInput& c = GetParam();
  FlowRun r("bad_input");
  for (const auto& [name, text] : c.files) std::ofstream(r.dir() / name) << text;
  std::map<std::string, std::string> before;
  for (const auto& e : fs::directory_iterator(r.dir()))
    before[e.path().filename()] = r.file(e.path().filename());
  std::string cmds = c.before + "track seed 0.5\n";
  for (const Writer& w : writers()) cmds += with_name(w.command, c.input) + "\n";
  const dorun::test::TerminalRun t = typed(r, cmds + "exit\n");
  const std::string& out = t.out;
  EXPECT_EQ(t.status, 0) << out;
  const std::string refusal = "     Error: \"" + c.input +
                              "\" is one of the run's input files (configuration, mesh or macro "
                              "file). ";
  for (const char* consequence :
       {"\"SAVE\" routine terminating.", "No Tecplot file written.",
        "\"MESHPTS\" routine terminating.", "Particle data not written.",
        "\"TRACK SAVE\" routine terminating.", "\"RECONSTORE\" routine terminating."})
    EXPECT_TRUE(has_line(out, refusal + consequence)) << consequence << "\n" << out;
  for (const auto& [name, text] : before) EXPECT_EQ(r.file(name), text) << name;
  // The case starts as it did.
  const std::string again = r.run("init\nexit\n");
  EXPECT_EQ(r.status(), 0) << again;
  EXPECT_TRUE(has_line(again, "     Matrix factorisation phase complete.")) << again;
}

INSTANTIATE_TEST_SUITE_P(
    Table, InputsStayProtected,
    ::testing::Values(
        ProtectedInput{"IncludeFileOfTheConfiguration",
                       {{"dorun.cfg", kIncludingCfg}, {"walls.inc", kWalls}},
                       "init\n",
                       "walls.inc"},
        ProtectedInput{
            "MacroFileOnceItHasEnded", {{"start.mac", "init\n"}}, "macro start.mac\n", "start.mac"},
        ProtectedInput{"IncludeFileOfAMacroOnceItHasEnded",
                       {{"start.mac", "#INCLUDE steps.inc\n"}, {"steps.inc", "init\nstep 1\n"}},
                       "macro start.mac\n",
                       "steps.inc"},
        ProtectedInput{"IncludeFileReadOnlyForItsDirectives",
                       {{"start.mac", "#INCLUDE notes.inc\ninit\n"}, {"notes.inc", "# notes\n"}},
                       "macro start.mac\n",
                       "notes.inc"}),
    CaseName{});

}  // namespace
}  // namespace dorun
