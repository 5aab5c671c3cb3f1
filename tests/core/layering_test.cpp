// The include layering of src/: app/ (entry, interpreter, commands) is the roof that no
// other folder includes, and core/ is the ground floor that includes nothing above it,
// except the Run aggregate that gathers every owner's state.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Include {
  std::string file;  // relative to src/
  std::string target;
};

std::vector<Include> project_includes() {
  const fs::path src = fs::path(DORUN_SOURCE_DIR) / "src";
  const std::regex inc(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<Include> all;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    const auto ext = entry.path().extension();
    if (ext != ".cpp" && ext != ".hpp") continue;
    std::ifstream in(entry.path());
    std::string line;
    std::smatch m;
    while (std::getline(in, line))
      if (std::regex_search(line, m, inc))
        all.push_back({fs::relative(entry.path(), src).generic_string(), m[1]});
  }
  return all;
}

std::string folder_of(const std::string& path) {
  return path.substr(0, path.find('/'));
}

TEST(Layering, NothingBelowAppIncludesApp) {
  const auto includes = project_includes();
  ASSERT_FALSE(includes.empty());
  for (const Include& i : includes)
    if (folder_of(i.file) != "app") {
      EXPECT_NE(folder_of(i.target), "app") << i.file << " includes " << i.target;
    }
}

TEST(Layering, CoreIncludesOnlyCoreButForTheRunAggregate) {
  for (const Include& i : project_includes())
    if (folder_of(i.file) == "core" && i.file != "core/run.hpp") {
      EXPECT_EQ(folder_of(i.target), "core") << i.file << " includes " << i.target;
    }
}

}  // namespace
