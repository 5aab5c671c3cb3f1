// SPDX-License-Identifier: GPL-2.0-or-later
// Help texts of the Tecplot files: a three-dimensional view of one Floquet mode on the base
// flow, and the flow field with the variables the user selects.
#include "app/help_texts.hpp"

namespace dorun {
namespace {

constexpr HelpLine kTextFile[] = {
    {8, "-t"},
    {14,
     "The data are written to an ASCII data file (Tecplot .dat file) instead of the default .plt "
     "file"},
    {14,
     "format; a final \".plt\" of the file name becomes \".dat\", a final \".dat\" is kept, and"},
    {14,
     "any other name gets \".dat\" appended. Tecplot reads both forms; ParaView's Tecplot reader"},
    {14, "and meshio (\"meshio convert tec_out.dat tec_out.vtu\" writes a VTK file) read only the"},
    {14, "text form, which VisIt reads too."},
};

constexpr HelpLine kTecFloq[] = {
    {2,
     "TEC_FLOQ [-f <filename> -n <num_floq_planes> -k <Floquet_mode> -s -a <scale_factor> -t "
     "-cartesian -cylindrical]:"},
    {2, "Generate 3D vorticity plot of Floquet mode for Tecplot."},
    {4,
     "This command outputs a Tecplot \".plt\" binary data file holding the spatial coordinates and "
     "the"},
    {4,
     "vorticity components of a three-dimensional reconstruction of a Floquet mode superimposed "
     "onto the"},
    {4, "computed base flow."},
    {4,
     "The solution must be initialised, and at least one Floquet mode must be active, before the"},
    {4, "command can be invoked."},
    {4, "The following options are available:"},
    {8, "-a <scale_factor>"},
    {14, "A scaling factor (any real number) applied to the perturbation field before it is"},
    {14, "superimposed onto the base flow velocity field."},
    {14, "By default a factor of 1.0 is applied, though in many cases a much larger number is"},
    {14, "needed to make the perturbation visible on the base-flow vorticity contours."},
    {14, "Users are advised to experiment with the value to find what works for their"},
    {14, "cases."},
    {8, "-cylindrical"},
    {14,
     "For computations in cylindrical coordinates, this option makes the velocity components be"},
    {14,
     "written to the Tecplot data file in a cylindrical sense, \"(U_z, U_r, U_theta)\", that is "
     "the"},
    {14, "axial, radial and azimuthal components."},
    {14, "This is the default behaviour. This option can be abbreviated to \"-cy\"."},
    {8, "-cartesian"},
    {14,
     "For computations in cylindrical coordinates, this option makes the velocity components be"},
    {14, "written to the Tecplot data file in a Cartesian sense,"},
    {14, "\"(U, V, W)\"."},
    {14, "This option can be abbreviated to \"-ca\"."},
    {8, "-f <filename>"},
    {14,
     "The file name <filename>, including the extension, to save the Tecplot binary file to. If "
     "the"},
    {14, "\"-f\" option is not given, the default file name"},
    {15, "\"tec_floq3d.plt\" is used."},
    {8, "-k <Floquet_mode>"},
    {14,
     "Specifies which Floquet mode is plotted. <Floquet_mode> is an integer from 1 to the number "
     "of"},
    {14, "active Floquet modes. If this option is not given, the first active Floquet mode is"},
    {14,
     "plotted. A number above the last mode takes the last one, with a note; 0 (the base flow)"},
    {14, "and negative numbers are refused."},
    {8, "-n <num_floq_planes>"},
    {14,
     "Specifies the number of planes plotted in the spanwise direction (azimuthal in cylindrical"},
    {14,
     "coordinates). If this option is not given, the data are plotted onto 16 additional planes"},
    {14, "in the third dimension. <num_floq_planes> must be a positive integer (a smaller value"},
    {14, "becomes 1), and powers of 2 are recommended to capture the features of the underlying"},
    {14, "sinusoidal expansion of the Floquet mode most"},
    {14, "symmetrically."},
    {8, "-s"},
    {14,
     "A number sequence is included in the file name: a 4-digit integer (\"_0001\", \"_0002\","},
    {14,
     "\"_0003\" and so on) is added to the default or user-specified file name just before the "
     "file"},
    {14,
     "extension, if there is one. Numbering begins at 1 for each Floquet mode and rises by one "
     "with"},
    {14, "each later TEC_FLOQ call made with \"-s\" for that mode."},
};

constexpr HelpLine kTecp[] = {
    {2,
     "TECP [-f <filename> -k <Floquet_mode> -m <mode_num> -n <plot_interp_pts> -nozero -s -t -u "
     "<function> -vars [<varlist>]"},
    {2, "-cartesian -cylindrical]: Dump out Tecplot binary data file."},
    {4,
     "This command creates a Tecplot \".plt\" binary (or \".dat\" ASCII) data file holding various "
     "flow"},
    {4, "quantities that the user specifies."},
    {4, "The values are written in single precision (about 7 significant digits), in the binary"},
    {4, "and the text files alike, so a difference formed from them is no finer than that: for"},
    {4, "values to double precision use SAMPLE (at points) or SAVE -h (at every node, as text)."},
    {4,
     "Called before INIT, TECP writes only the mesh, with the default file name \"tec_mesh.plt\"; "
     "after"},
    {4, "INIT the default file name \"tec_out.plt\" is used."},
    {4, "The following options are available:"},
    {8, "-cartesian"},
    {14,
     "For SE/Fourier 3D computations in cylindrical coordinates, this option makes the velocity"},
    {14,
     "components be written to the Tecplot data file in a Cartesian sense, \"(U, V, W)\", which "
     "can"},
    {14, "be useful for vector plots in Tecplot."},
    {14, "This option can be abbreviated to \"-ca\"."},
    {8, "-cylindrical"},
    {14,
     "For SE/Fourier 3D computations in cylindrical coordinates, this option makes the velocity"},
    {14, "components be written to the Tecplot data file in a cylindrical sense, \"(U_z, U_r,"},
    {14, "U_theta)\", that is the axial, radial and azimuthal"},
    {14, "components."},
    {14, "This is the default behaviour. This option can be abbreviated to \"-cy\"."},
    {8, "-f <filename>"},
    {14,
     "The file name <filename>, including the extension, to save the Tecplot binary file to. If"},
    {14, "the \"-f\" option is not given, the default file names"},
    {15,
     "\"tec_out.plt\" and \"tec_mesh.plt\" are used, for calls after and before initialisation"},
    {14, "respectively."},
    {8, "-k <Floquet_mode>"},
    {14,
     "Specifies which velocity field is saved. <Floquet_mode> is an integer from 0 to the number "
     "of"},
    {14,
     "Floquet modes being computed. If this option is not given, the base flow field (mode zero) "
     "is"},
    {14, "saved. A number above the last mode takes the last one, with a note; a negative number,"},
    {14, "or any mode in a run without perturbation fields (SE/Fourier runs among them), is"},
    {14, "refused."},
    {8, "-m <mode_num>"},
    {14,
     "In spectral-element/Fourier computations, this option extracts a single Fourier mode from "
     "the"},
    {14,
     "solution. <mode_num> is an integer, the number of the desired Fourier mode. As an example, "
     "a"},
    {14,
     "solution computed with 10 Fourier planes has 6 Fourier modes: the fundamental mode (0) plus "
     "5"},
    {14,
     "modes. <mode_num> = 0 writes the fundamental mode alone, and a value above half the number "
     "of"},
    {14,
     "planes plus one (6 with 10 planes) is taken as that limit. A negative <mode_num> leaves the"},
    {14, "feature off, so that all modes are written."},
    {14,
     "The pressure and the scalar keep their zero-wavenumber mode in full: with a <mode_num> of 1 "
     "or"},
    {14,
     "more they hold their mean plus that mode, while the velocity and the quantities formed from "
     "it"},
    {14, "hold the mode alone."},
    {14,
     "Besides isolating the contribution of a single mode in a 3D SE/Fourier computation, this"},
    {14,
     "option serves to delete modes from a plot of an SE/Fourier computation, since the data set"},
    {14,
     "in a Tecplot file written with it may be subtracted within Tecplot from a file holding all"},
    {14, "Fourier modes of the same"},
    {14, "solution."},
    {8, "-n <plot_interp_pts>"},
    {14, "a) 2D quadrilateral or 3D hexahedral simulations:"},
    {17, "Specifies the number of interpolation points along each element dimension used for"},
    {17,
     "plotting. If this option is not given, the data are plotted on the spectral element mesh"},
    {17,
     "interpolation points; otherwise an even distribution of points is used. <plot_interp_pts>"},
    {17, "must be an integer of at least 2. This option helps to improve the quality of the"},
    {17, "plots."},
    {14, "b) 3D spectral-element/Fourier simulations:"},
    {17,
     "Specifies the plotting resolution in the spanwise/azimuthal direction. If this option is"},
    {17,
     "not given, the number of Fourier planes is used, but experience shows that resolving the"},
    {17,
     "detail of the highest mode of the simulation needs a value of at least 4 times the number"},
    {17, "of planes."},
    {8, "-nozero"},
    {14, "In spectral element-Fourier 3D computations, this option removes the fundamental"},
    {14, "(zero-wavenumber) mode from the solution when the output is generated. Note that the"},
    {14,
     "fundamental mode is removed only AFTER all fields have been calculated. The pressure and"},
    {14, "the scalar keep their zero-wavenumber mode (their mean over the span)."},
    {8, "-s"},
    {14,
     "A number sequence is included in the file name: a 4-digit integer (\"_0001\", \"_0002\", "
     "\"_0003\""},
    {14,
     "and so on) is added to the default or user-specified file name just before the file "
     "extension, if"},
    {14,
     "there is one. Numbering begins at 1 for each field that \"-k\" selects (one count in "
     "SE/Fourier runs)"},
    {14,
     "and rises by one with each later TECP call made with \"-s\" for it; the mesh alone is not "
     "numbered."},
};

constexpr HelpLine kTecpTail[] = {
    {8, "-u"},
    {14,
     "This option supplies a user-specified function of t, x, y, z, u, v, w, p, SR and the "
     "spatial"},
    {14, "derivatives of velocity, to be plotted in the Tecplot binary file."},
    {8, "-vars [<varlist>]"},
    {14,
     "This option replaces the \"-o\" and \"-sr\" options, which have been deleted (\"-sr\" is now "
     "read"},
    {14,
     "as \"-s\"), and gives more control over which variables the Tecplot files include, which is "
     "most"},
    {14,
     "useful where file sizes are a problem. It is implemented for 2D, 3D and SE/Fourier "
     "computations."},
    {14,
     "\"<varlist>\" is a list of space-separated variable names taken from the following list (a "
     "name"},
    {14,
     "is recognised by its beginning; the list ends at the next word that begins with \"-\"). "
     "Without"},
    {14, "names, no variable is written:"},
    {16, "- \"vel\":     Velocity components,"},
    {16, "- \"p\":       Pressure,"},
    {16, "- \"vort\":    Vorticity components,"},
    {16, "- \"ddx\":     Spatial velocity gradients (du/dx, du/dy, dv/dx, etc.),"},
    {16, "- \"sr\":      Strain rate magnitude (leading eigenvalue of the flow's strain"},
    {29, "tensor, in axisymmetric runs with the hoop rate v/r and the -w/r of the"},
    {29, "r-theta shear: the strain rate of \"help int\"),"},
    {16, "- \"lambda2\": 2nd eigenvalue of tensor of velocity gradients suggested by"},
    {29,
     "\"On the identification of a vortex\" (J. Fluid Mech., 1995), to identify vortex "
     "structures,"},
    {16, "- \"psi\":     Streamfunction (2D simulations only)."},
    {29, "Each element's psi is fitted to its velocity by least squares and shifted by"},
    {29, "a constant to meet its neighbours; its least value at the element nodes is"},
    {29, "then made 0 (in the lid-driven cavity the centre of the main vortex, not the"},
    {29, "walls). With \"-n\" the points between the nodes take each element's polynomial"},
    {29, "through its nodal values, which may dip below 0 near that least node: to"},
    {29, "-1.3e-4 in the tec_out.dat of examples/cavity (\"-n 8\"). A wall, a"},
    {29, "streamline, holds one psi only to the fit's error: along the walls of the"},
    {29, "cavity at Re 100 with 11 nodes per element side it spreads by 1.1e-3 with a"},
    {29, "uniform lid (its corners singular) and by 9.4e-6 with the smoothed lid of"},
    {29, "examples/cavity. The file holds it in single precision, as every value."},
    {14,
     "The fields \"vel_mag\" and \"grad_u\" are no longer available, since they can be calculated"},
    {14,
     "trivially within Tecplot from the \"vel\" and \"ddx\" fields respectively (as a name is "
     "recognised"},
    {14, "by its beginning, \"vel_mag\" now selects \"vel\", and \"grad_u\" selects nothing)."},
    {14, "This option can be abbreviated to \"-v\"."},
};

}  // namespace

std::span<const HelpTopic> help_texts_tecplot() {
  static const std::vector<HelpLine> tec_floq = join_help_lines({kTecFloq, kTextFile});
  static const std::vector<HelpLine> tecp = join_help_lines({kTecp, kTextFile, kTecpTail});
  static const HelpTopic topics[] = {
      {{"tec_floq"}, tec_floq},
      {{"tecp"}, tecp},
  };
  return topics;
}

}  // namespace dorun
