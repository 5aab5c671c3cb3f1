// SPDX-License-Identifier: GPL-2.0-or-later
// Appended result tables: a header only when the call creates the file, rows appended to
// whatever an existing file holds, the console line naming the file, the 25-character
// number fields, and failures that leave the file as it was.
#include "output/result_table.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/input_files.hpp"
#include "scratch_dir.hpp"

namespace dorun {
namespace {

// Writers called outside a run have no input files to keep.
const dorun::InputFiles kNoInputs;

class ResultTable : public ScratchDirTest {
 protected:
  static std::string read(const std::string& name) {
    std::ifstream in(name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static TableAppend forces_row(double t) {
    TableAppend a{.subject = "forces"};
    a.header = table_column("t") + table_column("F");
    const double row[] = {t, -0.25};
    a.rows = table_row_e(row) + '\n';
    return a;
  }
};

TEST_F(ResultTable, HeaderOnlyWhenTheCallCreatesTheFile) {
  std::ostringstream out;
  EXPECT_TRUE(append_table(kNoInputs, "  forces.dat  ", forces_row(1.5), out));
  EXPECT_TRUE(append_table(kNoInputs, "forces.dat", forces_row(2.0), out));
  EXPECT_EQ(out.str(),
            "     Writing forces to new file \"forces.dat\".\n"
            "     Writing forces to existing file \"forces.dat\".\n");
  EXPECT_EQ(read("forces.dat"),
            "                        t                        F\n"
            "  0.15000000000000000E+01 -0.25000000000000000E+00\n"
            "  0.20000000000000000E+01 -0.25000000000000000E+00\n");
  // Deleting the table starts a new one with its header.
  std::filesystem::remove("forces.dat");
  out.str("");
  append_table(kNoInputs, "forces.dat", forces_row(3.0), out);
  EXPECT_EQ(out.str(), "     Writing forces to new file \"forces.dat\".\n");
  EXPECT_EQ(read("forces.dat").substr(0, 51),
            "                        t                        F\n");
}

TEST_F(ResultTable, ExistingFileGetsRowsWhateverItHolds) {
  for (const std::string before : {"", "unrelated text\n"}) {
    write("other.dat", before);
    std::ostringstream out;
    TableAppend a = forces_row(1.0);
    a.subject = "L2 norm";
    a.tail = ", L2 = x";
    append_table(kNoInputs, "other.dat", a, out);
    EXPECT_EQ(read("other.dat"), before + "  0.10000000000000000E+01 -0.25000000000000000E+00\n");
    EXPECT_EQ(out.str(), "     Writing L2 norm to existing file \"other.dat\", L2 = x\n");
  }
}

TEST_F(ResultTable, FailuresWriteNothing) {
  std::filesystem::create_directory("adir");
  struct Case {
    const char* name;
    const char* message;
  };
  for (const Case& c :
       {Case{"   ", "     Error! No file name given: forces not written.\n"},
        Case{"missing/forces.dat",
             "     Error! Cannot open file \"missing/forces.dat\" for writing (No such file or "
             "directory): forces not written.\n"},
        Case{"adir",
             "     \"adir\" is a directory: no output file takes its place.\n"
             "     Error! Cannot open file \"adir\" for writing: forces not written.\n"}}) {
    std::ostringstream out;
    EXPECT_FALSE(append_table(kNoInputs, c.name, forces_row(1.0), out)) << c.name;
    EXPECT_EQ(out.str(), c.message);
  }
  EXPECT_FALSE(std::filesystem::exists("missing"));
  EXPECT_TRUE(std::filesystem::is_empty("adir"));
}

TEST(ResultTableFields, ExponentAndGeneralForms) {
  struct Case {
    double x;
    const char* e;
    const char* g;
  };
  for (const Case& c : {
           Case{0.0, "  0.00000000000000000E+00", "   0.0000000000000000    "},
           Case{1.5, "  0.15000000000000000E+01", "   1.5000000000000000    "},
           Case{-0.25, " -0.25000000000000000E+00", " -0.25000000000000000    "},
           Case{0.25, "  0.25000000000000000E+00", "  0.25000000000000000    "},
           Case{0.05, "  0.50000000000000003E-01", "  0.50000000000000003E-01"},
           Case{1e100, " 0.10000000000000000E+101", " 0.10000000000000000E+101"},
           Case{1e17, "  0.10000000000000000E+18", "  0.10000000000000000E+18"},
           Case{123456789.0, "  0.12345678900000000E+09", "   123456789.00000000    "},
       }) {
    const double v[] = {c.x};
    EXPECT_EQ(table_row_e(v), c.e) << c.x;
    EXPECT_EQ(table_row_g(v), c.g) << c.x;
  }
  EXPECT_EQ(table_column("Ftotal_x"), "                 Ftotal_x");
}

}  // namespace
}  // namespace dorun
