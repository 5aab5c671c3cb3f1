// SPDX-License-Identifier: GPL-2.0-or-later
// The detailed help: every listed command and keyword has a text, every text is reachable by
// its words and only by them, texts print exactly as reviewed (golden files), and the options
// a text names are those its command recognises.
#include "app/help_texts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/command_options.hpp"
#include "app/command_table.hpp"
#include "app/help_list.hpp"
#include "config/get_cfg_info.hpp"
#include "core/io_helpers.hpp"

namespace dorun {
namespace {

namespace fs = std::filesystem;

const std::string kHeader = "\n  HELP UTILITY - Detailed command description:\n\n";
const std::string kRefusal = "  Command not recognised or description not found.\n";

std::string info(std::string_view word) {
  std::ostringstream out;
  help_info(word, out);
  return out.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// The topics in the order their words are compared, with their sizes.
struct TopicSize {
  const char* word;
  int lines;
};
constexpr TopicSize kTopicSizes[] = {
    {"#echo", 26},
    {"#revert", 26},
    {"advect", 20},
    {"arnoldi", 85},
    {"autocorrf", 17},
    {"axi", 22},
    {"axirotate", 11},
    {"bc", 8},
    {"bouss", 51},
    {"boundary", 8},
    {"btag", 61},
    {"cfl", 8},
    {"chref", 11},
    {"config", 78},
    {"debug", 3},
    {"diff", 2},
    {"directives", 26},
    {"dt", 7},
    {"endl", 4},
    {"energyf", 6},
    {"exit", 2},
    {"filt_s_adv", 5},
    {"flowrate", 8},
    {"flux", 15},
    {"forces", 12},
    {"fourier", 50},
    {"fourierload", 3},
    {"fourierstore", 3},
    {"freeze", 4},
    {"getminmax", 49},
    {"gravity", 8},
    {"gvar_curve", 7},
    {"gvar_dt", 11},
    {"gvar_init_field", 4},
    {"gvar_init_scalar_field", 3},
    {"gvar_lorenz", 11},
    {"gvar_kink", 6},
    {"gvar_movref", 8},
    {"gvar_monitor", 1},
    {"gvar_n", 4},
    {"gvar_re", 5},
    {"gvar_rkv", 2},
    {"gvar_scalar_diff", 4},
    {"gvar_usrvar", 7},
    {"help", 3},
    {"immerse", 1},
    {"init", 38},
    {"int", 32},
    {"intf", 19},
    {"iterate", 13},
    {"l2", 21},
    {"load", 46},
    {"loop", 7},
    {"lsa", 153},
    {"macro", 7},
    {"mask", 24},
    {"mesh", 7},
    {"mesh_file", 6},
    {"meshes", 39},
    {"meshpts", 6},
    {"moments", 31},
    {"monitor", 25},
    {"nu", 6},
    {"order", 30},
    {"outlet", 23},
    {"pbc", 6},
    {"pert", 25},
    {"pgrad", 7},
    {"plot", 9},
    {"pres", 2},
    {"quasi2d", 24},
    {"rand", 8},
    {"re", 2},
    {"reconload", 68},
    {"reconstore", 37},
    {"restart", 6},
    {"rkv", 4},
    {"rotate", 19},
    {"sample", 30},
    {"samplef", 14},
    {"save", 39},
    {"scalar", 14},
    {"set", 26},
    {"stab", 17},
    {"stability", 9},
    {"step", 10},
    {"stopcrit", 20},
    {"svd", 244},
    {"t", 4},
    {"tec_floq", 52},
    {"tecp", 109},
    {"tecplot", 9},
    {"temperature", 7},
    {"tg", 221},
    {"timestep", 8},
    {"track", 78},
    {"transgrowth", 40},
    {"vismat", 6},
    {"womersley", 33},
    {"wvel", 5},
};

TEST(HelpTexts, TopicsInOrderWithTheirSizesAndLayout) {
  const auto& topics = help_topics();
  ASSERT_EQ(topics.size(), std::size(kTopicSizes));
  int words = 0, total = 0, empty = 0;
  std::map<int, int> at_indent;
  for (std::size_t k = 0; k < topics.size(); ++k) {
    const HelpTopic& t = *topics[k];
    EXPECT_EQ(t.words[0], kTopicSizes[k].word) << k;
    EXPECT_EQ(static_cast<int>(t.lines.size()), kTopicSizes[k].lines) << t.words[0];
    EXPECT_EQ(t.lines[0].indent, 2) << t.words[0];  // every topic opens with its synopsis
    for (std::string_view w : t.words) words += !w.empty();
    for (const HelpLine& l : t.lines) {
      ++total;
      if (l.indent == 0 && l.text.empty())
        ++empty;
      else
        ++at_indent[l.indent];
      EXPECT_LE(help_line_text(l).size(), 127u) << t.words[0] << ": " << l.text;
      // Indents are held as numbers; only the drawing of `meshes` (indent 0) starts blank.
      if (l.indent > 0)
        EXPECT_TRUE(l.text.empty() || l.text.front() != ' ') << t.words[0] << ": " << l.text;
    }
  }
  EXPECT_EQ(words, 124);
  EXPECT_EQ(total, 2461);
  EXPECT_EQ(empty, 26);
  EXPECT_EQ(at_indent[2], 110);
  EXPECT_EQ(at_indent[4], 1457);
  EXPECT_EQ(at_indent[8], 201);
  EXPECT_EQ(at_indent[12], 80);
  EXPECT_EQ(at_indent[14], 377);
}

TEST(HelpTexts, EveryWordOfTheCommandListHasAText) {
  std::ostringstream page;
  help_list(page);
  int listed = 0;
  for (const std::string& line : lines_of(page.str())) {
    const auto colon = line.find(':');
    if (line.rfind("  ", 0) != 0 || colon == std::string::npos ||
        line.find("HELP UTILITY") != line.npos)
      continue;
    std::string word = line.substr(2, colon - 2);
    if (word.find(' ') != std::string::npos) continue;  // a rule, not an entry
    std::transform(word.begin(), word.end(), word.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    ++listed;
    EXPECT_NE(find_help_topic(word), nullptr) << word;
  }
  EXPECT_EQ(listed, 63 + 12 + 12);
}

std::string in_capitals(std::string_view w) {
  std::string u(w);
  std::transform(u.begin(), u.end(), u.begin(), [](unsigned char c) { return std::toupper(c); });
  return u;
}

// Whether text holds word as a whole word (not inside a longer one such as "RESTART").
bool names_word(std::string_view text, std::string_view word) {
  const auto part = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  for (auto p = text.find(word); p != std::string_view::npos; p = text.find(word, p + 1))
    if ((p == 0 || !part(text[p - 1])) &&
        (p + word.size() == text.size() || !part(text[p + word.size()])))
      return true;
  return false;
}

// Every word the interpreter takes as a command, the short parameter words and the older
// names among them, leads to a text, and that text names the word, so that the reader sees
// why it is the one shown: `help dt` is not refused although `dt 0.004` is a command.
TEST(HelpTexts, EveryCommandWordLeadsToATextThatNamesIt) {
  for (const Command& c : command_table()) {
    const HelpTopic* t = find_help_topic(c.word);
    ASSERT_NE(t, nullptr) << c.word;
    EXPECT_NE(info(c.word), kHeader + kRefusal) << c.word;
    std::string text;
    for (const HelpLine& l : t->lines) text += help_line_text(l) + "\n";
    EXPECT_TRUE(names_word(text, in_capitals(c.word))) << c.word << " is not named by its text";
  }
  // A word that points elsewhere names the topic it points to, and the short words say
  // what they do beyond their `set` form.
  for (const auto& [word, says] : std::initializer_list<std::pair<const char*, const char*>>{
           {"dt", "interpolates"},
           {"dt", "HELP SET"},
           {"rkv", "HELP SET"},
           {"t", "HELP SET"},
           {"re", "obsolete"},
           {"fourierload", "HELP RECONLOAD"},
           {"fourierstore", "HELP RECONSTORE"},
           {"floq", "older name of PERT"}})
    EXPECT_NE(info(word).find(says), std::string::npos) << word << ": " << says;
}

// Every topic that a text sends the reader to ("see HELP SET", "help int") exists.
TEST(HelpTexts, EveryTopicATextPointsToExists) {
  int pointers = 0;
  for (const HelpTopic* t : help_topics())
    for (const HelpLine& l : t->lines) {
      const std::string_view s = l.text;
      for (std::size_t p = s.find("HELP "); p != std::string_view::npos;
           p = s.find("HELP ", p + 1)) {
        std::size_t e = p + 5;
        while (e < s.size() && (std::isupper(static_cast<unsigned char>(s[e])) || s[e] == '_' ||
                                std::isdigit(static_cast<unsigned char>(s[e]))))
          ++e;
        if (e == p + 5 || s.substr(p + 5, e - p - 5) == "UTILITY") continue;
        std::string word(s.substr(p + 5, e - p - 5));
        std::transform(word.begin(), word.end(), word.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        EXPECT_NE(find_help_topic(word), nullptr) << t->words[0] << " points to " << word;
        ++pointers;
      }
    }
  EXPECT_GE(pointers, 20);  // the scan finds them
}

TEST(HelpTexts, EveryTextIsReachableByEachOfItsWordsAndPrintsWhole) {
  for (const HelpTopic* t : help_topics()) {
    std::string expected = kHeader;
    for (const HelpLine& l : t->lines) expected += help_line_text(l) + "\n";
    for (std::string_view w : t->words) {
      if (w.empty()) continue;
      EXPECT_EQ(find_help_topic(w), t) << w;
      EXPECT_EQ(info(w), expected) << w;
      EXPECT_EQ(info(std::string(w) + std::string(80 - w.size(), ' ')), expected) << w;
    }
  }
  EXPECT_EQ(info("quit"), info("stop"));
  EXPECT_EQ(info("exit"), info("stop"));
  EXPECT_EQ(info("floq"), info("pert"));
}

// The outlet code says what it imposes, where that is exact and what to give elsewhere.
TEST(HelpTexts, TheOutletSaysWhatItImposesAndWhereItIsExact) {
  const std::string config = info("config");
  for (const char* words : {"zero normal gradient", "reference level 0", "fully developed",
                            "VEL 2 <du/dn> <dv/dn>", "move the outlet downstream"})
    EXPECT_NE(config.find(words), std::string::npos) << words;
}

struct UnknownCase {
  const char* name;
  std::string word;
  const char* near = "";  // the words offered, as the prompt offers commands
};

class HelpUnknownWord : public testing::TestWithParam<UnknownCase> {};

// No topic is taken for a word that is not one of its own; a slip of the keys close to
// topic words is answered with them, in the line the prompt writes for a command word.
TEST_P(HelpUnknownWord, GetsTheHeaderAndTheRefusalAndTheNearestWords) {
  const UnknownCase& c = GetParam();
  EXPECT_EQ(info(c.word), kHeader + kRefusal +
                              (*c.near ? "     Did you mean " + std::string(c.near) + "?\n" : ""));
}

INSTANTIATE_TEST_SUITE_P(
    Words, HelpUnknownWord,
    testing::Values(
        UnknownCase{"prefix", "adv"}, UnknownCase{"longer", "advection"},
        UnknownCase{"endl_prefix", "end", "ENDL"},
        UnknownCase{"old_name_cut", "fourierlo", "FOURIER or FOURIERLOAD"},
        UnknownCase{"set_word_longer", "rkvs", "RKV"}, UnknownCase{"typed_slip", "stpe", "STEP"},
        UnknownCase{"word_slip", "tecplto", "TECPLOT"}, UnknownCase{"cfg", "cfg", "CFL"},
        UnknownCase{"people_word_slip", "temprature", "TEMPERATURE"},
        UnknownCase{"people_word_plural", "timesteps", "TIMESTEP"}, UnknownCase{"gvar", "gvar"},
        UnknownCase{"gvar_prefix", "gvar_init"}, UnknownCase{"statement", "btags", "BTAG"},
        UnknownCase{"mesh_prefix", "mesh_", "MESH"}, UnknownCase{"default_prefix", "lsa_", "LSA"},
        UnknownCase{"track_operation", "inject_steps"}, UnknownCase{"tec", "tec", "TECP"},
        UnknownCase{"capitals", "ADVECT"}, UnknownCase{"leading_blank", " advect", "ADVECT"},
        UnknownCase{"empty", ""}, UnknownCase{"too_long", std::string(80, 'a')},
        UnknownCase{"cut_topic", "advect" + std::string(75, 'x')}),
    [](const testing::TestParamInfo<UnknownCase>& i) { return std::string(i.param.name); });

// Every statement word the configuration reader takes has a text of its own, and the
// `config` text lists exactly those words, each of which `help` then describes.
TEST(HelpTexts, EveryConfigurationKeywordHasATextThatConfigNames) {
  const std::vector<std::string_view> keywords = cfg_keywords();
  for (std::string_view w : keywords) {
    const HelpTopic* t = find_help_topic(w);
    ASSERT_NE(t, nullptr) << w;
    std::string upper(w);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return std::toupper(c); });
    EXPECT_EQ(help_line_text(t->lines[0]).rfind("  " + upper + " ", 0), 0u) << w;
  }
  const HelpTopic* config = find_help_topic("config");
  ASSERT_NE(config, nullptr);
  const auto list = std::find_if(config->lines.begin(), config->lines.end(), [](const HelpLine& l) {
    return l.text.starts_with("Each statement of the file has a description of its own");
  });
  ASSERT_NE(list, config->lines.end());
  std::set<std::string> listed;
  for (auto l = list + 1; l != config->lines.end(); ++l) {
    std::istringstream words{std::string(l->text)};
    for (std::string w; words >> w;) listed.insert(w.substr(0, w.size() - 1));  // "w," or "w."
  }
  EXPECT_EQ(listed, std::set<std::string>(keywords.begin(), keywords.end()));
}

// Each group of texts prints, topic by topic, exactly as in its reviewed golden file. With
// DORUN_UPDATE_GOLDEN set the files are written instead (then read them before committing).
struct Group {
  const char* name;
  std::span<const HelpTopic> (*topics)();
};
constexpr Group kGroups[] = {
    {"interpreter", help_texts_interpreter},
    {"config", help_texts_config},
    {"models", help_texts_models},
    {"perturbation", help_texts_perturbation},
    {"stability", help_texts_stability},
    {"analysis", help_texts_analysis},
    {"files", help_texts_files},
    {"particles", help_texts_particles},
    {"tecplot", help_texts_tecplot},
};

class HelpGolden : public testing::TestWithParam<Group> {};

TEST_P(HelpGolden, GroupPrintsAsReviewed) {
  std::string printed;
  for (const HelpTopic& t : GetParam().topics()) printed += info(t.words[0]);
  const fs::path golden = fs::path(DORUN_SOURCE_DIR) / "tests" / "app" / "golden" /
                          (std::string("help_") + GetParam().name + ".txt");
  if (std::getenv("DORUN_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(golden, std::ios::binary) << printed;
    GTEST_SKIP() << "wrote " << golden;
  }
  std::ifstream in(golden, std::ios::binary);
  ASSERT_TRUE(in) << golden;
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(printed, expected.str());
}

INSTANTIATE_TEST_SUITE_P(Groups, HelpGolden, testing::ValuesIn(kGroups),
                         [](const testing::TestParamInfo<Group>& i) {
                           return std::string(i.param.name);
                         });

TEST(HelpTexts, MeshDrawingLabelsStandInTheirColumns) {
  const HelpTopic* meshes = find_help_topic("meshes");
  ASSERT_NE(meshes, nullptr);
  const auto drawing = meshes->lines.subspan(27, 11);
  struct Label {
    int line, column;
    const char* text;
  };
  const Label labels[] = {
      {2, 11, "2D:"}, {2, 41, "3D:"}, {2, 56, "B6"}, {3, 22, "B3"}, {4, 48, "B4"},  {4, 59, "N7"},
      {5, 19, "N4"},  {5, 25, "N3"},  {5, 52, "N8"}, {5, 63, "N6"}, {5, 67, "B3"},  {6, 15, "B4"},
      {6, 56, "N5"},  {7, 28, "B2"},  {7, 60, "N3"}, {8, 19, "N1"}, {8, 25, "N2"},  {8, 47, "B5"},
      {8, 52, "N4"},  {8, 63, "N2"},  {9, 56, "N1"}, {9, 66, "B2"}, {10, 22, "B1"}, {11, 58, "B1"},
  };
  for (const HelpLine& l : drawing) EXPECT_EQ(help_line_text(l).size(), 68u) << l.text;
  EXPECT_EQ(drawing[0].text.find_first_not_of(' '), std::string_view::npos);
  for (const Label& b : labels)
    EXPECT_EQ(help_line_text(drawing[b.line - 1]).substr(b.column - 1, std::strlen(b.text)), b.text)
        << b.line << ":" << b.column;
  // No other vertex or boundary label hides in the line work.
  int found = 0;
  for (const HelpLine& l : drawing)
    for (std::size_t p = 0; p + 1 < l.text.size(); ++p)
      found += (l.text[p] == 'N' || l.text[p] == 'B') && std::isdigit(l.text[p + 1]);
  EXPECT_EQ(found, 22);
}

TEST(HelpTexts, ElementOrderIsTheNodeCountNotTheDegree) {
  for (const HelpTopic* t : help_topics())
    for (const HelpLine& l : t->lines) {
      const std::string_view s = l.text;
      if (s.find("polynomial degree") != s.npos || s.find("polynomial order") != s.npos)
        EXPECT_NE(s.find("N - 1"), s.npos) << t->words[0] << ": " << s;
    }
  const std::string gvar_n = info("gvar_n");
  EXPECT_NE(gvar_n.find("number of nodes per element side \"N\""), std::string::npos);
  EXPECT_NE(info("config").find("gvar_N   --> Number of nodes per element side (default = 5)"),
            std::string::npos);
}

// Option words a text names: in its synopsis and option heads every word that starts with
// "-" and a letter (after a blank, a bracket or a quote); elsewhere such words in quotes.
std::vector<std::string> option_words(std::string_view line) {
  std::vector<std::string> words;
  for (std::size_t p = 0; p + 1 < line.size(); ++p) {
    if (line[p] != '-' || !std::isalpha(static_cast<unsigned char>(line[p + 1]))) continue;
    if (p > 0 && std::string_view(" [\"(").find(line[p - 1]) == std::string_view::npos) continue;
    std::size_t e = p + 1;
    while (e < line.size() && (std::isalnum(static_cast<unsigned char>(line[e])) || line[e] == '_'))
      ++e;
    std::string w(line.substr(p, e - p));
    std::transform(w.begin(), w.end(), w.begin(), [](unsigned char c) { return std::tolower(c); });
    words.push_back(w);
  }
  return words;
}

// The option a command takes a typed word for: the longest of its options that begins it.
std::string_view recognised(const Command& c, std::string_view word) {
  return table_option(c.word, word);
}

TEST(HelpTexts, OptionsNamedInATextAreThoseItsCommandRecognises) {
  int checked = 0;
  for (const Command& c : command_table()) {
    const HelpTopic* t = find_help_topic(c.word);
    if (t == nullptr) continue;
    std::set<std::string_view> mentioned;
    for (const HelpLine& l : t->lines) {
      const bool offered = l.indent == 2 || l.indent == 8;  // synopsis, option heads, forms
      for (const std::string& w : option_words(l.text)) {
        const std::string_view r = recognised(c, w);
        if (offered) EXPECT_FALSE(r.empty()) << c.word << " names " << w;
        if (offered || l.text.find("\"" + w) != std::string_view::npos) mentioned.insert(r);
      }
    }
    for (std::string_view o : c.options) EXPECT_TRUE(mentioned.count(o)) << c.word << " " << o;
    ++checked;
  }
  EXPECT_EQ(checked, 68);
}

// Every option a command recognises is described, not only named: it heads a line of its
// own in the option list, or stands in the synopsis (or a quoted form) of the command.
TEST(HelpTexts, EveryOptionACommandRecognisesIsDescribed) {
  for (const Command& c : command_table()) {
    const HelpTopic* t = find_help_topic(c.word);
    if (t == nullptr) continue;
    std::set<std::string_view> described;
    for (const HelpLine& l : t->lines) {
      if (l.indent != 2 && l.indent != 8) continue;
      const std::vector<std::string> words = option_words(l.text);
      if (l.indent == 2)
        for (const std::string& w : words) described.insert(recognised(c, w));
      else if (!words.empty() && l.text.front() == '-')
        described.insert(recognised(c, words.front()));
      else if (!l.text.empty() && l.text.front() == '"')
        for (const std::string& w : words) described.insert(recognised(c, w));
    }
    for (std::string_view o : c.options)
      EXPECT_TRUE(described.count(o)) << c.word << " does not describe " << o;
  }
}

// A synopsis names every option its command reads, as the command-table entry lists them
// (the option scans take no other word): a user who reads only the first lines of a text
// sees all that the command can be told.
TEST(HelpTexts, EverySynopsisNamesEveryOptionItsCommandReads) {
  int checked = 0;
  for (const Command& c : command_table()) {
    const HelpTopic* t = find_help_topic(c.word);
    if (t == nullptr || c.options.empty()) continue;
    std::set<std::string_view> named;
    for (const HelpLine& l : t->lines) {
      if (l.indent != 2) break;  // the synopsis: the opening lines at [2]
      for (const std::string& w : option_words(l.text)) named.insert(recognised(c, w));
    }
    for (std::string_view o : c.options)
      EXPECT_TRUE(named.count(o)) << c.word << "'s synopsis does not name " << o;
    ++checked;
  }
  EXPECT_EQ(checked, 30);
}

// What a command does that a user would not guess is in its text (the end-to-end cases
// show each behaviour): the stability drivers end the program, the SE/Fourier Tecplot
// file keeps the pressure's mean under "-m" and "-nozero", and a sample point without z
// lies on z = 0.
TEST(HelpTexts, TextsSayWhatTheCommandDoesBeyondItsName) {
  const std::pair<const char*, const char*> says[] = {
      {"lsa", "it ends the program, as EXIT"},
      {"svd", "it ends the program, as EXIT"},
      {"tg", "it ends the program, as EXIT"},
      {"tecp", "with a <mode_num> of 1 or\n"},
      {"tecp", "more they hold their mean plus that mode"},
      {"tecp", "the scalar keep their zero-wavenumber mode (their mean over the span)."},
      {"sample", "out reads as 0: there \"-x <x> <y>\" samples the point (x, y, 0)."},
      {"sample", "without this option no sample is taken."},
  };
  for (const auto& [word, text] : says) EXPECT_NE(info(word).find(text), std::string::npos) << word;
}

// The drivers' texts say what each number they print while they run is: the vector line,
// the convergence test's count and logarithm (of what, and when it means converged), the
// estimates, when the tests come, and how a run going nowhere shows.
TEST(HelpTexts, DriversSayWhatTheyPrintWhileRunning) {
  for (const char* word : {"lsa", "svd", "tg"}) {
    std::string text = info(word);
    // The lines are read as one paragraph.
    for (std::size_t at; (at = text.find("\n    ")) != std::string::npos;) text.replace(at, 5, " ");
    for (const char* says :
         {"\"Arnoldi vector j of <ncv> of field k goes to the",
          "builds <ncv> vectors, one a pass, before it", "first tests them",
          "\"Number of converged eigenvalues\" and \"Log(residual)\"",
          "the natural logarithm of a wanted value's error bound over tol |mu|", "tol = 10^<tol>",
          "below 0", "2.3", "\"Ritz value\" lines", "largest first", "some <ncv>/2 passes later",
          "over five tests, a line says the iteration makes no headway", "raise -ncv",
          "no longer integrated"})
      EXPECT_NE(text.find(says), std::string::npos) << word << ": " << says;
  }
  EXPECT_NE(info("tg").find("is the energy growth over tau"), std::string::npos);
  // lsa and svd say how many passes a run like the cylinder wake's takes.
  for (const char* word : {"lsa", "svd"})
    EXPECT_NE(info(word).find("some 40 to 55\n    passes are typical of such a run"),
              std::string::npos)
        << word;
}

// The text of `tg` opens with its synopsis, what it prints and writes, and one complete
// example before its options and the detail of the analysis: the commands of
// examples/transient_growth (whose test checks the growth it finds), with that growth.
TEST(HelpTexts, TgOpensWithItsSynopsisAndOneCompleteExample) {
  const HelpTopic* t = find_help_topic("tg");
  ASSERT_NE(t, nullptr);
  const fs::path example = fs::path(DORUN_SOURCE_DIR) / "examples" / "transient_growth";
  std::vector<std::string> commands;
  std::ifstream in(example / "commands.txt");
  for (std::string l; std::getline(in, l);)
    if (!l.empty() && l[0] != '#') commands.push_back(l);
  ASSERT_FALSE(commands.empty());
  std::size_t first = 0;
  while (first < t->lines.size() && t->lines[first].text != commands[0]) ++first;
  ASSERT_LT(first, 20u) << "the example stands among the first lines";
  for (std::size_t k = 0; k < commands.size(); ++k) {
    ASSERT_LT(first + k, t->lines.size());
    EXPECT_EQ(t->lines[first + k].indent, 8);
    EXPECT_EQ(t->lines[first + k].text, commands[k]);
  }
  // Before the example only the synopsis and its paragraph; the options and the detail
  // come after it.
  for (std::size_t k = 0; k < first; ++k) EXPECT_LE(t->lines[k].indent, 4) << t->lines[k].text;
  const std::string text = info("tg");
  const std::size_t example_at = text.find(commands.back());
  for (const char* later : {"\n        -prefix <string>\n", "The adjoint integration of TG",
                            "The converged modes are listed", "While it runs"})
    EXPECT_GT(text.find(later), example_at) << later;
  // What it prints, writes and finds, as the program and the example's README say it.
  for (const char* says : {"\"Converged eigenvalues (the energy growth G over tau = ...)\"",
                           "\"<prefix>fieldNN_eigenvalues.dat\"",
                           "\"<prefix>fieldNN_save_eig0001.dat\"", "G = 196.17196 "})
    EXPECT_LT(text.find(says), example_at + 400) << says;
  std::ifstream readme(example / "README.md");
  std::stringstream r;
  r << readme.rdbuf();
  EXPECT_NE(r.str().find("G over tau = 76: 196.17196"), std::string::npos);
}

// Misspellings the texts once held stay out of every topic and of the command list.
TEST(HelpTexts, NoTextHoldsAKnownMisspelling) {
  std::ostringstream all;
  help_list(all);
  for (const HelpTopic* t : help_topics()) all << info(t->words[0]);
  for (const char* wrong : {"(num_iterations>", "integation", "graduents", "cornders", "superceded",
                            "This is option", "tensor,\n", "dw/dy, dv/dz"})
    EXPECT_EQ(all.str().find(wrong), std::string::npos) << wrong;
}

// The words the interpreter reads besides the command table have texts too: `endl`, which
// ends a loop body.
TEST(HelpTexts, LoopEndHasAText) {
  const HelpTopic* t = find_help_topic("endl");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(help_line_text(t->lines[0]).rfind("  ENDL", 0), 0u);
}

// The words people type for what DORUN names otherwise each lead to a text that names
// where it is; typed as a command, each is followed by a line that points to that text.
TEST(HelpTexts, WordsPeopleTypeLeadToWhereTheThingIs) {
  const std::pair<const char*, std::vector<const char*>> cases[] = {
      {"nu", {"RKV = 1/nu", "HELP RKV", "GVAR_RKV"}},
      {"viscosity", {"RKV = 1/nu"}},
      {"reynolds", {"Reynolds number U L / nu"}},
      {"cfl", {"no CFL number", "HELP DT", "HELP STEP"}},
      {"restart", {"SAVE", "LOAD", "HELP ARNOLDI"}},
      {"plot", {"tecp -t", "ParaView", "scripts/plot", "dorun_plot"}},
      {"paraview", {"tecp -t"}},
      {"directives",
       {"#INCLUDE <file>", "#ECHO [OFF]", "#CONCAT [<mark>]", "#WIDTH <n>", "#DEBUG [OFF]",
        "#REVERT"}},
      {"#include", {"#INCLUDE <file>"}},
      {"include", {"#INCLUDE <file>"}},
      {"#echo", {"#ECHO [OFF]"}},
      {"#concat", {"#CONCAT [<mark>]"}},
      {"#width", {"#WIDTH <n>"}},
      {"#revert", {"#REVERT"}},
      {"#debug", {"#DEBUG [OFF]"}},
      {"macro", {"HELP DIRECTIVES", "#INCLUDE"}},
      {"loop", {"HELP DIRECTIVES", "#INCLUDE"}},
      {"tecplot", {"tecp -t", "tec_out.plt", "HELP TECP"}},
      {"vtk", {"meshio convert", "tec_out.vtu"}},
      {"courant", {"no CFL number", "GVAR_DT", "HELP DT"}},
      {"timestep", {"TIMESTEP: Not commands", "no CFL number", "GVAR_DT", "HELP DT"}},
      {"time_step", {"no CFL number"}},
      {"temperature",
       {"the scalar field S", "\"btag <tag_num> s", "GVAR_SCALAR_DIFF", "HELP SCALAR",
        "HELP GRAVITY", "examples/convection"}},
      {"heat", {"the scalar field S"}},
      {"gravity",
       {"BOUSS", "\"bouss -1 <coeff>\"", "btag <tag_num> s", "GVAR_SCALAR_DIFF",
        "GVAR_INIT_SCALAR_FIELD", "HELP SCALAR"}},
      {"boussinesq", {"HELP BOUSS"}},
      {"buoyancy", {"HELP BOUSS"}},
      {"stability", {"\"pert <m>\"", "FREEZE", "RECONLOAD", "LSA", "STAB", "HELP TG", "HELP SVD"}},
      {"floquet", {"the Floquet", "HELP LSA", "HELP RECONLOAD"}},
      {"eigenvalue", {"HELP LSA"}},
      {"mesh", {"mesh_file <name>", "HELP MESHES", "GVAR_N", "make_box_mesh", "HELP MESHPTS"}},
      {"grid", {"HELP MESH_FILE"}},
      {"bc", {"btag <tag_num> <var> <ID>", "HELP BTAG", "1 a given value", "2 a given normal"}},
      {"boundary", {"HELP BTAG"}},
      {"outlet",
       {"\"btag <n> vel 3\"", "two passes", "fixed point", "both of the scheme's order",
        "Nothing needs", "records the count"}},
      {"open", {"OUTLET, OPEN SIDE"}},
      {"periodic", {"4 periodic", "HELP FOURIER", "HELP PGRAD"}},
  };
  for (const auto& [word, says] : cases) {
    const std::string text = info(word);
    ASSERT_NE(text, kHeader + kRefusal) << word;
    for (const char* s : says) EXPECT_NE(text.find(s), std::string::npos) << word << ": " << s;
  }
  for (const char* word :
       {"nu",          "viscosity", "reynolds", "cfl",     "restart",  "plot",    "paraview",
        "include",     "tecplot",   "vtk",      "courant", "timestep", "gravity", "boussinesq",
        "temperature", "stability", "floquet",  "mesh",    "bc",       "outlet",  "periodic"}) {
    EXPECT_EQ(find_command(word), nullptr) << word;
    const std::string_view line = command_pointer(word);
    const auto see = line.find("(see HELP ");
    ASSERT_NE(see, std::string_view::npos) << word;
    std::string topic(line.substr(see + 10, line.find(')', see) - see - 10));
    std::transform(topic.begin(), topic.end(), topic.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    EXPECT_EQ(find_help_topic(topic), find_help_topic(word)) << word << ": " << line;
  }
  EXPECT_TRUE(command_pointer("step").empty());
  EXPECT_TRUE(command_pointer("stpe").empty());
  // Plain `help` names these topics, each under its first word.
  std::ostringstream page;
  help_list(page);
  for (const char* word : {"BC", "CFL", "DIRECTIVES", "GRAVITY", "MESH", "NU", "PLOT", "RESTART",
                           "STABILITY", "TEMPERATURE"})
    EXPECT_NE(page.str().find("\n  " + std::string(word) + ": "), std::string::npos) << word;
}

// What posing a stability problem needs and took running to find: the axis of an AXI run,
// the components of a field without WVEL, the streamwise wavenumbers of a periodic box;
// and how a layer between plates is posed under gravity along x.
TEST(HelpTexts, StabilityTextsSayWhatPosingAProblemNeeds) {
  const std::pair<const char*, std::vector<const char*>> cases[] = {
      {"pert",
       {"carries all three perturbation velocity components", "with or without WVEL", "2*pi*n/L",
        "L = 2*pi/alpha", "the axis takes no condition of the user's"}},
      {"axi",
       {"The axis takes no condition of the user's", "\"vel 5\", which is the same",
        "u held at 0 there", "v and w unless m = 1"}},
      {"bouss",
       {"plates stand at x = 0", "spanwise wavenumber of PERT", "bouss -1 <Ra>",
        "a scan in Ra made in one", "\"stab ra.dat\"",
        "The first row that STAB writes for each Ra is no growth",
        "read the row after \"step 400\""}},
      {"getminmax",
       {"those of the polynomial through these nodal values (the function's interpolant)",
        "may have a minimum a little below zero", "SAMPLE gives the flow itself at a point"}},
      {"tecp",
       {"its least value at the element nodes is then made 0",
        "With \"-n\" the points between the nodes take each element's polynomial",
        "A wall, a streamline, holds one psi only to the fit's error", "single precision"}},
  };
  for (const auto& [word, says] : cases) {
    // The lines as one text, each without its indent, so that a phrase may cross them.
    std::string text;
    for (const std::string& l : lines_of(info(word))) text += std::string(trim(l)) + " ";
    for (const char* s : says) EXPECT_NE(text.find(s), std::string::npos) << word << ": " << s;
  }
}

}  // namespace
}  // namespace dorun
