// SPDX-License-Identifier: GPL-2.0-or-later
// Mesh file reader: good files in any line order, and a table of bad files, each stopped
// with a message naming the file and the line.
#include "config/mesh_reader.hpp"

#include <gtest/gtest.h>

#include "cfg_test_util.hpp"
#include "run/run.hpp"

namespace {

using dorun::test::capture;
using dorun::test::has_line;

// Two unit squares side by side; boundary 7 on the right, interior side 0.
const char* kTwoQuads =
    "6 vertices\n"
    "0 0 1\n1 0 2\n2 0 3\n0 1 4\n1 1 5\n2 1 6\n"
    "2 elements\n"
    "1 1 2 5 4 1 0 3 4 1\n"
    "2 2 3 6 5 1 7 3 0 1\n";

std::pair<std::string, bool> read(dorun::Run& run, const std::string& text) {
  dorun::test::write_file("m.msh", text);
  run.cfg.mesh_filename = "m.msh";
  return capture([&] { dorun::read_mesh_file(run.mesh, run.cfg, run.input); });
}

TEST(MeshReader, TwoDimensionalFile) {
  dorun::test::ScratchDir dir;
  dorun::Run run;
  const auto [out, fatal] = read(run, kTwoQuads);
  ASSERT_FALSE(fatal) << out;
  EXPECT_EQ(out,
            "   Processing mesh file \"m.msh\"...\n"
            "     Number of mesh vertices = 6\n"
            "     Number of mesh elements = 2\n");
  const auto& m = run.mesh;
  EXPECT_EQ(m.ndimension, 2);
  EXPECT_EQ(m.nelem, 2);
  EXPECT_EQ(m.nbndry, 7);
  ASSERT_EQ(m.msh_nodes.size(), 6u);
  EXPECT_EQ(m.msh_nodes[5][0], 2.0);
  EXPECT_EQ(m.msh_nodes[5][2], 0.0);
  EXPECT_EQ(m.msh_elems[1].vert[0], 1);  // vertex 2, 0-based
  EXPECT_EQ(m.msh_elems[1].bndry[1], 7);
  EXPECT_EQ(m.msh_elems[1].bndry[3], 0);
}

TEST(MeshReader, LineOrderCommentsAndBlankLinesDoNotMatter) {
  dorun::test::ScratchDir dir;
  dorun::Run a, b;
  ASSERT_FALSE(read(a, kTwoQuads).second);
  dorun::InputOptionsArgs skip;
  skip.skip_blank_lines = true;  // as start-up leaves the line reader
  b.input.input_options(skip);
  const auto [out, fatal] = read(b,
                                 "# shuffled\n6\n2 1 6\n\n0 1 4\n1 0 2\n2 0 3 (right end)\n"
                                 "1 1 5\n0 0 1\n2\n2 2 3 6 5 1 7 3 0 1\n"
                                 "1,1,2,5,4,1,0,3,4,1\nthis line is never read\n");
  ASSERT_FALSE(fatal) << out;
  EXPECT_EQ(b.mesh.msh_nodes, a.mesh.msh_nodes);
  for (int e = 0; e < 2; ++e) {
    EXPECT_EQ(b.mesh.msh_elems[e].vert, a.mesh.msh_elems[e].vert);
    EXPECT_EQ(b.mesh.msh_elems[e].bndry, a.mesh.msh_elems[e].bndry);
  }
}

TEST(MeshReader, ThreeDimensionalFileAndNegativeBoundaries) {
  dorun::test::ScratchDir dir;
  dorun::Run run;
  const auto [out, fatal] = read(run,
                                 "8\n0 0 0 1\n1 0 0 2\n1 1 0 3\n0 1 0 4\n"
                                 "0 0 2.5 5\n1 0 2.5 6\n1 1 2.5 7\n0 1 2.5 8\n"
                                 "1\n1 1 2 3 4 5 6 7 8 -3 0 2 0 0 1 1\n");
  ASSERT_FALSE(fatal) << out;
  EXPECT_EQ(run.mesh.ndimension, 3);
  EXPECT_EQ(run.mesh.nbndry, 2);
  EXPECT_EQ(run.mesh.msh_nodes[6][2], 2.5);
  EXPECT_EQ(run.mesh.msh_elems[0].bndry[0], 0);  // below 1 means no boundary
  EXPECT_EQ(run.mesh.msh_elems[0].vert[7], 7);
}

struct BadMesh {
  const char* name;
  std::string text;
  const char* message;  // a whole console line of the report
};

TEST(MeshReader, BadFilesStopWithMessage) {
  const char* v4 = "4\n0 0 1\n1 0 2\n1 1 3\n0 1 4\n";
  const std::string q = v4;
  const BadMesh cases[] = {
      {"vertex index too large", "2\n0 0 1\n1 0 3\n1\n1 1 2 1 2 0 0 0 0 1\n",
       "     ***** ERROR! Line 3 of mesh file \"m.msh\": vertex index 3 is outside 1 to 2 *****"},
      {"vertex index zero", "2\n0 0 0\n1 0 1\n1\n1 1 2 1 2 0 0 0 0 1\n",
       "     ***** ERROR! Line 2 of mesh file \"m.msh\": vertex index 0 is outside 1 to 2 *****"},
      {"vertex repeated", "2\n0 0 1\n1 0 1\n1\n1 1 2 1 2 0 0 0 0 1\n",
       "     ***** ERROR! Line 3 of mesh file \"m.msh\": vertex index 1 is given twice *****"},
      {"vertex line of 5 items", "1\n0 0 0 0 1\n",
       "     ***** ERROR! Line 2 of mesh file \"m.msh\": a vertex line needs 3 items (x, y, "
       "index) or 4 (x, y, z, index), not 5 *****"},
      {"vertex lines missing", "3\n0 0 1\n1 0 2\n",
       "     Critical stop!  Mismatch in number of nodes in mesh file!"},
      {"element lines missing", (q + "2\n1 1 2 3 4 0 0 0 0 1\n"),
       "     Critical stop!  Mismatch in number of elements in mesh file!"},
      {"no elements", (q + "0\n"),
       "     ***** ERROR! Line 6 of mesh file \"m.msh\": the mesh has no elements *****"},
      {"no element count", q,
       "     ***** ERROR! End of mesh file \"m.msh\": the mesh has no elements *****"},
      {"vertex lines short", "3\n0 0 1\n1 0 2\n",
       "     ***** ERROR! End of mesh file \"m.msh\": only 2 of 3 vertex lines are given *****"},
      {"element index out of range", (q + "1\n2 1 2 3 4 0 0 0 0 1\n"),
       "     ***** ERROR! Line 7 of mesh file \"m.msh\": element index 2 is outside 1 to 1 *****"},
      {"element repeated", (q + "2\n1 1 2 3 4 0 0 0 0 1\n1 1 2 3 4 0 0 0 0 1\n"),
       "     ***** ERROR! Line 8 of mesh file \"m.msh\": element index 1 is given twice *****"},
      {"element names missing vertex", (q + "1\n1 1 2 3 5 0 0 0 0 1\n"),
       "     ***** ERROR! Line 7 of mesh file \"m.msh\": element 1 names vertex 5, but the "
       "vertices are numbered 1 to 4 *****"},
      {"triangle", (q + "1\n1 1 2 3 0 0 0 0\n"),
       "     ***** ERROR!  Mesh file appears to contain tridiagonal elements:"},
      {"nine items", (q + "1\n1 1 2 3 4 0 0 0 0\n"),
       "     ***** ERROR!  Incorrect number of entries in an element definition in mesh file."},
      {"mixed 2D and 3D",
       "8\n0 0 0 1\n1 0 0 2\n1 1 0 3\n0 1 0 4\n0 0 1 5\n1 0 1 6\n1 1 1 7\n0 1 1 8\n2\n"
       "1 1 2 3 4 5 6 7 8 0 0 0 0 0 0 1\n2 1 2 3 4 0 0 0 0 1\n",
       "     ***** ERROR! Line 12 of mesh file \"m.msh\": a 2D element line (10 items) among 3D "
       "element lines *****"},
      {"absurd boundary number", (q + "1\n1 1 2 3 4 2147483647 0 0 0 1\n"),
       "     ***** ERROR! Line 7 of mesh file \"m.msh\": boundary number 2147483647 is above "
       "the largest allowed, 99999 *****"},
      {"absurd vertex count", "2000000000\n0 0 1\n",
       "     ***** ERROR! Line 1 of mesh file \"m.msh\": the vertex count 2000000000 is larger "
       "than the file can hold *****"},
      {"non-numeric coordinate", "1\n0 x 1\n", "   ***** Error reading real number *****"},
  };
  for (const auto& c : cases) {
    dorun::test::ScratchDir dir;
    dorun::Run run;
    const auto [out, fatal] = read(run, c.text);
    EXPECT_TRUE(fatal) << c.name;
    EXPECT_TRUE(has_line(out, c.message)) << c.name << "\n" << out;
  }
}

// One element of 1 x 2 beside two of 1 x 1: vertices 2 and 5 bound the big element's right
// side, while the small ones meet at vertex 7 half way up it.
const char* kHangingNode =
    "8\n0 0 1\n1 0 2\n2 0 3\n0 2 4\n1 2 5\n2 2 6\n1 1 7\n2 1 8\n3\n"
    "1 1 2 5 4 1 0 3 4 1\n2 2 3 8 7 1 2 0 0 1\n3 7 8 6 5 0 2 3 0 1\n";

struct SideCase {
  const char* name;
  const char* text;
  const char* message;  // nullptr: accepted
};

TEST(MeshReader, InteriorSidesMustBeShared) {
  const SideCase cases[] = {
      {"shared interior side", kTwoQuads, nullptr},
      {"hanging node", kHangingNode,
       "     ***** ERROR! Mesh file \"m.msh\": side 2 of element 1 (vertices 2, 5) is marked "
       "interior (boundary number below 1), but no other element has it: a hanging node or a "
       "gap in the mesh *****"},
      {"negative number on an open side",
       "4\n0 0 1\n1 0 2\n1 1 3\n0 1 4\n1\n1 1 2 3 4 1 1 -2 1 1\n",
       "     ***** ERROR! Mesh file \"m.msh\": side 3 of element 1 (vertices 3, 4) is marked "
       "interior (boundary number below 1), but no other element has it: a hanging node or a "
       "gap in the mesh *****"},
      {"side collapsed into a vertex", "3\n0 0 1\n1 0 2\n0 1 3\n1\n1 1 2 3 3 1 1 0 1 1\n", nullptr},
      {"open hexahedron face",
       "8\n0 0 0 1\n1 0 0 2\n1 1 0 3\n0 1 0 4\n0 0 1 5\n1 0 1 6\n1 1 1 7\n0 1 1 8\n1\n"
       "1 1 2 3 4 5 6 7 8 1 1 1 1 1 0 1\n",
       "     ***** ERROR! Mesh file \"m.msh\": face 6 of element 1 (vertices 5, 6, 7, 8) is "
       "marked interior (boundary number below 1), but no other element has it: a hanging node "
       "or a gap in the mesh *****"},
  };
  for (const auto& c : cases) {
    dorun::test::ScratchDir dir;
    dorun::Run run;
    ASSERT_FALSE(read(run, c.text).second) << c.name;
    const auto [out, fatal] = capture([&] { dorun::check_interior_sides(run.mesh, run.cfg); });
    EXPECT_EQ(fatal, c.message != nullptr) << c.name << "\n" << out;
    if (c.message) EXPECT_TRUE(has_line(out, c.message)) << c.name << "\n" << out;
  }
}

TEST(MeshReader, TextAfterTheElementLinesIsNotReadButWarnedAbout) {
  const std::string warning =
      "     ***** WARNING: Mesh file \"m.msh\" goes on after its 2 element lines; the rest of the "
      "file is not read. *****";
  const struct {
    const char* name;
    std::string tail;
    bool warned;
  } cases[] = {
      {"more element lines than the count", "3 1 2 5 4 1 0 3 4 1\n", true},
      {"malformed text", "'unclosed #INCLUDE nothere\n", true},
      {"text after blank and comment lines", "\n  \t\n# note\nx\n", true},
      {"blank and comment lines only", "\n   \n#\n# end of mesh\n\t# indented\n", false},
  };
  for (const auto& c : cases) {
    dorun::test::ScratchDir dir;
    dorun::Run run;
    const auto [out, fatal] = read(run, kTwoQuads + c.tail);
    ASSERT_FALSE(fatal) << c.name << "\n" << out;
    EXPECT_EQ(run.mesh.nelem, 2) << c.name;
    EXPECT_EQ(has_line(out, warning), c.warned) << c.name << "\n" << out;
  }
}

}  // namespace
