// SPDX-License-Identifier: GPL-2.0-or-later
// Help texts of the input files: the configuration file "dorun.cfg" with its statements and
// `gvar_` keywords, and the mesh file.
#include "app/help_texts.hpp"

namespace dorun {
namespace {

constexpr HelpLine kConfig[] = {
    {2, "CONFIG: A description of the format and contents of the \"dorun.cfg\" file."},
    {4,
     "The \"dorun.cfg\" file holds the information needed to configure the computation: the "
     "location"},
    {4,
     "of the mesh file, the values of a number of flow parameters, and the types and "
     "characteristics"},
    {4, "of the boundary conditions."},
    {4, "The \"dorun.cfg\" file contains the following:"},
    {0, ""},
    {6, "mesh_file <mesh_filename> (name of file which contains node coords & element info)"},
    {0, ""},
    {6, "<gvar_name> <value>  (DORUN uses a variable naming system prefixed by \"gvar_\")"},
    {8, "Variable names include:"},
    {10, "gvar_RKV --> Reciprocal kinematic viscosity (= Reynolds number if d = 1, U = 1,"},
    {23, "default = 100.0)"},
    {10, "gvar_dt  --> Time step for time integration (default = 0.01)"},
    {23, "(a smaller step is not always closer to the exact flow: see \"help gvar_dt\")"},
    {10, "gvar_N   --> Number of nodes per element side (default = 5)"},
    {0, ""},
    {6, "btag <tag_num> <var> <boundary type ID> [<param1> <param2> <param3>]"},
};

// The boundary statements, described alike under `config` and `btag`.
constexpr HelpLine kBtagBody[] = {
    {8,
     "A line that begins with \"btag\" links a boundary tag number of the mesh file, <tag_num>, "
     "with"},
    {8,
     "a boundary ID number recognised by DORUN. The boundary ID numbers that DORUN implements are "
     "as"},
    {8, "follows:"},
    {11, "1 --> Dirichlet boundary (<params> gives value at boundary)"},
    {11, "2 --> Neumann boundary (<params> gives outward normal gradient at boundary)"},
    {11, "3 --> Outlet boundary (for the velocity, pressure and scalar fields): the velocity and"},
    {17, "the scalar leave with zero normal gradient (du/dn = 0, as \"VEL 2 0.0 0.0\"), and"},
    {17, "\"P 3\" holds the pressure at its reference level 0 (as \"P 1 0.0\"). A side whose"},
    {17, "pressure is held (\"P 1\" or \"P 3\") and whose velocity components are all free"},
    {17, "(\"VEL 2\" or \"VEL 3\") is open: the step holds there the traction the two give"},
    {17, "together, -p + nu du_n/dn = -P + nu g_n (u_n the normal velocity, g the given normal"},
    {17, "gradient), and the given gradient of the tangential velocity, so that flows through"},
    {17, "it converge at the run's order in the time step; the pressure on the side is then"},
    {17, "P + nu (du_n/dn - g_n). The element sides (faces) at a corner (an edge) where two"},
    {17, "open sides meet at an angle keep the two conditions as given, p = P and du/dn = g,"},
    {17, "one in each substep. This is exact where the flow leaving is fully developed,"},
    {17, "unchanged along the outflow direction (Poiseuille flow at the end of a long channel"},
    {17, "or pipe). Where the flow still changes there (a stagnation-point flow, a wake close"},
    {17, "behind a body) the outlet imposes a traction the flow does not have, and the flow is"},
    {17, "off next to it: give the known normal gradient and pressure (\"VEL 2 <du/dn> <dv/dn>\""},
    {17, "with \"P 1 <p>\") or the known velocity (\"VEL 1\"), or move the outlet downstream"},
    {17, "to where the flow is fully developed. How the step holds the traction (two passes"},
    {17, "or a fixed point, both of the run's order), and what a restart keeps of it: see"},
    {17, "\"help outlet\"."},
    {11, "4 --> Periodic boundaries (x-direction only, requires identical elements on pair "},
    {17, "of periodic boundaries)"},
    {11, "5 --> Symmetry boundary (no velocity normal to boundary, zero shear at boundary)"},
    {8, "DORUN lets the user prescribe velocity, pressure and scalar field boundary conditions by"},
    {8, "giving <var> as \"VEL\", \"P\" or \"S\" respectively."},
    {8,
     "Note 1: When the variable \"S\" is given, a scalar field is initialised automatically and"},
    {8,
     "evolved by a backwards-differentiation advection-diffusion scheme, similar to the one used "
     "for"},
    {8, "the velocity field."},
    {8,
     "Note 2: Velocity boundary conditions may instead be given per component, by setting <var> "
     "to"},
    {8,
     "\"U\", \"V\" or \"W\". This serves to prescribe exact stress-free conditions on horizontal "
     "or"},
    {8,
     "vertical boundaries: the normal velocity component is given a zero Dirichlet condition, and "
     "the"},
    {8,
     "tangential component (or components) a zero Neumann condition. The zero Neumann condition "
     "is"},
    {8, "also the natural default wherever no explicit boundary condition is"},
    {8, "given."},
    {0, ""},
    {8, "e.g. \"btag 5 u 1 '0.0'\" specifies that the horizontal velocity component on boundary"},
    {13, "number 5 will be prescribed a Dirichlet condition with the value 0.0."},
    {0, ""},
    {8, "e.g. \"btag 3 w 2 '0.0'\" specifies that the out-of-plane velocity component on boundary"},
    {13, "number 3 will be prescribed a Neumann condition with the gradient value 0.0."},
    {0, ""},
    {8, "e.g. \"btag 5 vel 1 'x*cos(t)' '2.0' '3.0'\" specifies that boundary number 5 will"},
    {13, "be prescribed a Dirichlet velocity condition whose components (u,v,w) take the"},
    {13, "time-varying values (x * COS(t), 2.0, 3.0)."},
    {0, ""},
    {8, "e.g. \"btag 4 p 2 0.5\" specifies that boundary number 4 will be prescribed"},
    {13, "a Neumann condition, under which the outward normal gradient of the pressure field"},
    {13, "has the value dp/dn = 0.5 at the boundary."},
    {0, ""},
    {8, "e.g. \"btag 2 s 4\" specifies that boundary number 2 will be prescribed"},
    {13, "a periodic condition, under which the values of the scalar field on this boundary"},
    {13, "equal those on a corresponding boundary with an identical element distribution in y"},
    {13, "(and z if 3D)."},
};

constexpr HelpLine kConfigKeywords[] = {
    {0, ""},
    {4, "Each statement of the file has a description of its own (type \"help <keyword>\"):"},
    {8, "mesh_file, btag, gvar_curve, gvar_dt, gvar_init_field, gvar_init_scalar_field,"},
    {8, "gvar_kink, gvar_lorenz, gvar_movref, gvar_n, gvar_rkv, gvar_scalar_diff, gvar_usrvar."},
};

constexpr HelpLine kBtagHead[] = {
    {2, "BTAG <tag_num> <var> <boundary type ID> [<param1> <param2> <param3>]:"},
    {2, "Sets a boundary condition on the boundary of one tag number of the mesh file."},
    {4, "A later \"btag\" statement for the same <tag_num> and <var> replaces the earlier one; a"},
    {4, "<tag_num> that the mesh file does not hold is passed over with a warning."},
};

constexpr HelpLine kMeshFile[] = {
    {2, "MESH_FILE <mesh_filename>: Names the file which contains node coords & element info."},
    {4,
     "The first \"mesh_file\" line of the \"dorun.cfg\" file names the mesh file; later ones are"},
    {4,
     "passed over. The name keeps its case and, unless it is absolute, is taken relative to the"},
    {4,
     "directory in which DORUN runs. Without the statement DORUN stops; when the file is not "
     "found,"},
    {4, "DORUN asks for another name at a terminal and stops otherwise. The format of the mesh"},
    {4, "file is described under \"help meshes\"."},
};

constexpr HelpLine kGvarCurve[] = {
    {2,
     "GVAR_CURVE <bndry>: Specifies a boundary number on which to apply automated boundary "
     "curvature."},
    {4, "<bndry> is the domain boundary number as defined in the \"btag\" statements of the"},
    {4,
     "\"dorun.cfg\" file. Continuous blended curves made of circular arcs are constructed along"},
    {4,
     "the edges of that boundary. Continuous curvature is not enforced between adjacent edges on "
     "a"},
    {4, "single element, to avoid illegal element mappings."},
    {4, "In 3D, an edge-curvature preserving interpolation generates the curved surface on each"},
    {4, "boundary face."},
};

constexpr HelpLine kGvarDt[] = {
    {2, "GVAR_DT <value>: Sets the time step \"dt\"."},
    {4, "The time step \"dt\" is set to <value>, which must be greater than 0.0."},
    {4, "A smaller \"dt\" is not always closer to the exact flow. Velocity and pressure share the"},
    {4, "element nodes, and the splitting of each step into advection, pressure and viscous"},
    {4, "substeps damps a pressure mode of the grid scale (alternating in sign from node to node)"},
    {4, "only in proportion to \"dt\": at a fixed mesh a smaller step damps it less, and halving"},
    {4, "\"dt\" can bring out more of the mesh's error than the time error it removes. Study the"},
    {4, "time step at an order that resolves the flow (raise \"gvar_n\" until the result stops"},
    {4, "changing), judge each change of \"dt\" against the change of order, and start each"},
    {4, "\"dt\" from one saved flow (LOAD, \"set dt\", INIT). The cylinder example's README"},
    {4, "(examples/cylinder) gives the shedding period at five time steps and two orders."},
};

constexpr HelpLine kGvarInitField[] = {
    {2,
     "GVAR_INIT_FIELD <u_fn> <v_fn> <w_fn> <p_fn>:  Sets a function for the initial solution in "
     "the domain."},
    {4,
     "The functions <u_fn>, <v_fn>, <w_fn> and <p_fn> are given for the \"u\", \"v\" and \"w\" "
     "velocity"},
    {4, "components and the pressure \"p\". They are functions of the time \"t\" and the spatial"},
    {4, "coordinates \"x\", \"y\" and \"z\"; in 2D, \"z\" is taken as zero."},
};

constexpr HelpLine kGvarInitScalarField[] = {
    {2,
     "GVAR_INIT_SCALAR_FIELD <s_fn>: Sets a function for the initial scalar field solution in the "
     "domain."},
    {4,
     "A function <s_fn> (of \"x\", \"y\", \"RKV\" and the like) describes the scalar field "
     "distribution"},
    {4, "at the beginning of a computation."},
};

constexpr HelpLine kGvarLorenz[] = {
    {2,
     "GVAR_LORENZ <Fx> <Fy>: Adds a magnetohydrodynamic Lorenz force term to the solver in 2D "
     "computations."},
    {4,
     "The functions <Fx> and <Fy> describe the x- and y-components of the Lorenz force, which is"},
    {4, "represented in Dorun as"},
    {4, ""},
    {40, "+ 1/<density> * F,"},
    {4, ""},
    {4, "where F is the Lorenz force vector, given as"},
    {4, ""},
    {44, "F = j x B."},
    {4, ""},
    {4, "The current density is the vector \"j\" and the magnetic field the vector \"B\"."},
};

constexpr HelpLine kGvarKink[] = {
    {2,
     "GVAR_KINK <elem> <vertex>: Specifies a note at which to allow a curvature discontinuity on a "
     "boundary."},
    {4,
     "A \"kink\", a discontinuity in curvature, is permitted at the mesh node of element <elem> "
     "and"},
    {4, "vertex <vertex>, in 2D. <elem> must be a positive integer no greater than the number of"},
    {4,
     "elements: an element number outside this range is an input error that stops DORUN. The "
     "vertex"},
    {4,
     "is a positive integer between 1 and 4. This feature keeps DORUN from creating unrealistic"},
    {4, "curvature, such as a smooth arc in place of a sharp corner."},
};

constexpr HelpLine kGvarMovref[] = {
    {2,
     "GVAR_MOVREF <u> [<v> <w>]: Specifies time-varying functions for the velocity of a moving "
     "reference frame."},
    {4, "The user gives time-varying functions for the velocity of a moving reference frame. The"},
    {4,
     "functions may use the variables \"t\" and \"RKV\" and previously defined user-specified "
     "functions."},
    {4,
     "At least one function (for the u-velocity) must be given; those for the v and w components "
     "are"},
    {4,
     "optional. When this keyword is given in the \"dorun.cfg\" file, the velocity fields are "
     "adjusted"},
    {4,
     "at each time step to the time-varying moving frame. The sign convention: a user who wants "
     "the"},
    {4,
     "velocities within the computational domain adjusted to match a time-varying boundary "
     "condition"},
    {4, "gives both with the same sign."},
};

constexpr HelpLine kGvarMonitor[] = {
    {2,
     "GVAR_MONITOR: This routine is no longer implemented. Use command-line function MONITOR "
     "instead."},
};

constexpr HelpLine kGvarN[] = {
    {2,
     "GVAR_N <value>: Sets the number of nodes per element side \"N\" (polynomial degree N - 1)."},
    {4,
     "\"N\", the number of Gauss-Lobatto-Legendre nodes along each side of an element, is set to "
     "the"},
    {4,
     "integer <value>, which must lie between 2 and 1000; the element polynomial degree is then "
     "N - 1."},
    {4, "In 2D and 3D an element has N^2 and N^3 nodes respectively."},
};

constexpr HelpLine kGvarRe[] = {
    {2, "GVAR_RE <value>: Obsoleted - formerly set the reciprocal kinematic viscosity \"RKV\"."},
    {4, "The keyword is no longer read: it draws a warning and leaves \"RKV\" unchanged."},
    {0, ""},
    {4, "***** NOTE: This command is obsolete - use \"gvar_rkv\" instead. *****"},
    {0, ""},
};

constexpr HelpLine kGvarRkv[] = {
    {2, "GVAR_RKV <value>: Sets the reciprocal kinematic viscosity \"RKV\"."},
    {4,
     "The reciprocal kinematic viscosity parameter \"RKV\" is set to <value>, which must be "
     "greater than 0.0."},
};

constexpr HelpLine kGvarScalarDiff[] = {
    {2,
     "GVAR_SCALAR_DIFF <coeff>: Sets the diffusion coefficient for a scalar advection-diffusion "
     "field."},
    {4,
     "The diffusion coefficient <coeff> sets the diffusion of a scalar field \"S\" computed in "
     "addition to the velocity field."},
    {4,
     "\"S\" is integrated by a backwards-differentiation scheme, with explicit advection and "
     "implicit diffusion"},
    {4,
     "(e.g., see \"High-order splitting methods for the incompressible Navier-Stokes equations\", "
     "J. Comput. Phys., 1991)."},
};

constexpr HelpLine kGvarUsrvar[] = {
    {2, "GVAR_USRVAR <var_name> <var_function>: Defines a user-defined variable as a function."},
    {4,
     "The function is a mathematical expression of \"t\", \"x\", \"y\", \"z\", \"RKV\" and any "
     "user-defined"},
    {4, "variables specified before it. A character string is required for each of <var_name> and"},
    {4,
     "<var_function>. <var_name> names the new variable, and may not be the same as an existing "
     "or"},
    {4,
     "previously defined user-specified variable. <var_function> is the function that is "
     "evaluated"},
    {4, "wherever <var_name> stands in a later"},
    {4, "function."},
};

constexpr HelpLine kMeshes[] = {
    {2, "MESHES: A description of the mesh format employed by DORUN."},
    {4, "DORUN computes 2D and axisymmetric flows on conforming meshes of quadrilateral (4-sided)"},
    {4, "elements, and 3D flows on hexahedral (\"brick\" shaped) elements."},
    {4, "A mesh file must adhere to the following format:"},
    {6, "-------------------------------------------"},
    {8, "Nvert"},
    {8, "x1, y1, [z1,] 1"},
    {8, "x2, y2, [z2,] 2"},
    {8, "."},
    {8, "."},
    {8, "xNvert, yNvert, [zNvert,] Nvert"},
    {8, "Nelem"},
    {8, "1, N1, N2, N3, N4, [N5, N6, N7, N8,] B1, B2, B3, B4, [B5, B6,] 1"},
    {8, "2, N1,...,N4/N8 (2D/3D), B1,...,B4/B6 (2D/3D), 1"},
    {8, "."},
    {8, "."},
    {8, "Nelem, <Vertex numbers of element corners>, <Boundary numbers of element edges>, Region"},
    {6, "-------------------------------------------"},
    {4, "Nvert = Number of mesh vertices"},
    {4, "Nelem = Number of mesh elements"},
    {4, "Region = Fluid region (currently always = 1)"},
    {4, "xn, yn, zn = Spatial (x, y, z) coordinates of mesh vertices"},
    {4, "The items of a line are separated by blanks or commas (the mesh scripts write blanks)."},
    {4,
     "A boundary number 0 marks a side (face in 3D) inside the domain, which both elements that"},
    {4,
     "share it give 0; any other number is a <tag_num> of the \"btag\" statements of dorun.cfg."},
    {4, "N1-N8 = Ordered numbering of vertices at element corners:"},
    {4, "B1-B6 = Ordered numbering of boundaries on element edges/faces:"},
    {0, "                                                                    "},
    {0, "          2D:                           3D:            B6           "},
    {0, "                     B3                                             "},
    {0, "                                               B4     _.--N7-._     "},
    {0, "                  N4----N3                         N8-.   |   N6  B3"},
    {0, "              B4  |     |                          |   N5----'|     "},
    {0, "                  |     |  B2                      |   |___N3-|     "},
    {0, "                  N1----N2                    B5  <N4-.|  _.-'N2    "},
    {0, "                                                      `N1-'      B2 "},
    {0, "                     B1                                             "},
    {0, "                                                         B1         "},
    {0, ""},
};

}  // namespace

std::span<const HelpTopic> help_texts_config() {
  static const std::vector<HelpLine> config =
      join_help_lines({kConfig, kBtagBody, kConfigKeywords});
  static const std::vector<HelpLine> btag = join_help_lines({kBtagHead, kBtagBody});
  static const HelpTopic topics[] = {
      {{"btag"}, btag},
      {{"config"}, config},
      {{"gvar_curve"}, kGvarCurve},
      {{"gvar_dt"}, kGvarDt},
      {{"gvar_init_field"}, kGvarInitField},
      {{"gvar_init_scalar_field"}, kGvarInitScalarField},
      {{"gvar_lorenz"}, kGvarLorenz},
      {{"gvar_kink"}, kGvarKink},
      {{"gvar_movref"}, kGvarMovref},
      {{"gvar_monitor"}, kGvarMonitor},
      {{"gvar_n"}, kGvarN},
      {{"gvar_re"}, kGvarRe},
      {{"gvar_rkv"}, kGvarRkv},
      {{"gvar_scalar_diff"}, kGvarScalarDiff},
      {{"gvar_usrvar"}, kGvarUsrvar},
      {{"mesh_file"}, kMeshFile},
      {{"meshes"}, kMeshes},
  };
  return topics;
}

}  // namespace dorun
