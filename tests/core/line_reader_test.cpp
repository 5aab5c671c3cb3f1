// SPDX-License-Identifier: GPL-2.0-or-later
// Logical lines, item splitting, directives, limits and the input error report.
#include "core/line_reader.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/fatal.hpp"
#include "scratch_dir.hpp"

namespace dorun {
namespace {

using Items = std::vector<std::string>;

// Reads every logical line of text; returns each line's items (quotes removed).
std::vector<Items> read_all(LineReader& r, const std::string& text) {
  std::istringstream in(text);
  InputSource src = InputSource::from_stream(in);
  std::vector<Items> lines;
  while (r.read_line(src)) {
    Items items;
    for (int k = 1; k <= r.num_items(); ++k) items.push_back(r.item_text(k));
    lines.push_back(items);
  }
  EXPECT_EQ(r.num_items(), -1);
  return lines;
}

// Runs text through a fresh reader and returns what it printed before the Fatal.
std::string fatal_output(const std::string& text) {
  std::ostringstream out;
  LineReader r(out);
  EXPECT_THROW(read_all(r, text), Fatal) << text;
  return out.str();
}

struct SplitCase {
  const char* text;
  Items items;
};

TEST(LineReader, SplitsLinesIntoItems) {
  const std::vector<SplitCase> cases = {
      {"step 10", {"step", "10"}},
      {"set dt 0.01 +++\n  0.02", {"set", "dt", "0.01", "0.02"}},
      {"abc+++\ndef", {"abcdef"}},
      {"a +++ b", {"a", "+++", "b"}},
      {"'x +++' y", {"x +++", "y"}},
      {"'x +++\ny'", {"x y"}},  // the mark continues a line even inside quotes
      {",a", {"", "a"}},
      {"a,,b", {"a", "", "b"}},
      {"a , b", {"a", "b"}},
      {"a ,b", {"a", "b"}},
      {"a,", {"a"}},
      {"a,,", {"a", ""}},
      {"x(1)", {"x"}},
      {"a (b c) d", {"a", "d"}},
      {"f(x)g", {"f", "g"}},
      {"a (b (c) d) e", {"a", "e"}},
      {"a (b c", {"a"}},
      {"a ) b", {"a", ")", "b"}},
      {"'a b'", {"a b"}},
      {"\"it's, (here)\"", {"it's, (here)"}},
      {"abc'd", {"abc'd"}},
      {"''", {""}},
      {"'a'(c) b", {"a", "b"}},
      {"'a',b", {"a", "b"}},
      {"a\tb\t", {"a", "b"}},
      {"a b\r", {"a", "b"}},
      {"abc+++\r\ndef\r", {"abcdef"}},
      {"a +++\n#x", {"a", "#x"}},  // only the start of a logical line makes a directive
  };
  for (const auto& c : cases) {
    LineReader r;
    const auto lines = read_all(r, c.text);
    ASSERT_EQ(lines.size(), 1u) << c.text;
    EXPECT_EQ(lines[0], c.items) << c.text;
  }
}

TEST(LineReader, ContinuationJoinsWithoutSeparator) {
  std::istringstream in("set dt 0.01 +++\n  0.02\n");
  InputSource src = InputSource::from_stream(in);
  LineReader r;
  ASSERT_TRUE(r.read_line(src));
  EXPECT_EQ(r.line(), "set dt 0.01   0.02");
  EXPECT_EQ(r.num_items(), 4);
}

TEST(LineReader, BlankLinesSkippedOnlyWhenAsked) {
  LineReader keep;
  EXPECT_EQ(read_all(keep, "\n   \n(only a comment)\nx\n"),
            (std::vector<Items>{{}, {}, {}, {"x"}}));
  LineReader skip;
  skip.input_options({.skip_blank_lines = true});
  EXPECT_EQ(read_all(skip, "\n   \n(only a comment)\nx\n"), (std::vector<Items>{{"x"}}));
}

TEST(LineReader, CommentsAndDirectivesAreNeverReturned) {
  LineReader r;
  EXPECT_EQ(read_all(r, "# comment\n#\n  # indented\nword\n# note +++\nswallowed\nlast"),
            (std::vector<Items>{{"word"}, {"last"}}));
}

TEST(LineReader, ConcatDirective) {
  LineReader r;
  EXPECT_EQ(read_all(r, "#CONCAT \\\nab\\\ncd\n#concat\nab+++\n"),
            (std::vector<Items>{{"abcd"}, {"ab+++"}}));
  EXPECT_EQ(r.concat(), "");
  LineReader cut;
  read_all(cut, "#CONCAT 123456789\n");
  EXPECT_EQ(cut.concat(), "12345678");
}

TEST(LineReader, WidthDirectiveCutsPhysicalLines) {
  LineReader r;
  EXPECT_EQ(read_all(r, "#WIDTH ' 1 2'\nabcdefghijklmnop\n#WIDTH 5\nabcdefgh"),
            (std::vector<Items>{{"abcdefghijkl"}, {"abcde"}}));
  EXPECT_EQ(r.width(), 5);
}

TEST(LineReader, EchoDirective) {
  std::ostringstream out;
  LineReader r(out);
  read_all(r, "#ECHO\na   b\n\n#ECHO off\n#ECHO OFF\nc\n");
  // "#ECHO" itself is not echoed, "#ECHO OFF" is; "off" keeps echo on.
  EXPECT_EQ(out.str(), "a   b\n\n#ECHO off\n#ECHO OFF\n");
}

TEST(LineReader, DebugDirectivePrintsMarkersAndCount) {
  std::ostringstream out;
  LineReader r(out);
  read_all(r, "#DEBUG\nab 'c d'\n#ECHO\nab (x) cd\n#DEBUG OFF\n");
  EXPECT_EQ(out.str(), " 2 items\nab (x) cd\n++     ++\n 2 items\n#DEBUG OFF\n");
}

TEST(LineReader, StoredLoopBodyReplaysItemsUnchanged) {
  LineReader r;
  InputSource body = InputSource::from_items({{"step", "10"}, {"a b, (c)", "it's", ""}});
  ASSERT_TRUE(r.read_line(body));
  EXPECT_EQ(r.reada(), "step");
  EXPECT_EQ(r.readi(), 10);
  ASSERT_TRUE(r.read_line(body));
  EXPECT_EQ(r.reada(), "a b, (c)");
  EXPECT_EQ(r.reada(), "it's");
  EXPECT_EQ(r.readf(), 0.0);
  EXPECT_FALSE(r.read_line(body));
  body.rewind();
  ASSERT_TRUE(r.read_line(body));
  EXPECT_EQ(r.reada(), "step");
}

using IncludeFiles = ScratchDirTest;

TEST_F(IncludeFiles, SplicesNestedFilesAndReverts) {
  write("a.txt", "a1\n#INCLUDE b.txt\na2\n");
  write("b.txt", "b1\n#REVERT\nb2\n");
  LineReader r;
  EXPECT_EQ(read_all(r, "top\n#include a.txt\nafter\n"),
            (std::vector<Items>{{"top"}, {"a1"}, {"b1"}, {"a2"}, {"after"}}));
}

TEST_F(IncludeFiles, RewindClosesIncludesForASecondPass) {
  write("main.cfg", "first\n#INCLUDE part.cfg\nlast\n");
  write("part.cfg", "p1\np2\n");
  InputSource src = InputSource::open_file("main.cfg");
  LineReader r;
  ASSERT_TRUE(r.read_line(src));
  ASSERT_TRUE(r.read_line(src));
  EXPECT_EQ(r.reada(), "p1");
  EXPECT_EQ(src.include_level(), 1);
  src.rewind();
  EXPECT_EQ(src.include_level(), 0);
  std::vector<std::string> second;
  while (r.read_line(src)) second.push_back(r.reada());
  EXPECT_EQ(second, (std::vector<std::string>{"first", "p1", "p2", "last"}));
}

TEST_F(IncludeFiles, ReportNamesTheInnerFile) {
  write("a.txt", "#INCLUDE \"b.txt\"\n");
  write("b.txt", "ok\nset x 'abc\n");
  const std::string out = fatal_output("#INCLUDE a.txt\n");
  EXPECT_NE(out.find("   ***** Closing quote missing *****\n         Input line 2 in file b.txt\n"),
            std::string::npos)
      << out;
}

TEST_F(IncludeFiles, LimitsAndMissingFiles) {
  write("self.txt", "#INCLUDE self.txt\n");
  EXPECT_NE(fatal_output("#INCLUDE self.txt\n").find("Too many nested #INCLUDE files"),
            std::string::npos);
  EXPECT_NE(
      fatal_output("#INCLUDE nothere.txt\n").find("***** nothere.txt could not be opened *****"),
      std::string::npos);
  std::filesystem::create_directory("adir");
  EXPECT_NE(fatal_output("#INCLUDE adir\n").find("***** adir could not be opened *****"),
            std::string::npos);
  EXPECT_FALSE(InputSource::open_file("adir").ok());
  // Devices never end (or never give a line): only regular files are read.
  for (const char* device : {"/dev/zero", "/dev/null"}) {
    EXPECT_FALSE(InputSource::open_file(device).ok()) << device;
    EXPECT_NE(fatal_output(std::string("#INCLUDE ") + device + "\n")
                  .find(std::string("***** ") + device + " could not be opened *****"),
              std::string::npos)
        << device;
  }
  EXPECT_NE(fatal_output("#INCLUDE\n").find("No filename given in #include directive"),
            std::string::npos);
}

TEST(LineReader, InputErrorsAreFatalWithMessages) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"'a''b'", "   ***** Space or comma needed after quoted string *****"},
      {"'a'b", "   ***** Space or comma needed after quoted string *****"},
      {"#foo", "   ***** Unrecognized directive #FOO in input *****"},
      {"#comment", "   ***** Unrecognized directive #COMMENT in input *****"},
      {"#REVERT", "#REVERT while no #INCLUDE file is open"},
      {"#WIDTH 0", "#WIDTH needs a whole number from 1 to 2000"},
      {"#WIDTH 2001", "#WIDTH needs a whole number from 1 to 2000"},
      {"#WIDTH abc", "#WIDTH needs a whole number from 1 to 2000"},
      {"abc +++",
       "   Apparently concatenating at end-of-file\n\n   ***** Unexpected end of data file *****"},
      {std::string(81, 'x').replace(0, 161, std::string(161, ' ')), ""},
  };
  for (std::size_t i = 0; i + 1 < cases.size(); ++i) {
    const std::string out = fatal_output(cases[i].first);
    EXPECT_NE(out.find(cases[i].second), std::string::npos) << cases[i].first << "\n" << out;
  }
  std::string many;
  for (int k = 0; k < 81; ++k) many += "x ";
  EXPECT_NE(fatal_output(many).find("Too many items"), std::string::npos);
  std::string eighty;
  for (int k = 0; k < 80; ++k) eighty += "x,";
  LineReader r;
  EXPECT_EQ(read_all(r, eighty)[0].size(), 80u);
}

TEST(LineReader, OverlongContinuedLinesAreRefused) {
  const std::string part = std::string(900, 'a') + "+++\n";
  EXPECT_NE(fatal_output(part + part + part + "b\n").find("Input line longer than 2000 characters"),
            std::string::npos);
  LineReader r;  // two such parts fit
  EXPECT_EQ(read_all(r, part + part + "b\n")[0][0].size(), 1801u);
}

// A stream of one character repeated, with no line end, counting what is taken from it; it
// ends after `length` characters (a stand-in for /dev/zero that cannot run forever).
class EndlessLine : public std::streambuf {
 public:
  EndlessLine(char c, std::size_t length) : c_(c), left_(length) {}
  std::size_t taken = 0;

 protected:
  int_type underflow() override {
    return left_ == 0 ? traits_type::eof() : traits_type::to_int_type(c_);
  }
  int_type uflow() override {
    if (left_ == 0) return traits_type::eof();
    --left_;
    ++taken;
    return traits_type::to_int_type(c_);
  }

 private:
  char c_;
  std::size_t left_;
};

TEST(LineReader, LineWithoutEndIsRefusedAfterABoundedRead) {
  for (const char c : {'x', '\0', ' '}) {
    EndlessLine buf(c, 50'000'000);
    std::istream in(&buf);
    InputSource src = InputSource::from_stream(in);
    std::ostringstream out;
    LineReader r(out);
    EXPECT_THROW(r.read_line(src), Fatal) << int(c);
    EXPECT_NE(out.str().find("   ***** Input line longer than 2000 characters *****\n"),
              std::string::npos)
        << out.str();
    EXPECT_LE(buf.taken, std::size_t(kMaxLineChars + 2)) << int(c);
  }
  // Up to the limit a line is read (and cut at the width as before), CRLF included.
  LineReader r;
  EXPECT_EQ(read_all(r, std::string(kMaxLineChars, 'a') + "\r\nb\n"),
            (std::vector<Items>{{std::string(1000, 'a')}, {"b"}}));
}

TEST(LineReader, ReportShowsWindowAndCaret) {
  std::string text;
  for (int k = 0; k < 11; ++k) text += "ok\n";
  const std::string out = fatal_output(text + "set x 'abc\n");
  EXPECT_EQ(out,
            "\n   ***** Closing quote missing *****\n"
            "         Input line 12\n"
            "             set x 'abc    \n"
            "            ^\n\n");
  const std::string longer = fatal_output("set x 'abcdefghijklmnopqrstuvw");
  EXPECT_NE(longer.find("\n             set x 'abcdefghijklm ...\n"), std::string::npos) << longer;
}

TEST(ItemReaders, BadNumberCaretUnderItem) {
  std::ostringstream out;
  LineReader r(out);
  std::istringstream in("set dt abc\n");
  InputSource src = InputSource::from_stream(in);
  ASSERT_TRUE(r.read_line(src));
  EXPECT_EQ(r.readl(), "set");
  EXPECT_EQ(r.readl(), "dt");
  EXPECT_THROW(r.readf(), Fatal);
  EXPECT_EQ(out.str(),
            "\n   ***** Error reading real number *****\n"
            "         Input line 1\n"
            "             set dt abc    \n"
            "                    ^\n\n");
}

// Reads one line and returns the reader positioned before its first item.
struct OneLine {
  explicit OneLine(const std::string& text) : in(text), src(InputSource::from_stream(in)) {
    r.read_line(src);
  }
  std::ostringstream out;
  LineReader r{out};
  std::istringstream in;
  InputSource src;
};

TEST(ItemReaders, MissingAndEmptyItemsReadAsBlankOrZero) {
  OneLine a("step");
  EXPECT_EQ(a.r.readl(), "step");
  EXPECT_EQ(a.r.readi(), 0);
  EXPECT_EQ(a.r.item(), 1);
  OneLine b("a,,3");
  EXPECT_EQ(b.r.reada(), "a");
  EXPECT_EQ(b.r.readf(), 0.0);
  EXPECT_EQ(b.r.readi(), 3);
  OneLine c("'1.5' ''");
  EXPECT_EQ(c.r.readf(), 1.5);
  EXPECT_EQ(c.r.readf(), 0.0);
  OneLine d("abcdef ab SAVE");
  EXPECT_EQ(d.r.reada(4), "abcd");
  EXPECT_EQ(d.r.reada(4), "ab");
  EXPECT_EQ(d.r.readl(), "save");
  d.r.reread(-1);
  EXPECT_EQ(d.r.reada(), "SAVE");
  d.r.reread(-1);
  EXPECT_EQ(d.r.readu(), "SAVE");
  OneLine e("");
  EXPECT_EQ(e.r.num_items(), -1);
  EXPECT_EQ(e.r.reada(), "");
  EXPECT_EQ(e.r.readf(), 0.0);
  EXPECT_EQ(e.r.readi(), 0);
}

TEST(ItemReaders, KeepTargetWhenClearingIsOff) {
  OneLine a("x");
  a.r.input_options({.clear = false});
  std::string s = "old";
  a.r.reada(s);
  EXPECT_EQ(s, "x");
  a.r.reada(s);
  EXPECT_EQ(s, "x");
  double v = 2.5;
  a.r.readf(v);
  EXPECT_EQ(v, 2.5);
}

TEST(ItemReaders, Reread) {
  OneLine a("one two three four");
  a.r.reada();
  a.r.reread(-1);
  EXPECT_EQ(a.r.reada(), "one");
  a.r.reada();
  a.r.reread(-5);
  EXPECT_EQ(a.r.item(), 0);
  a.r.reread(3);
  EXPECT_EQ(a.r.reada(), "three");
  a.r.reread(0);
  EXPECT_EQ(a.r.reada(), "three");
  a.r.reread(9);
  EXPECT_EQ(a.r.reada(), "");
}

TEST(ItemReaders, NumberForms) {
  const std::vector<std::pair<std::string, double>> reals = {
      {"0.01", 0.01},  {".5", 0.5},    {"1e-6", 1e-6},  {"-2.5D3", -2500.0},
      {"100", 100.0},  {"+3", 3.0},    {"1.", 1.0},     {"5d0", 5.0},
      {"1E+2", 100.0}, {"' 7 '", 7.0}, {"1e-400", 0.0},
  };
  for (const auto& [text, value] : reals) {
    OneLine a(text);
    EXPECT_EQ(a.r.readf(), value) << text;
  }
  for (const std::string bad :
       {"abc", "1.5x", "1e", "e5", ".", "+", "1e999", "--1", "1.2.3", "inf", "nan"}) {
    OneLine a(bad);
    EXPECT_THROW(a.r.readf(), Fatal) << bad;
    EXPECT_NE(a.out.str().find("***** Error reading real number *****"), std::string::npos);
  }
  for (const auto& [text, value] :
       std::vector<std::pair<std::string, int>>{{"42", 42},
                                                {"-7", -7},
                                                {"+3", 3},
                                                {"2147483647", 2147483647},
                                                {"-2147483648", -2147483647 - 1}}) {
    OneLine a(text);
    EXPECT_EQ(a.r.readi(), value) << text;
  }
  for (const std::string bad : {"1.0", "2147483648", "1e3", "x", "-"}) {
    OneLine a(bad);
    EXPECT_THROW(a.r.readi(), Fatal) << bad;
    EXPECT_NE(a.out.str().find("***** Error reading integer *****"), std::string::npos);
  }
}

TEST(ItemReaders, LongNumbersAreReadWhole) {
  // Cutting at 50 characters would read this as 1.0.
  const std::string text = "1." + std::string(49, '0') + "e-5";
  OneLine a(text);
  EXPECT_DOUBLE_EQ(a.r.readf(), 1e-5);
}

TEST(ItemReaders, NumberErrorModes) {
  OneLine warn("abc 4");
  warn.r.input_options({.number_error_mode = 1});
  EXPECT_EQ(warn.r.readi(), 0);
  EXPECT_EQ(warn.out.str(), "   ***** Error reading integer. Input is abc *****\n");
  EXPECT_EQ(warn.r.readi(), 4);
  OneLine once("x y");
  once.r.input_options({.number_error_mode = 2});
  EXPECT_EQ(once.r.readf(), 0.0);
  EXPECT_THROW(once.r.readf(), Fatal);
}

TEST(InputOptions, ResetAndContinuationLimit) {
  LineReader r;
  r.input_options({.skip_blank_lines = true, .echo = true, .continuation = "&&"});
  EXPECT_EQ(r.concat(), "&&");
  r.input_options({.reset = true});
  EXPECT_FALSE(r.skip_blank_lines());
  EXPECT_FALSE(r.echo_lines());
  EXPECT_EQ(r.concat(), "+++");
  std::ostringstream out;
  LineReader bad(out);
  EXPECT_THROW(bad.input_options({.continuation = "123456789"}), Fatal);
  EXPECT_EQ(out.str(), "\n   ***** Concatenation string must be 8 characters or fewer *****\n\n");
}

}  // namespace
}  // namespace dorun

namespace dorun {
namespace {

// Random text built from the characters the reader treats specially: every line either
// splits into items lying inside the line or ends in a Fatal report; nothing else.
TEST(LineReader, RandomInputSplitsOrReportsNeverCrashes) {
  const std::string alphabet = "ab1.,'\"() \t+#\r-e";
  std::mt19937 gen(12345);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> len(0, 60);
  int fatal = 0, lines = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    std::string text;
    for (int l = 0; l < 3; ++l) {
      const int n = len(gen);
      for (int i = 0; i < n; ++i) text += alphabet[pick(gen)];
      text += '\n';
    }
    std::ostringstream out;
    LineReader r(out);
    std::istringstream in(text);
    InputSource src = InputSource::from_stream(in);
    try {
      while (r.read_line(src)) {
        ++lines;
        ASSERT_LE(r.num_items(), kMaxItems);
        const std::string line = r.line();
        for (int k = 1; k <= r.num_items(); ++k) {
          const std::string item = r.item_text(k);
          EXPECT_NE(line.find(item), std::string::npos);  // an item is text of its line
          EXPECT_EQ(item.find('\t'), std::string::npos);  // tabs are blanks, quoted or not
          double v = 0.0;
          r.readf(v);  // a number or a report, never a crash
        }
      }
    } catch (const Fatal&) {
      ++fatal;
      EXPECT_NE(out.str().find("   ***** "), std::string::npos);
    }
  }
  EXPECT_GT(fatal, 0);
  EXPECT_GT(lines, 0);
}

// With empty_numbers_refused set (the command phase), an empty item read as a number is the
// input error of a value left out, the caret under it; as text it stays an empty text, and
// without the option it reads as 0.
TEST(ItemReaders, EmptyItemsReadAsNumbersAreRefusedOnRequest) {
  struct Case {
    const char* line;
    bool integer;
    const char* report;
  };
  const Case cases[] = {
      {"pgrad 0.1 ''", false,
       "\n   ***** Empty item where a real number is read *****\n"
       "         Input line 1\n"
       "             pgrad 0.1 ''    \n"
       "                       ^\n\n"},
      {"order -v,,", true, "   ***** Empty item where an integer is read *****"},
  };
  for (const Case& c : cases) {
    OneLine plain(c.line);
    plain.r.reread(3);
    EXPECT_EQ(c.integer ? double(plain.r.readi()) : plain.r.readf(), 0.0) << c.line;
    OneLine refused(c.line);
    InputOptionsArgs opts;
    opts.empty_numbers_refused = true;
    refused.r.input_options(opts);
    refused.r.reread(3);
    EXPECT_THROW(c.integer ? double(refused.r.readi()) : refused.r.readf(), Fatal) << c.line;
    EXPECT_NE(refused.out.str().find(c.report), std::string::npos) << refused.out.str();
    refused.r.reread(3);
    EXPECT_EQ(refused.r.reada(), "") << c.line;
  }
}

// A NUL byte between items is read as a blank, with a note; one inside an item would split
// it in two, and the line is refused.
TEST(LineReader, ANulByteInsideAnItemRefusesTheLine) {
  {
    std::ostringstream out;
    LineReader r(out);
    EXPECT_EQ(read_all(r, std::string("gvar_rkv 10") + '\0' + " \n"),
              (std::vector<Items>{{"gvar_rkv", "10"}}));
    EXPECT_NE(out.str().find("holds a NUL byte, read as a blank."), std::string::npos);
  }
  const std::string out = fatal_output(std::string("gvar_rkv 1") + '\0' + '\0' + "00\n");
  EXPECT_NE(out.find("   ***** A NUL byte stands inside an item of the input line: the line is "
                     "refused *****"),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace dorun
