// SPDX-License-Identifier: GPL-2.0-or-later
// The command walk: every command of the command table and of `help`, each of its options
// and arguments given a malformed value (a word for a number, a missing item, a number that
// is no number, the 32-bit extremes -2147483648 and 2147483647 for integers, a function
// that does not compile), typed at a terminal into one running session per kind of run.
// After each bad line the session runs `init`, `step 2` and `save`: the session must reach
// its end (no crash, no sanitizer report), and what `init` and the steps print and the
// fields they save must be those of the cycle before the bad line. A command either
// completes or changes nothing, and a refused one leaves no half-made state behind.
//
// A form is a command line whose slots {T:value|flags} are spoilt one at a time (the other
// slots keep their sound value); T is I integer, R real, F file name, U function text, W
// word. A form without slots is given a trailing item its command ignores. Flags mark
// spoilt values that the command rightly accepts (the state check is skipped, the session
// goes on from the new state) or that must not run (they would end the session or run for
// hours), see Slot below. A form beginning with "=" is a sound line run as it is, to bring
// the session back to its settings after an accepted value.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_table.hpp"
#include "app/help_list.hpp"
#include "core/io_helpers.hpp"
#include "terminal_session.hpp"

namespace {

namespace fs = std::filesystem;
using dorun::locase;
using dorun::trim;
using dorun::trim_right;

const fs::path kCase = fs::path(DORUN_SOURCE_DIR) / "tests" / "cases" / "command_walk";

struct Session {
  const char* name;
  std::vector<std::string> preamble;  // sets the kind of run up, then its first cycle
  std::vector<std::string> forms;     // walked in order
  const char* last;                   // the line that ends the session
  bool random_perturbations = false;  // perturbation fields start from noise at each init
};

// Guards appended to a spoilt value that the command would accept and then run to the end
// of the program (the stability drivers): a later setting that the command refuses.
const std::string kNoSteps = " -Nsteps 0";

void PrintTo(const Session& s, std::ostream* os) {
  *os << s.name;
}

const std::vector<Session>& sessions() {
  static const std::vector<Session> all = {
      {"Plain",
       {"track seed 0.5", "init", "step 2", "save -f walk.rst"},
       {
           "help {W:step}",
           "advect {W:skew}",
           "axi",
           "axi",
           "axirotate {R:0.5}",
           "bouss {R:1} {U:1}",
           "chref {R:0} {R:0} {R:0}",
           "debug",
           "debug",
           "diff",
           "diff",
           "filt_s_adv -u {U:1.0}",
           "flowrate {F:flow.dat}",
           "flux -f {F:flux.dat} -s -vel",
           "forces {I:1} {F:forces.dat}",
           "freeze",
           "freeze",
           "getminmax -f {F:mm.dat} -k {I:0} -p {U:u} -e -c {R:0} -x {R:0.5} {R:0.01}",
           "init",
           "int -f {F:int.dat} -k {I:0} -u {U:u}",
           // A valid count: the iterations converge long before it.
           "iterate -tol {R:1e-6} -n {I:2|p}",
           "=iterate -tol 1e-20 -n 1",
           "l2 -f {F:l2.dat} -k {I:0}",
           // 2147483647 passes are a valid (endless) loop.
           "loop {I:2|P}\nhelp foo\nendl",
           "mask -a {U:1} -k {I:0}",
           "meshpts -f {F:mp.dat}",
           "moments -f {F:mo.dat} -x {R:0.5} {R:0.5} -b {I:1}",
           "monitor {F:m.dat} {R:0.5} {R:0.5}",
           "monitor {W:close}",
           // `order` works only before `init`: two switches of coordinates clear it. Every
           // order is settled to 1, 2 or 3 and used.
           "axi\naxi\norder -vel {I:3|np} -s {I:3|np}",
           "=axi\naxi\norder",
           "pbc",
           "pbc",
           "pert {R:1}",
           "pert 1 {R:2|m}",
           "floq {R:1}",
           "pgrad {R:0} {R:0}",
           "pres",
           "pres",
           "quasi2d {U:0}",
           "reconload -f {F:none.dat} -i {W:poly} -p -t {R:1}",
           "fourierload -f {F:none.dat} -i {W:poly} -p -t {R:1}",
           "reconstore -n {I:2} -f {F:rs.dat}",
           "fourierstore -n {I:2} -f {F:rs.dat}",
           "rotate {R:0} {R:0} {R:1}",
           "sample -f {F:s.dat} -k {I:0} -x {R:0.5} {R:0.5}",
           "save -f {F:x.dat} -h -k {I:0} -m -o -s",
           "scalar {W:diff} {R:0.1}",
           "set {W:rkv} {R:10}",
           "set {W:dt} = {R:0.01}",
           "set {W:t} {R:0}",
           "set {W:re} {R:10}",
           "re {R:10}",
           "rkv = {R:10}",
           "dt {R:0.01}",
           "t {R:0}",
           "stab {F:fm.dat}",
           // 2147483647 steps are a valid (endless) run.
           "step {I:1|P}",
           // Without a value the criterion is 1e-12.
           "stopcrit {R:-1|M}",
           "=stopcrit -1",
           "tecp -f {F:tp.plt} -k {I:0} -n {I:3} -nozero -s -t -cartesian -cylindrical -m {I:0} "
           "-u {U:u} -vars {W:vel}",
           // Valid counts: particle steps that come late.
           "track {W:steps} {I:10|p}",
           "=track steps 10",
           "track {W:inject_steps} {I:5|p}",
           "=track inject_steps 5",
           "track sample {F:ts.dat}",
           "track saveold {F:to.dat}",
           // Without a spacing the default one seeds the flow anew.
           "track seed {R:0.5|M}",
           "=track seed 0.5",
           "track diff {R:0}",
           "track load -f {F:none.dat}",
           "track save -f {F:tsv.dat} -s",
           "track tecp -f {F:tt.plt} -ascii -s",
           "track tecp -f {F:tt.dat} -t",
           "track inject",
           "track inject_off",
           "vismat",
           "womersley -f {F:none.dat} -d {R:1} -w {R:1} -u",
           "wvel",
           "wvel",
           "immerse {I:1}",
           "macro {F:none.mac}",
           // A field number beyond the fields loads the last one (here the base flow).
           "load -f {F:walk.rst} -k {I:0|p} -a {R:1} -r -m",
           "load -o -f {F:none.fld}",
       },
       "exit abc"},
      {"Perturbation",
       {"pert 1", "freeze", "init", "step 2"},
       {
           "stab {F:fm.dat|M}",
           // One Arnoldi call per line; counts out of range are settled and used. A
           // tolerance of 1e2147483647 would end the analysis, and the program with it.
           "arnoldi {I:1|pn} {I:9|pnM} {F:arn_|M} {I:-7|Pn}",
           "lsa -text -t -prefix {F:lsa_} -nev {I:1|g} -ncv {I:6|g} -tol {I:-7|g} -Nsteps {I:10|g}",
           "svd -text -t -prefix {F:svd_} -nev {I:1|g} -ncv {I:6|g} -Nsteps {I:10|g} -save -tecp "
           "-times {I:2|g} {R:0.1|G} {R:0.2|G} -tol {I:-7|g} -vizmat -fields {W:u|gG} v",
           "tg -text -t -prefix {F:tg_} -nev {I:1|g} -ncv {I:6|g} -tol {I:-7|g} -Nsteps {I:10|g}",
           // A count below 1 takes one step each way.
           "transgrowth {I:2|nP}",
           "tec_floq -f {F:tf.plt} -k {I:1} -n {I:4} -a {R:1} -s -t -cylindrical -cartesian",
           "save -f {F:xp.dat} -k {I:1}",
           "tecp -f {F:tpp.plt} -k {I:1}",
           "mask -a {U:1} -k {I:1}",
           "sample -f {F:sp.dat} -k {I:1} -x {R:0.5} {R:0.5}",
           "l2 -f {F:l2p.dat} -k {I:1}",
           "int -f {F:ip.dat} -k {I:1} -u {U:u}",
           "getminmax -f {F:mmp.dat} -k {I:1} -p {U:u}",
       },
       "quit abc",
       true},
      {"Fourier",
       {"fourier -n 4 -k 3 -span 6.283185307179586 -mode 1 -f -1 -alias", "init", "step 2"},
       {
           // Noise goes into the modes after `init`; the next `init` starts them afresh.
           "rand -l {R:1e-4|M} -k {I:1|pnM}",
           "samplef -f {F:sf.dat} -x {R:0.5} {R:0.5}",
           "autocorrf -f {F:ac.dat} -x {R:0.5} {R:0.5}",
           "energyf -f {F:ef.dat}",
           "intf -f {F:if.dat} -u {U:u}",
           "tecp -f {F:tf.plt} -m {I:1} -n {I:4} -nozero",
           // A mode count below 2 is taken as 2.
           "fourier -n {I:4} -k {I:3|n} -span {R:6.283185307179586} -mode {R:1} -f {R:-1} -alias",
           "=fourier -n 4 -k 3 -span 6.283185307179586 -mode 1 -f -1 -alias",
       },
       "stop abc"},
  };
  return all;
}

// ---- Forms and the rows they give -------------------------------------------------------

// A slot of a form: {T:value|flags}. Flags: M, p, n: the missing item, 2147483647 or
// -2147483648 is accepted (no state check); m, P, N: the same is not typed at all (the
// line would be a sound command with lasting effect, or would run for hours or end the
// program); g, G: the spoilt values, or the missing item, get kNoSteps appended (read,
// then refused by it).
struct Slot {
  std::size_t begin, end;  // of "{...}" in the form
  char type;
  std::string value, flags;
  bool has(char f) const { return flags.find(f) != std::string::npos; }
};

std::vector<Slot> slots_of(const std::string& form) {
  std::vector<Slot> slots;
  static const std::regex slot(R"(\{([IRFUW]):([^|}]*)\|?([^}]*)\})");
  for (auto it = std::sregex_iterator(form.begin(), form.end(), slot); it != std::sregex_iterator();
       ++it)
    slots.push_back({std::size_t(it->position()), std::size_t(it->position() + it->length()),
                     (*it)[1].str()[0], (*it)[2].str(), (*it)[3].str()});
  return slots;
}

// The form with every slot at its sound value, from character `from` to `to`.
std::string sound(const std::string& form, std::size_t from, std::size_t to) {
  std::string text;
  std::size_t at = from;
  for (const Slot& s : slots_of(form)) {
    if (s.begin < from || s.end > to) continue;
    text += form.substr(at, s.begin - at) + s.value;
    at = s.end;
  }
  return text + form.substr(at, to - at);
}

struct Row {
  std::string text;  // one or more lines
  bool accepted;     // the command may rightly change the run
};

std::vector<Row> rows_of(const std::string& form) {
  if (form[0] == '=') return {{form.substr(1), true}};
  const std::vector<Slot> slots = slots_of(form);
  // A command that reads nothing ignores further items, as a toggle does.
  if (slots.empty()) return {{form + " abc", true}};
  std::vector<Row> rows;
  for (const Slot& s : slots) {
    const std::string before = sound(form, 0, s.begin);
    const std::size_t line_end = form.find('\n', s.end);
    const std::string rest = sound(form, s.end, form.size());
    const std::string later_lines =
        line_end == std::string::npos ? "" : sound(form, line_end, form.size());
    const auto add = [&](const std::string& value, char accept, char skip, char guard) {
      if (s.has(skip)) return;
      const std::string tail = s.has(guard) ? kNoSteps : "";
      if (value.empty()) {
        std::string text = std::string(trim_right(before)) + tail + later_lines;
        rows.push_back({text, s.has(accept)});
      } else {
        const std::size_t eol = rest.find('\n');
        std::string text =
            before + value +
            (eol == std::string::npos ? rest + tail
                                      : rest.substr(0, eol) + tail + rest.substr(eol));
        rows.push_back({text, s.has(accept)});
      }
    };
    add("", 'M', 'm', 'G');
    switch (s.type) {
      case 'I':
        add("abc", ' ', ' ', 'g');
        add("1.5", ' ', ' ', 'g');
        add("-2147483648", 'n', 'N', 'g');
        add("2147483647", 'p', 'P', 'g');
        break;
      case 'R':
        add("abc", ' ', ' ', 'g');
        add("1e999", ' ', ' ', 'g');
        break;
      case 'U':
        add("-zz", ' ', ' ', 'g');
        break;
      case 'W':
        add("zz", ' ', ' ', 'g');
        break;
      default:
        break;
    }
  }
  return rows;
}

// ---- The walk ----------------------------------------------------------------------------

std::string marker(std::size_t row, char which) {
  return "walk" + std::to_string(row) + which;
}

// The output between the lines that `set <marker> 0` prints ("Variable ... not
// recognised"), or npos as the start when the first was never printed.
std::pair<std::size_t, std::string> between(const std::string& out, const std::string& from,
                                            const std::string& to) {
  const auto a = out.find("\"" + from + "\"");
  if (a == std::string::npos) return {std::string::npos, {}};
  const auto start = out.find('\n', a);
  const auto b = out.find("\"" + to + "\"", start);
  return {start, out.substr(start, b == std::string::npos ? std::string::npos : b - start)};
}

// What a cycle's `init` and steps print, without wall-clock times and progress lines, and
// without the perturbation fields' changes when they start from noise.
std::string settled(const std::string& text, bool random_perturbations) {
  static const char* const kClock[] = {"Initialization completed in",
                                       "Total time (incl.",
                                       "Sparse solves (",
                                       "Scalar:    ",
                                       "% complete",
                                       "Enter command: >",
                                       "Variable \"walk"};
  std::istringstream in(text);
  std::string kept;
  for (std::string line; std::getline(in, line);) {
    if (trim(line).empty()) continue;
    if (std::any_of(std::begin(kClock), std::end(kClock),
                    [&](const char* c) { return line.find(c) != std::string::npos; }))
      continue;
    if (random_perturbations && line.find("pert vel") != std::string::npos)
      line = line.substr(0, line.rfind(';'));
    kept += line + '\n';
  }
  return kept;
}

// The probe without the set-up of a Fourier expansion that its init made for the line
// before it (a `fourier` typed after an init is set up by the next one): what is compared
// is how the run steps and what it saves.
std::string without_fourier_set_up(const std::string& probe) {
  if (probe.rfind("       * Out-of-plane span of domain", 0) != 0) return probe;
  const std::size_t init = probe.find("   Initializing solver");
  return init == std::string::npos ? probe : probe.substr(init);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class CommandWalk : public ::testing::TestWithParam<Session> {};

TEST_P(CommandWalk, BadValuesLeaveTheRunAsItWas) {
  const Session& session = GetParam();
  std::string tmpl = (fs::temp_directory_path() / "dorun_walk_XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const fs::path dir = tmpl;
  for (const auto& e : fs::directory_iterator(kCase)) fs::copy(e.path(), dir / e.path().filename());

  std::vector<Row> rows = {{"help foo", false}};  // the first cycle compared
  for (const std::string& form : session.forms)
    for (Row& r : rows_of(form)) rows.push_back(std::move(r));
  std::string console;
  for (const std::string& line : session.preamble) console += line + '\n';
  for (std::size_t i = 0; i < rows.size(); ++i) {
    console += "set " + marker(i, 'a') + " 0\n" + rows[i].text + "\nset " + marker(i, 'b') +
               " 0\ninit\nstep 2\nsave -f w" + std::to_string(i) + ".dat -k 0\nset " +
               marker(i, 'c') + " 0\n";
  }
  console += std::string(session.last) + "\n";
  const dorun::test::TerminalRun run = dorun::test::run_on_terminal(dir, console, 600, 1);

  EXPECT_EQ(run.status, 0) << run.out.substr(run.out.size() > 6000 ? run.out.size() - 6000 : 0);
  EXPECT_EQ(run.out.find("Sanitizer"), std::string::npos);
  EXPECT_EQ(run.out.find("runtime error:"), std::string::npos);
  std::string before, before_fields;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto [start, bad] = between(run.out, marker(i, 'a'), marker(i, 'b'));
    if (start == std::string::npos) {
      ADD_FAILURE() << "the session ended before the line\n" << rows[i].text;
      break;
    }
    const std::string probe = without_fourier_set_up(settled(
        between(run.out, marker(i, 'b'), marker(i, 'c')).second, session.random_perturbations));
    const std::string fields = read_file(dir / ("w" + std::to_string(i) + ".dat"));
    EXPECT_NE(probe.find("max change"), std::string::npos)
        << "no steps after the line\n"
        << rows[i].text << "\nwhich printed" << bad;
    if (i > 0 && !rows[i].accepted) {
      EXPECT_EQ(probe, before) << "the run changed after the line\n"
                               << rows[i].text << "\nwhich printed" << bad;
      EXPECT_TRUE(fields == before_fields && !fields.empty())
          << "the fields saved changed after the line\n"
          << rows[i].text << "\nwhich printed" << bad;
    }
    before = probe;
    before_fields = fields;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

INSTANTIATE_TEST_SUITE_P(Sessions, CommandWalk, ::testing::ValuesIn(sessions()),
                         [](const ::testing::TestParamInfo<Session>& p) { return p.param.name; });

// ---- What the walk covers ----------------------------------------------------------------

// The first word of every form line, and the option words (items beginning with "-"
// and a letter) that follow it, by command word.
std::map<std::string, std::set<std::string>> walked() {
  std::map<std::string, std::set<std::string>> words;
  for (const Session& s : sessions()) {
    std::vector<std::string> forms = s.forms;
    forms.emplace_back(s.last);
    for (const std::string& form : forms) {
      if (form[0] == '=') continue;
      std::istringstream lines(form);
      for (std::string line; std::getline(lines, line);) {
        std::istringstream items(line);
        std::string word, item;
        items >> word;
        std::set<std::string>& options = words[locase(word)];
        while (items >> item)
          if (item.size() >= 2 && item[0] == '-' &&
              std::isalpha(static_cast<unsigned char>(item[1])))
            options.insert(locase(item));
      }
    }
  }
  return words;
}

// The options a help text lists: an item "-word" that opens a line, or stands on the
// synopsis (the first line) or on a line quoting a usage.
std::set<std::string> help_options(const std::string& word) {
  std::ostringstream text;
  dorun::help_info(word, text);
  std::istringstream lines(text.str());
  std::set<std::string> options;
  static const std::regex option(R"((?:^|[\s\[\("])(-[A-Za-z][A-Za-z0-9_]*))");
  bool synopsis = true;
  for (std::string line; std::getline(lines, line);) {
    const std::string t(trim(line));
    if (t.empty() || t.find("HELP UTILITY") != std::string::npos) continue;
    for (auto it = std::sregex_iterator(line.begin(), line.end(), option);
         it != std::sregex_iterator(); ++it) {
      const std::string o = (*it)[1].str();
      if (synopsis || t.rfind(o, 0) == 0 || t[0] == '"') options.insert(locase(o));
    }
    synopsis = false;
  }
  return options;
}

TEST(CommandWalkCoverage, EveryCommandAndOptionIsWalked) {
  const auto words = walked();
  for (const dorun::Command& c : dorun::command_table()) {
    const std::string w(c.word);
    ASSERT_TRUE(words.count(w)) << "\"" << w << "\" is not walked";
    for (std::string_view o : c.options)
      EXPECT_TRUE(std::any_of(words.at(w).begin(), words.at(w).end(),
                              [&](const std::string& x) { return x.rfind(o, 0) == 0; }))
          << "option " << o << " of \"" << w << "\" is not walked";
    for (const std::string& o : help_options(w))
      EXPECT_TRUE(words.at(w).count(o))
          << "option " << o << " of \"" << w << "\" (help) is not walked";
  }
  // Every command the help page lists, also one that is no longer a command.
  std::ostringstream page;
  dorun::help_list(page);
  std::istringstream lines(page.str());
  bool commands = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("List of available commands") != std::string::npos) commands = true;
    if (line.find("Commands in \"dorun.cfg\" file") != std::string::npos) break;
    static const std::regex entry(R"(^  ([A-Z0-9_]+):)");
    std::smatch m;
    if (commands && std::regex_search(line, m, entry)) {
      EXPECT_TRUE(words.count(locase(m[1].str()))) << m[1] << " (help) is not walked";
    }
  }
}

}  // namespace
