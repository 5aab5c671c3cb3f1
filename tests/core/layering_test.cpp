// SPDX-License-Identifier: GPL-2.0-or-later
// The folder order of src/. Each folder has a rank; a file may include headers of its own
// folder and of folders of lower rank, and nothing else (folders of the same rank are
// siblings that do not include each other). The Run aggregate of every owner belongs to the
// drivers' layer, so no folder below it names Run: a function there takes the owners it
// reads and writes, or a view of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Lower ranks are nearer the ground.
// clang-format off
const std::map<std::string, int> kRank = {
    {"core", 0},
    {"parser", 1}, {"numerics", 1},
    {"mesh", 2},
    {"config", 3}, {"operators", 3},
    {"inflow", 4},
    {"timeint", 5},
    {"fourier", 6},
    {"output", 7},
    {"stability", 8}, {"particles", 8},
    {"run", 9},  // the Run aggregate and the drivers that orchestrate several owners
    {"app", 10},
};
// clang-format on

// The drivers' layer: Run is named only here and above.
constexpr int kRunRank = 9;

struct Include {
  std::string file;  // relative to src/
  int line;
  std::string target;
};

const fs::path& src_dir() {
  static const fs::path src = fs::path(DORUN_SOURCE_DIR) / "src";
  return src;
}

// Every .cpp and .hpp under src/, relative to it, in a fixed order.
std::vector<std::string> source_files() {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(src_dir())) {
    if (!entry.is_regular_file()) continue;
    const auto ext = entry.path().extension();
    if (ext == ".cpp" || ext == ".hpp")
      files.push_back(fs::relative(entry.path(), src_dir()).generic_string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string read_file(const std::string& rel) {
  std::ifstream in(src_dir() / rel, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<Include> project_includes() {
  const std::regex inc(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<Include> all;
  for (const std::string& file : source_files()) {
    std::istringstream in(read_file(file));
    std::string line;
    std::smatch m;
    for (int n = 1; std::getline(in, line); ++n)
      if (std::regex_search(line, m, inc)) all.push_back({file, n, m[1]});
  }
  return all;
}

std::string folder_of(const std::string& path) {
  return path.substr(0, path.find('/'));
}

// The includes that run against the order: to a folder of the same or a higher rank, or
// from or to a folder the table does not place.
std::vector<Include> crossings(const std::vector<Include>& includes,
                               const std::map<std::string, int>& rank) {
  std::vector<Include> out;
  for (const Include& i : includes) {
    const std::string from = folder_of(i.file), to = folder_of(i.target);
    if (from == to && rank.count(from)) continue;
    const auto f = rank.find(from), t = rank.find(to);
    if (f == rank.end() || t == rank.end() || t->second >= f->second) out.push_back(i);
  }
  return out;
}

bool identifier_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The source with comments, string literals and character literals blanked (newlines kept),
// so that English words in them are not taken for names.
std::string code_only(const std::string& s) {
  std::string out = s;
  const std::size_t n = s.size();
  auto blank = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to && k < n; ++k)
      if (out[k] != '\n') out[k] = ' ';
  };
  std::size_t i = 0;
  while (i < n) {
    const char c = s[i];
    if (c == '/' && i + 1 < n && s[i + 1] == '/') {
      const std::size_t e = s.find('\n', i);
      blank(i, e == std::string::npos ? n : e);
      i = e == std::string::npos ? n : e;
    } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      const std::size_t e = s.find("*/", i + 2);
      const std::size_t end = e == std::string::npos ? n : e + 2;
      blank(i, end);
      i = end;
    } else if (c == '"' && i > 0 && s[i - 1] == 'R' &&
               (i < 2 || !identifier_char(s[i - 2]) || s[i - 2] == '8' || s[i - 2] == 'L' ||
                s[i - 2] == 'u' || s[i - 2] == 'U')) {
      // Raw string R"delim( ... )delim".
      const std::size_t open = s.find('(', i);
      const std::string close = ")" + s.substr(i + 1, open - i - 1) + "\"";
      const std::size_t e = open == std::string::npos ? n : s.find(close, open);
      const std::size_t end = e == std::string::npos ? n : e + close.size();
      blank(i, end);
      i = end;
    } else if (c == '"' || (c == '\'' && (i == 0 || !identifier_char(s[i - 1])))) {
      // A quote after a digit or letter is a digit separator (1'000), not a literal.
      std::size_t k = i + 1;
      while (k < n && s[k] != c && s[k] != '\n') k += s[k] == '\\' ? 2 : 1;
      const std::size_t end = std::min(n, k + 1);
      blank(i, end);
      i = end;
    } else {
      ++i;
    }
  }
  return out;
}

bool names_run(const std::string& source) {
  static const std::regex run_name(R"(\bRun\b)");
  const std::string code = code_only(source);
  return std::regex_search(code, run_name);
}

// The member names of Run, read from its definition.
std::set<std::string> run_members() {
  const std::string code = code_only(read_file("run/run.hpp"));
  const std::size_t open = code.find("struct Run {");
  const std::size_t close = code.find("\n};", open);
  if (open == std::string::npos || close == std::string::npos) return {};
  const std::regex member(R"(^\s+[A-Za-z_][\w:<>, ]*[\s&*]+(\w+)\s*(\{[^;]*\}|=[^;]*)?;)");
  std::set<std::string> names;
  const std::string body = code.substr(open, close - open);
  std::istringstream in(body);
  std::string line;
  std::smatch m;
  while (std::getline(in, line))
    if (std::regex_search(line, m, member)) names.insert(m[1]);
  return names;
}

// The function templates of a source whose parameter of a template type (an owner aggregate
// the template does not constrain) is read by one of Run's member names: such a template
// builds a view of, or reaches into, anything shaped like Run, so a renamed member of Run
// would break it. Each is named with the member read.
std::vector<std::string> run_shaped_templates(const std::string& source,
                                              const std::set<std::string>& members) {
  const std::string code = code_only(source);
  const std::regex head(R"(template\s*<([^<>]*)>\s*([^;{}()]*)\(([^()]*)\)[^;{}()]*\{)");
  const std::regex type_param(R"((?:class|typename)\s+(\w+))");
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(code.begin(), code.end(), head); it != std::sregex_iterator();
       ++it) {
    const std::smatch& h = *it;
    const std::string tparams = h[1], params = h[3];
    // The body, up to the brace that closes the one the head ends with.
    std::size_t k = std::size_t(h.position(0) + h.length(0)), depth = 1;
    const std::size_t from = k;
    while (k < code.size() && depth > 0) {
      if (code[k] == '{') ++depth;
      if (code[k] == '}') --depth;
      ++k;
    }
    const std::string body = code.substr(from, k - from);
    for (auto t = std::sregex_iterator(tparams.begin(), tparams.end(), type_param);
         t != std::sregex_iterator(); ++t) {
      const std::regex param("(?:const\\s+)?\\b" + (*t)[1].str() + "\\s*&&?\\s*(\\w+)");
      for (auto q = std::sregex_iterator(params.begin(), params.end(), param);
           q != std::sregex_iterator(); ++q) {
        const std::regex read("\\b" + (*q)[1].str() + "\\s*\\.\\s*(\\w+)");
        for (auto r = std::sregex_iterator(body.begin(), body.end(), read);
             r != std::sregex_iterator(); ++r)
          if (members.count((*r)[1])) {
            found.push_back(h[2].str() + "(...) reads " + (*q)[1].str() + "." + (*r)[1].str());
            break;
          }
      }
    }
  }
  return found;
}

// The view types: what the builders of run/views.hpp return.
std::set<std::string> view_types() {
  const std::string code = code_only(read_file("run/views.hpp"));
  const std::regex builder(R"((\w+)\s+\w+\s*\(\s*(?:const\s+)?Owners\s*&)");
  std::set<std::string> names;
  for (auto it = std::sregex_iterator(code.begin(), code.end(), builder);
       it != std::sregex_iterator(); ++it)
    names.insert((*it)[1]);
  return names;
}

// The parameters and local references of a view type named `run` in a source, as
// "View& run" each: such a name reads as the whole run where only the view's owners are held.
std::vector<std::string> views_named_run(const std::string& source,
                                         const std::set<std::string>& views) {
  const std::string code = code_only(source);
  const std::regex param(R"(\b(\w+)\s*&\s*run\s*[,)=])");
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(code.begin(), code.end(), param);
       it != std::sregex_iterator(); ++it)
    if (views.count((*it)[1])) found.push_back((*it)[1].str() + "& run");
  return found;
}

// The structs of a source, as (name, body) with comments and strings blanked; the body of
// a struct whose base is defined before it in the source, or is one of `known` (name to
// body), begins with the base's.
std::vector<std::pair<std::string, std::string>> structs_of(
    const std::string& source, const std::map<std::string, std::string>& known = {}) {
  const std::string code = code_only(source);
  const std::regex head(R"(\bstruct\s+(\w+)\s*(?::\s*(?:public\s+)?(\w+)[^{;]*)?\{)");
  std::vector<std::pair<std::string, std::string>> out;
  for (auto it = std::sregex_iterator(code.begin(), code.end(), head); it != std::sregex_iterator();
       ++it) {
    std::size_t k = std::size_t(it->position(0) + it->length(0)), depth = 1;
    const std::size_t from = k;
    while (k < code.size() && depth > 0) {
      if (code[k] == '{') ++depth;
      if (code[k] == '}') --depth;
      ++k;
    }
    // A base defined before it in the same source, or among `known`, lends its members.
    std::string body = code.substr(from, k - from - 1);
    if ((*it)[2].matched) {
      const std::string base = (*it)[2];
      for (const auto& [name, base_body] : out)
        if (name == base) body = base_body + ";" + body;
      if (const auto b = known.find(base); b != known.end()) body = b->second + ";" + body;
    }
    out.emplace_back((*it)[1], body);
  }
  return out;
}

// The data members of a struct body at its own level, as (name, is a reference); member
// functions and nested bodies are skipped.
std::vector<std::pair<std::string, bool>> data_members(const std::string& body) {
  std::string flat;
  int depth = 0;
  for (char c : body) {
    if (c == '{') ++depth;
    if (depth == 0) flat += c;
    if (c == '}') {
      --depth;
      if (depth == 0) flat += ';';
    }
  }
  const std::regex member(R"(^\s*([^;()]*?)\s*(\w+)\s*(?:=[^;]*|\{\})?$)");
  std::vector<std::pair<std::string, bool>> out;
  std::istringstream in(flat);
  std::string decl;
  std::smatch m;
  while (std::getline(in, decl, ';')) {
    if (decl.find('(') != std::string::npos) continue;  // a member function or operator
    if (std::regex_match(decl, m, member) && !m[1].str().empty() &&
        m[1].str().find("using") == std::string::npos &&
        m[1].str().find("public") == std::string::npos)
      out.emplace_back(m[2], m[1].str().find('&') != std::string::npos);
  }
  return out;
}

// The groups of the run's owners: each struct of core/owner_views.hpp, by the names of the
// owners it holds (a read-only group and its writable twin are one group).
std::map<std::string, std::string> owner_groups() {
  std::map<std::string, std::string> group;
  for (const auto& [name, body] : structs_of(read_file("core/owner_views.hpp"))) {
    const auto members = data_members(body);
    const std::string key = members.empty() ? name : members.front().first;
    for (const auto& m : members) group.emplace(m.first, group.count(key) ? group[key] : name);
  }
  return group;
}

// The views of a source (structs of two or more references and nothing else) that hold
// owners of the run (named as Run names them) from more than one group; an owner in no
// group (the run scalars, the Womersley inflow, ...) is a group of its own. Each is named
// with the groups it mixes.
std::vector<std::string> mixed_views(const std::string& source, const std::set<std::string>& owners,
                                     const std::map<std::string, std::string>& groups,
                                     const std::map<std::string, std::string>& known = {}) {
  std::vector<std::string> found;
  for (const auto& [name, body] : structs_of(source, known)) {
    const auto members = data_members(body);
    if (members.size() < 2) continue;
    if (!std::all_of(members.begin(), members.end(), [](const auto& m) { return m.second; }))
      continue;
    std::set<std::string> held;
    for (const auto& m : members)
      if (owners.count(m.first)) {
        const auto g = groups.find(m.first);
        held.insert(g == groups.end() ? m.first : g->second);
      }
    if (held.size() > 1) {
      std::string list;
      for (const std::string& g : held) list += (list.empty() ? "" : ", ") + g;
      found.push_back(name + " holds " + list);
    }
  }
  return found;
}

TEST(Layering, EveryFolderHasARank) {
  std::size_t folders = 0;
  for (const auto& entry : fs::directory_iterator(src_dir())) {
    if (!entry.is_directory()) continue;
    ++folders;
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(kRank.count(name)) << "src/" << name << "/ has no place in the folder order";
  }
  EXPECT_GT(folders, 0u);
}

TEST(Layering, IncludesPointDown) {
  const auto includes = project_includes();
  ASSERT_FALSE(includes.empty());
  for (const Include& i : crossings(includes, kRank))
    ADD_FAILURE() << i.file << ":" << i.line << " includes " << i.target << ", which is not below "
                  << folder_of(i.file) << "/ in the folder order";
}

TEST(Layering, NothingBelowAppIncludesApp) {
  for (const Include& i : project_includes())
    if (folder_of(i.file) != "app") {
      EXPECT_NE(folder_of(i.target), "app") << i.file << ":" << i.line << " includes " << i.target;
    }
}

TEST(Layering, RunIsNamedOnlyInRunAndApp) {
  for (const std::string& file : source_files()) {
    const auto r = kRank.find(folder_of(file));
    if (r != kRank.end() && r->second >= kRunRank) continue;
    EXPECT_FALSE(names_run(read_file(file)))
        << file << " names Run below the drivers' layer: take the owners the code reads and "
        << "writes, or a view of them";
  }
}

// The rules of a parallel region's threads (how they share work, wait for each other and
// carry a failure out: thread_*.hpp) serve every folder, the ground floor's own code
// included, so they sit in core/; app/ keeps the process's settings made at start-up.
TEST(Layering, ThreadRulesSitInCore) {
  std::size_t in_core = 0;
  for (const std::string& file : source_files()) {
    const std::string name = fs::path(file).filename().string();
    if (name.rfind("thread_", 0) != 0 || fs::path(file).extension() != ".hpp") continue;
    const std::string folder = folder_of(file);
    in_core += folder == "core" ? 1 : 0;
    EXPECT_TRUE(folder == "core" || folder == "app")
        << file << " holds rules of a region's threads: they belong in core/";
  }
  EXPECT_GT(in_core, 0u);
}

// A view of the run's owners is built in the drivers' layer (run/views.hpp): below it a
// function takes its view types, and no template there reads an owner aggregate by Run's
// member names (one that Run would instantiate).
TEST(Layering, ViewsOfRunAreBuiltOnlyInRunAndApp) {
  const std::set<std::string> members = run_members();
  ASSERT_TRUE(members.count("state") && members.count("mesh") && members.count("sef"))
      << "Run's members were not read from run/run.hpp";
  for (const std::string& file : source_files()) {
    const auto r = kRank.find(folder_of(file));
    if (r != kRank.end() && r->second >= kRunRank) continue;
    for (const std::string& t : run_shaped_templates(read_file(file), members))
      ADD_FAILURE() << file << ": template " << t << ", a member of Run: build the view in "
                    << "run/views.hpp and take the view type here";
  }
}

// Below the drivers' layer a view is called by its own name, or its owners are bound by
// theirs, never `run`.
TEST(Layering, ViewsAreNotCalledRunBelowRun) {
  const std::set<std::string> views = view_types();
  ASSERT_TRUE(views.count("FieldsRead") && views.count("MeshSolve"))
      << "the view types were not read from run/views.hpp";
  for (const std::string& file : source_files()) {
    const auto r = kRank.find(folder_of(file));
    if (r != kRank.end() && r->second >= kRunRank) continue;
    for (const std::string& p : views_named_run(read_file(file), views))
      ADD_FAILURE() << file << ": " << p << ": name the view, or bind the owners it holds";
  }
}

// Below the drivers' layer a view holds the owners of one group (core/owner_views.hpp), or
// one owner: a function that reads owners of several groups takes each group, or each owner,
// as a parameter of its own, so its signature says what it reaches. A view named in
// to_split is one still to be split (none is now); each named must still exist, so that the
// list only shrinks.
TEST(Layering, ViewsBelowRunHoldOneGroup) {
  const std::set<std::string> owners = run_members();
  const std::map<std::string, std::string> groups = owner_groups();
  ASSERT_TRUE(groups.count("mesh") && groups.count("flow") &&
              groups.at("mesh") != groups.at("flow"))
      << "the groups were not read from core/owner_views.hpp";
  const std::set<std::string> to_split = {};
  std::map<std::string, std::string> known;  // every struct below run/, for their bases
  std::vector<std::string> below;
  for (const std::string& file : source_files()) {
    const auto r = kRank.find(folder_of(file));
    if (r != kRank.end() && r->second >= kRunRank) continue;
    below.push_back(file);
    for (const auto& [name, body] : structs_of(read_file(file))) known.emplace(name, body);
  }
  std::set<std::string> seen;
  for (const std::string& file : below) {
    for (const std::string& v : mixed_views(read_file(file), owners, groups, known)) {
      const std::string name = v.substr(0, v.find(' '));
      if (to_split.count(name)) {
        seen.insert(name);
        continue;
      }
      ADD_FAILURE() << file << ": " << v << ": take each group, or each owner, instead";
    }
  }
  for (const std::string& name : to_split)
    EXPECT_TRUE(seen.count(name)) << name << " holds one group now: take it off the list";
}

// The call states of the step drivers (the structs named ...StepCall, in run/ as below it)
// hold the groups and owners their stages reach, never Run: a stage's reach is read off its
// call state, not found by reading its body.
TEST(Layering, StepCallStatesHoldGroupsAndOwnersNotRun) {
  static const std::regex run_name(R"(\bRun\b)");
  std::set<std::string> seen;
  for (const std::string& file : source_files())
    for (const auto& [name, body] : structs_of(read_file(file))) {
      if (name.size() < 8 || name.compare(name.size() - 8, 8, "StepCall") != 0) continue;
      seen.insert(name);
      EXPECT_FALSE(std::regex_search(body, run_name))
          << file << ": " << name << " names Run: hold the groups and owners its stages use";
    }
  for (const char* name : {"StepCall", "BaseStepCall", "SefStepCall"})
    EXPECT_TRUE(seen.count(name)) << name << " was not found";
}

// The group search, on made-up sources against made-up groups.
TEST(Layering, MixedViewSearch) {
  const std::set<std::string> owners = {"state", "mesh", "ops", "flow", "sef"};
  const std::map<std::string, std::string> groups = {
      {"mesh", "MeshOps"}, {"ops", "MeshOps"}, {"flow", "FieldsRead"}, {"sef", "FieldsRead"}};
  struct Case {
    const char* source;
    bool found;
  };
  const Case cases[] = {
      {"struct V {\n  const MeshData& mesh;\n  const FlowVectors& flow;\n};", true},
      {"struct V { const RunState& state; const Operators& ops; };", true},  // run scalars apart
      {"struct V : Base { SeFourier& sef; const MeshData& mesh; };", true},
      {"struct B { const MeshData& mesh; };\nstruct V : B { FlowVectors& flow; };", true},  // base
      {"struct V { const MeshData& mesh; const Operators& ops; };", false},  // one group
      {"struct V {\n  FlowVectors& flow;\n  SeFourier& sef;\n  operator W() const { return {}; "
       "}\n};",
       false},
      {"struct V { const MeshData& mesh; int count; const FlowVectors& flow; };",
       false},                                                            // not a view
      {"struct V { const MeshData& m; const FlowVectors& f; };", false},  // not the run's names
      {"struct V { const RunState& state; };", false},                    // one owner
      {"// struct V { const MeshData& mesh; const FlowVectors& flow; };", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(!mixed_views(c.source, owners, groups).empty(), c.found) << c.source;
}

// The search, on made-up sources.
TEST(Layering, ViewNamedRunSearch) {
  const std::set<std::string> views = {"FlowRead", "InitView"};
  struct Case {
    const char* source;
    bool found;
  };
  const Case cases[] = {
      {"void f(const FlowRead& run, int n);", true},
      {"void f(int n,\n       InitView &run) {}", true},
      {"void f() { const FlowRead& run = g(); }", true},
      {"void f(const FlowRead& read, int n);", false},
      {"void f(const Other& run);", false},        // not a view
      {"void f(const FlowRead& runs);", false},    // another name
      {"// void f(const FlowRead& run);", false},  // a comment
      {"struct S { const FlowRead& run; };", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(!views_named_run(c.source, views).empty(), c.found) << c.source;
}

// The template search, on made-up sources against a few of Run's member names.
TEST(Layering, RunShapedTemplateSearch) {
  const std::set<std::string> members = {"state", "mesh", "flow", "input"};
  struct Case {
    const char* source;
    bool found;
  };
  const Case cases[] = {
      // a view builder
      {"template <class Owners>\nV view(const Owners& o) {\n  return {o.state, o.mesh};\n}", true},
      // a driver template reaching into the whole aggregate, second parameter
      {"template <class Flow>\nvoid f(const P& p, Flow& run, int n) { if (run.mesh.n) g(); }",
       true},
      {"template <typename A, class B> int f(A a, B&& b) { return b.input.x; }", true},
      // a function of a concrete view
      {"inline V view(const W& o) { return {o.state, o.mesh}; }", false},
      // a generic helper that reads no member of Run
      {"template <class T>\nvoid push(std::vector<T>& v, const T& x) { v.push_back(x); }", false},
      // Run's names read from another object than the template's parameter
      {"template <class T>\nvoid f(T& t, const S& s) { t.size(); s.state.dt; }", false},
      // in a comment
      {"// template <class O> V v(O& o) { return {o.state}; }\nint a;", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(!run_shaped_templates(c.source, members).empty(), c.found) << c.source;
}

// The checker itself, on made-up includes against the real order.
TEST(Layering, CheckerFlagsUpSidewaysAndUnknown) {
  struct Case {
    const char* file;
    const char* target;
    bool crosses;
  };
  const Case cases[] = {
      {"mesh/a.cpp", "mesh/b.hpp", false},             // own folder
      {"mesh/a.cpp", "numerics/gll.hpp", false},       // down
      {"app/a.cpp", "run/run.hpp", false},             // down, from the roof
      {"run/a.cpp", "stability/x.hpp", false},         // drivers over the subsystems
      {"numerics/a.cpp", "mesh/mesh_data.hpp", true},  // up
      {"core/a.hpp", "app/b.hpp", true},               // up, to the roof
      {"config/a.cpp", "operators/b.hpp", true},       // sideways: siblings
      {"stability/a.cpp", "particles/b.hpp", true},    // sideways: siblings
      {"mesh/a.cpp", "extra/b.hpp", true},             // unknown target
      {"extra/a.cpp", "core/b.hpp", true},             // unknown source
      {"extra/a.cpp", "extra/b.hpp", true},            // unknown folder, even on itself
  };
  for (const Case& c : cases) {
    const auto out = crossings({{c.file, 1, c.target}}, kRank);
    EXPECT_EQ(out.size(), c.crosses ? 1u : 0u) << c.file << " -> " << c.target;
  }
}

// The name search, on made-up sources: code counts; comments, strings, character literals
// and longer names do not.
TEST(Layering, RunNameSearchSkipsCommentsAndStrings) {
  struct Case {
    const char* source;
    bool names;
  };
  const Case cases[] = {
      {"void f(Run& run);", true},
      {"void f(const Run&);", true},
      {"struct X { Run* r; };", true},
      {"int a = 1'000; void f(Run&);", true},  // digit separator is not a quote
      {"// Run the step\nint a;", false},
      {"/* Run\n the step */ int a;", false},
      {"const char* s = \"Run it\";", false},
      {"const char* s = \"a \\\" Run\";", false},   // escaped quote inside
      {"const char* s = R\"x(Run \")x\";", false},  // raw string
      {"char c = '\"'; int Runner;", false},        // quote in a character literal
      {"RunState s; int run;", false},
      {"// x\nRun& r = y;", true},
  };
  for (const Case& c : cases) EXPECT_EQ(names_run(c.source), c.names) << c.source;
}

}  // namespace
