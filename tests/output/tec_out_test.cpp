// SPDX-License-Identifier: GPL-2.0-or-later
// The Tecplot layouts and the safe file target: the 20-character value blocks, the text
// name rule, the binary layout byte by byte through the independent reader, and the
// replace test with its failures (unwritable directory, protected or directory names,
// over-long names, an existing file replaced whole).
#include "output/tec_out.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/input_files.hpp"
#include "scratch_dir.hpp"
#include "tec_reader.hpp"

namespace dorun {
namespace {

// Writers called outside a run have no input files to keep.
const dorun::InputFiles kNoInputs;

namespace fs = std::filesystem;

std::string block_text(const std::vector<float>& v, std::int64_t n) {
  std::ostringstream out;
  write_text_data(out, v, n);
  return out.str();
}

TEST(TecTextData, FieldsAre20CharactersInExponentForm) {
  struct Case {
    float v;
    const char* text;
  };
  for (const Case& c :
       {Case{1.5f, "  0.150000000000E+01"}, Case{-0.25f, " -0.250000000000E+00"},
        Case{0.0f, "  0.000000000000E+00"}, Case{0.1f, "  0.100000001490E+00"},
        Case{-3.0e-30f, " -0.300000000951E-29"}, Case{1.0e30f, "  0.100000001505E+31"}})
    EXPECT_EQ(block_text({c.v}, 1), std::string(c.text) + "\n") << c.v;
}

TEST(TecTextData, OneLinePerHundredValuesAndNoEmptyLine) {
  std::vector<float> v(300, 2.0f);
  struct Case {
    std::int64_t n;
    std::vector<std::size_t> line_lengths;
  };
  for (const Case& c : {Case{0, {}}, Case{-5, {}}, Case{99, {1980}}, Case{100, {2000}},
                        Case{250, {2000, 2000, 1000}}}) {
    std::istringstream in(block_text(v, c.n));
    std::vector<std::size_t> got;
    for (std::string l; std::getline(in, l);) got.push_back(l.size());
    EXPECT_EQ(got, c.line_lengths) << c.n;
  }
}

TEST(TecTextData, TextNamesFollowTheExtensionRule) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c :
       {Case{"mesh.plt", "mesh.dat"}, Case{"mesh.PLT", "mesh.dat"}, Case{"mesh", "mesh.dat"},
        Case{"mesh.Plt", "mesh.Plt.dat"}, Case{"mesh.dat", "mesh.dat"},
        Case{"mesh.DAT", "mesh.DAT"}, Case{"a", "a.dat"}, Case{"a.dat.x", "a.dat.x.dat"},
        Case{"run.dat/flow", "run.dat/flow.dat"}, Case{" dir/flow.plt ", "dir/flow.dat"}})
    EXPECT_EQ(tec_text_file_name(c.in), c.out) << c.in;
}

// A zone of two quadrilaterals over six points with two variables.
struct SmallZone {
  std::vector<float> x{0, 1, 2, 0, 1, 2}, y{0, 0, 0, 1, 1, 1};
  std::vector<std::int32_t> conn{1, 4, 5, 2, 2, 5, 6, 3};
  TecZone zone() const {
    TecZone z;
    z.title = "Dorun 2D mesh";
    z.names = {"X", "Y"};
    z.values = {x, y};
    z.npoints = 6;
    z.ncells = 2;
    z.connectivity = conn;
    return z;
  }
};

class TecFileTest : public ScratchDirTest {
 protected:
  // Writes the small zone to name through the safe target; nothing may be printed.
  static void write_small(const SmallZone& s, const std::string& name, bool text) {
    std::ostringstream quiet;
    auto f = TecFile::open(kNoInputs, name, quiet);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write(s.zone(), text, quiet));
    EXPECT_EQ(quiet.str(), "");
  }
};

TEST_F(TecFileTest, BinaryLayoutReadsBackWordForWord) {
  SmallZone s;
  write_small(s, "z.plt", false);
  const auto d = tectest::read_tec_binary("z.plt");
  ASSERT_EQ(d.error, "");
  EXPECT_EQ(d.title, "Dorun 2D mesh");
  EXPECT_EQ(d.names, (std::vector<std::string>{"X", "Y"}));
  EXPECT_EQ(d.zone_name, "Data zone");
  EXPECT_EQ(d.zone_type, 3);
  EXPECT_EQ(d.values[0], s.x);
  EXPECT_EQ(d.values[1], s.y);
  EXPECT_EQ(d.connectivity, (std::vector<int>{1, 4, 5, 2, 2, 5, 6, 3}));
  // 124 + 4 T + 4 L + 8 NUMVARS header bytes; then values and corners.
  EXPECT_EQ(d.header_bytes, 124u + 4 * 13 + 4 * 2 + 8 * 2);
  EXPECT_EQ(d.file_bytes, d.header_bytes + 4 * 2 * 6 + 4 * 8);
}

TEST_F(TecFileTest, TextLayoutHasTheHeaderGrammarAndTheSameValues) {
  SmallZone s;
  write_small(s, "z.dat", true);
  const std::string all = tectest::slurp("z.dat");
  EXPECT_EQ(all.substr(0, all.find("\n  ")),
            " TITLE = \"Dorun 2D mesh\"\n VARIABLES = \"X\", \"Y\"\n"
            " ZONE N=6, E=2, DATAPACKING=BLOCK, ZONETYPE=FEQUADRILATERAL");
  const auto d = tectest::read_tec_text("z.dat");
  ASSERT_EQ(d.error, "");
  EXPECT_EQ(d.values[0], s.x);
  EXPECT_EQ(d.values[1], s.y);
  EXPECT_EQ(d.connectivity, (std::vector<int>{1, 4, 5, 2, 2, 5, 6, 3}));
  EXPECT_EQ(all.substr(all.size() - 22), "E+01\n\n1 4 5 2\n2 5 6 3\n") << all;
}

TEST_F(TecFileTest, AnExistingFileIsReplacedWhole) {
  std::ofstream("z.plt") << std::string(5000, 'x');
  write_small(SmallZone{}, "z.plt", false);
  EXPECT_EQ(tectest::read_tec_binary("z.plt").error, "");
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
}

// Names that cannot be written: the warning, one "ioerr_" retry, and either that name
// or an error with nothing written.
TEST_F(TecFileTest, NamesThatCannotBeReplaced) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
    const char* name;
    const char* written;  // nullptr: nothing
    const char* last_line;
  };
  std::vector<Case> cases = {
      {"directory under the name", [] { fs::create_directory("d.plt"); }, "d.plt", "ioerr_d.plt",
       "           Attempting to use filename \"ioerr_d.plt\"..."},
      {"missing directory", [] {}, "missing/f.plt", nullptr,
       "     Error! File \"missing/ioerr_f.plt\" cannot be written either: no Tecplot file "
       "written."},
      {"directory that is a file", [] { std::ofstream("plain") << "x"; }, "plain/f.plt", nullptr,
       "     Error! File \"plain/ioerr_f.plt\" cannot be written either: no Tecplot file "
       "written."},
  };
  // Permissions do not bind the super-user.
  if (::geteuid() != 0) {
    cases.push_back({"write-protected file",
                     [] {
                       std::ofstream("p.plt") << "old";
                       fs::permissions("p.plt", fs::perms::owner_read);
                     },
                     "p.plt", "ioerr_p.plt",
                     "           Attempting to use filename \"ioerr_p.plt\"..."});
    cases.push_back({"unwritable directory",
                     [] {
                       fs::create_directory("ro");
                       fs::permissions("ro", fs::perms::owner_read | fs::perms::owner_exec);
                     },
                     "ro/f.plt", nullptr,
                     "     Error! File \"ro/ioerr_f.plt\" cannot be written either: no Tecplot "
                     "file written."});
  }
  for (const Case& c : cases) {
    c.prepare();
    SmallZone s;
    std::ostringstream out;
    auto f = TecFile::open(kNoInputs, c.name, out);
    const std::string text = out.str();
    EXPECT_EQ(text.substr(0, text.find('\n')),
              std::string("  Warning: File \"") + c.name + "\" cannot be replaced.")
        << c.what;
    EXPECT_NE(text.find(std::string(c.last_line) + "\n"), std::string::npos) << c.what << text;
    if (c.written) {
      ASSERT_TRUE(f) << c.what;
      EXPECT_EQ(f->name(), c.written);
      ASSERT_TRUE(f->write(s.zone(), false, out));
      EXPECT_EQ(tectest::read_tec_binary(c.written).error, "") << c.what;
    } else {
      EXPECT_FALSE(f) << c.what;
    }
  }
  EXPECT_TRUE(fs::is_empty("d.plt"));
  EXPECT_FALSE(fs::exists("missing"));
  EXPECT_EQ(tectest::slurp("plain"), "x");
  if (::geteuid() != 0) {
    EXPECT_EQ(tectest::slurp("p.plt"), "old");  // the protected file is untouched
    EXPECT_TRUE(fs::is_empty("ro"));
    fs::permissions("ro", fs::perms::owner_all);
  }
}

TEST_F(TecFileTest, OverLongNamesAreRefusedNotCut) {
  const std::string name(256, 'a');
  std::ostringstream out;
  EXPECT_FALSE(TecFile::open(kNoInputs, name, out));
  EXPECT_EQ(out.str(), "     Error! File name \"" + name +
                           "\" is longer than 255 characters: no Tecplot file written.\n");
  // 255 characters are still a name; the "ioerr_" retry of a too long result is refused.
  std::ostringstream out2;
  EXPECT_TRUE(TecFile::open(kNoInputs, std::string(255, 'b'), out2)) << out2.str();
  EXPECT_TRUE(fs::is_empty("."));
}

}  // namespace
}  // namespace dorun
