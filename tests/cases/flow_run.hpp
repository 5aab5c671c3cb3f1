// SPDX-License-Identifier: GPL-2.0-or-later
// A scratch copy of a case directory in which the dorun binary runs with given console
// input, and readers of what the run leaves there.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cases/terminal_session.hpp"

namespace dorun::testing {

namespace fs = std::filesystem;

inline const fs::path kCases = fs::path(DORUN_SOURCE_DIR) / "tests" / "cases";

// Seconds a run of the binary may take before it counts as hung: a sanitizer build runs
// several times slower, and the longest cases (the worked examples) take seconds in a
// plain build.
#ifdef __SANITIZE_ADDRESS__
inline constexpr const char* kRunTimeout = "600";
#else
inline constexpr const char* kRunTimeout = "120";
#endif
inline const fs::path kExamples = fs::path(DORUN_SOURCE_DIR) / "examples";

class FlowRun {
 public:
  /// A copy of the case `name` of tests/cases (or of another folder `root`).
  explicit FlowRun(const std::string& name) : FlowRun(kCases, name) {}
  FlowRun(const fs::path& root, const std::string& name) {
    std::string tmpl = (fs::temp_directory_path() / "dorun_flow_XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
    for (const auto& e : fs::directory_iterator(root / name))
      fs::copy(e.path(), dir_ / e.path().filename());
  }
  ~FlowRun() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  FlowRun(const FlowRun&) = delete;
  FlowRun& operator=(const FlowRun&) = delete;

  const fs::path& dir() const { return dir_; }
  // Replaces the line of the configuration that starts with key.
  void set_cfg(const std::string& key, const std::string& line) {
    std::ifstream in(dir_ / "dorun.cfg");
    std::string all, l;
    while (std::getline(in, l)) all += (l.rfind(key + " ", 0) == 0 ? line : l) + "\n";
    std::ofstream(dir_ / "dorun.cfg") << all;
  }
  // Copies a file into the run's directory.
  void add_file(const fs::path& from) {
    fs::copy(from, dir_ / from.filename(), fs::copy_options::overwrite_existing);
  }
  // Runs the binary on `console` with the environment settings `env`.
  std::string run(const std::string& console, const std::string& env = "OMP_NUM_THREADS=1") {
    std::ofstream(dir_ / "console.in") << console;
    const std::string cmd = "cd '" + dir_.string() + "' && " + env + " timeout " + timeout_ +
                            " '" DORUN_BINARY "' < console.in > console.out 2>&1";
    status_ = std::system(cmd.c_str());
    return file("console.out");
  }
  // Types `console` into the binary at a terminal, with `threads` threads: a refused command
  // brings the prompt back and the next line runs, where from a file the first failed
  // command ends the run. The typing ends with `exit` (a terminal sends no end of input).
  // status() is then the run's exit status.
  // With address_space > 0, under that address-space limit (bytes).
  std::string typed(const std::string& console, int threads = 1, double address_space = 0.0) {
    const dorun::test::TerminalRun t = dorun::test::run_on_terminal(
        dir_, console + "exit\n", std::stoi(timeout_), threads, false, address_space);
    status_ = (t.status & 0xff) << 8;  // as std::system gives an exit status
    return t.out;
  }
  // Seconds a run may take before it counts as hung, for runs longer than the suite's.
  void set_timeout(const std::string& seconds) { timeout_ = seconds; }
  int status() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }
  // The whole of a file of the run.
  std::string file(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The non-blank lines of a file.
  std::vector<std::string> lines(const std::string& file) const {
    std::ifstream in(dir_ / file);
    std::vector<std::string> v;
    for (std::string line; std::getline(in, line);)
      if (line.find_first_not_of(' ') != std::string::npos) v.push_back(line);
    return v;
  }
  // The numbers of every non-blank line after the first (a table's heading), row by row.
  std::vector<std::vector<double>> rows(const std::string& file) const {
    const std::vector<std::string> all = lines(file);
    std::vector<std::vector<double>> out;
    for (std::size_t i = 1; i < all.size(); ++i) {
      std::istringstream row(all[i]);
      std::vector<double> v;
      for (std::string item; row >> item;) v.push_back(std::strtod(item.c_str(), nullptr));
      out.push_back(v);
    }
    return out;
  }
  // The values of the last row of a monitor file (t, u, v, p). Read number after number:
  // a negative value with a three-digit exponent fills its column and meets the one before.
  std::vector<double> last_row(const std::string& file) const {
    const std::vector<std::string> all = lines(file);
    const std::string row = all.empty() ? "" : all.back();
    std::vector<double> v;
    const char* at = row.c_str();
    for (char* end = nullptr;; at = end) {
      const double x = std::strtod(at, &end);
      if (end == at) break;
      v.push_back(x);
    }
    return v;
  }

 private:
  fs::path dir_;
  std::string timeout_ = kRunTimeout;
  int status_ = -1;
};

// A start for perturbation fields in place of the clock-seeded random one, so that runs
// repeat: the fields of case `name` initialised to the functions `init` (the arguments of
// gvar_init_field), saved as "start.dat" into r's directory, for `load -k K -f start.dat`
// there. The console of the run that saved them (which has failed when r has no such file).
inline std::string add_start_file(FlowRun& r, const std::string& name, const std::string& init) {
  FlowRun make(name);
  std::ofstream(make.dir() / "dorun.cfg", std::ios::app) << "gvar_init_field " << init << "\n";
  const std::string out = make.run("init\nsave -f start.dat\n");
  if (make.status() == 0 && fs::exists(make.dir() / "start.dat"))
    r.add_file(make.dir() / "start.dat");
  return out;
}

// A refusal's message as a run that ends at it prints it: no prompt comes back, so it
// asks no one to try again.
inline std::string where_the_run_ends(std::string message) {
  const std::string again = " Please try again.";
  if (const std::size_t p = message.find(again); p != std::string::npos)
    message.erase(p, again.size());
  return message;
}

// Whether the console text holds line as a whole line (a prompt before it does not count).
inline bool has_line(const std::string& text, const std::string& line) {
  const std::string prompt = "   Enter command: > ";
  std::string lines = "\n";
  std::size_t p = 0;
  for (std::size_t q; (q = text.find(prompt, p)) != std::string::npos; p = q + prompt.size())
    lines += text.substr(p, q - p) + "\n";
  lines += text.substr(p);
  return lines.find("\n" + line + "\n") != std::string::npos;
}

// The values of a table line of 25-character fields.
inline std::vector<double> table_fields(const std::string& line) {
  std::vector<double> v;
  for (std::size_t p = 0; p + 25 <= line.size(); p += 25)
    v.push_back(std::stod(line.substr(p, 25)));
  return v;
}

}  // namespace dorun::testing
