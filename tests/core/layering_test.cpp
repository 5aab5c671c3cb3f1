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
