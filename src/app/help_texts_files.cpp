// SPDX-License-Identifier: GPL-2.0-or-later
// Help texts of the restart files of the flow field and of the exports of mesh points and
// matrix images.
#include "app/help_texts.hpp"

namespace dorun {
namespace {

// The older restart format, described alike under `load` and `save`.
constexpr HelpLine kOldFormat[] = {
    {8, "-o (or -old)"},
    {14, "From 18 March 2009, Dorun uses a revised restart file format (written by the SAVE"},
    {14, "command), which is more flexible in operation but incompatible with the earlier format."},
    {14, "For backwards compatibility, the old LOAD and SAVE routines remain, so a user who"},
    {14, "wishes to save or load restart files in the previous format calls SAVE or LOAD with"},
    {14, "the \"-o\" option."},
    {14, "By default (\"-o\" not given), the new restart file format is assumed."},
    {14, "An attempt to LOAD an old restart file with the new routine returns an error,"},
    {14, "and Dorun then tries to load it with the old routine as a"},
    {14, "fallback."},
};

constexpr HelpLine kLoad[] = {
    {2,
     "LOAD [-f <filename> -k <floq_mode> -a <scale_factor> -r -m -o]: Load flow field vectors "
     "from file."},
    {4,
     "This command loads flow field vectors, together with the computation parameters t, dt and "
     "RKV"},
    {4,
     "and the mesh parameters Nelem and Nqdpts, from a user-specified file. It loads flow field "
     "data"},
    {4,
     "from files written by the command SAVE, and serves to begin a computation from a previously"},
    {4, "computed solution."},
    {4, "Updates 12/05/2008:"},
    {6, "- The command no longer recognises the file format of before 4 November 2006."},
    {6,
     "- For spectral-element/Fourier simulations, either 2D or 3D SE/Fourier data may be loaded."},
    {4, "The following options are available:"},
    {8, "-a <scale_factor>"},
    {14,
     "A scaling factor applied to the field being loaded (default 1.0; not applied to files read "
     "in"},
    {14,
     "the old format). This is most useful when loading perturbation fields onto the Fourier modes "
     "of"},
    {14, "a spectral-element/Fourier 3D simulation."},
    {8, "-k <floq_mode>"},
    {14,
     "The integer number of the perturbation field (1, 2, ..., Nfloq_modes, when Floquet analysis "
     "is"},
    {14,
     "active), or in an SE/Fourier run the Fourier mode, into which the saved flow field is "
     "loaded."},
    {14, "The default is <floq_mode> = 0, which is the base flow. A number above the last field"},
    {14,
     "(mode) takes the last one, with a warning; a negative number, or any number above 0 in a"},
    {14, "run with neither perturbation fields nor Fourier modes, is refused."},
    {8, "-f <filename>"},
    {14,
     "The name, including the extension, of the file from which the flow fields are loaded. If "
     "the"},
    {14, "\"-f\" option is not given, the default file name"},
    {15, "\"ff_in.dat\" is used."},
    {8, "-m"},
    {14,
     "Spatial coordinates are loaded from the file as well. This is needed only when the data are "
     "to"},
    {14, "be loaded onto a different macro-element mesh."},
    {14, "Nodes of the current mesh that lie in no element of the stored one (a mesh reaching"},
    {14, "beyond it, or nodes of a curved wall at a higher order, which bulge out of the stored"},
    {14, "order's wall) are counted and named, boundary by boundary with their elements. A base"},
    {14, "flow takes there the value of each boundary condition that prescribes a field (a"},
    {14,
     "Dirichlet condition), and 0 where the field is free; a perturbation takes 0. With \"-r\""},
    {14, "nothing is added there."},
};

constexpr HelpLine kLoadReplace[] = {
    {8, "-r"},
    {14,
     "With this option the loaded values are added to what the field selected by \"-k\" holds (the "
     "base"},
    {14,
     "flow by default, otherwise a perturbation field or, in an SE/Fourier run, a Fourier mode) "
     "instead"},
    {14,
     "of replacing it, which is the default behaviour. Files in the old format always replace."},
};

constexpr HelpLine kMeshpts[] = {
    {2, "MESHPTS [-f <filename>]: Save mesh coordinates to a text file."},
    {4,
     "This command writes the (x,y,z) coordinates and the global node number (n) of every point of "
     "the"},
    {4,
     "mesh, the interpolation points within each element included. When no file name is given, "
     "the"},
    {4,
     "default file name \"meshpts.dat\" is used. The data are stored as text at high precision, so "
     "for"},
    {4, "large meshes these files can be very"},
    {4, "large."},
};

constexpr HelpLine kSave[] = {
    {2, "SAVE [-f <filename> -h -k <floq_mode> -m -o -s]: Save flow field vectors to file."},
    {4,
     "This command saves the flow field vectors, together with the computation parameters t, dt "
     "and"},
    {4,
     "RKV and the mesh parameters Nelem, Nqdpts and the number of Fourier planes, to a "
     "user-specified"},
    {4,
     "file. The stored fields can be reloaded with the LOAD command to restart a computation. When "
     "no"},
    {4, "file name is given, the default output file name \"ff_out.dat\" is used."},
    {4, "The following options are available:"},
    {8, "-f <filename>"},
    {14,
     "The name, including the extension, of the binary file to save to. If the \"-f\" option is "
     "not"},
    {14, "given, the default file name"},
    {15, "\"ff_out.dat\" is used."},
    {8, "-h"},
    {14,
     "The u, v, w and p fields are written in an ASCII format readable by the Semtex "
     "spectral-element"},
    {14,
     "code (2D and perturbation fields only), in the file \"<name>_semtex_ascii.<ext>\" "
     "(\"ff_out_semtex_ascii.dat\")."},
    {14, "***** Note: The \"-k\" option specifies which perturbation field is written"},
    {26, "to the file."},
    {8, "-k <floq_mode>"},
    {14,
     "The integer number of the perturbation field (1, 2, ..., Nfloq_modes, when Floquet analysis "
     "is"},
    {14, "active) that is saved. The default is <floq_mode> = 0, which is the base"},
    {14, "flow. A number above the last field takes the last one, with a note; a negative number,"},
    {14, "or any field in a run without perturbation fields (SE/Fourier runs among them), is"},
    {14, "refused."},
    {8, "-m"},
    {14,
     "Spatial coordinates are saved to the file as well. This is needed only when the data are to"},
    {14, "be loaded onto a different macro-element mesh."},
};

constexpr HelpLine kSaveSequence[] = {
    {8, "-s"},
    {14,
     "A number sequence is included in the file name: a 4-digit integer (_0001, _0002, _0003 and "
     "so"},
    {14,
     "on) is inserted into the default or user-specified file name just before the file "
     "extension,"},
    {14,
     "if there is one; the Semtex file of \"-h\" is never numbered. Numbering begins at 1 for each "
     "field"},
    {14,
     "(the base flow and each perturbation field) and rises by one with each later SAVE of it made "
     "with \"-s\"."},
};

constexpr HelpLine kVismat[] = {
    {2,
     "VISMAT: Output images showing the structure of the global matrices being solved (currently "
     "disabled)."},
    {4,
     "The sparse matrices used to solve the global boundary systems of the pressure and viscous"},
    {4,
     "diffusion substeps were meant to be visualised with this command, as images of their "
     "structure"},
    {4,
     "(\"laplace_matrix.pgm\" and \"helmholtz_matrix.pgm\"). The feature is disabled: after INIT "
     "the"},
    {4,
     "command only says so, and no image file is created. Many of the matrices built by Dorun are"},
    {4, "symmetric, so in those cases only the upper diagonal would be visible."},
};

}  // namespace

std::span<const HelpTopic> help_texts_files() {
  static const std::vector<HelpLine> load = join_help_lines({kLoad, kOldFormat, kLoadReplace});
  static const std::vector<HelpLine> save = join_help_lines({kSave, kOldFormat, kSaveSequence});
  static const HelpTopic topics[] = {
      {{"load"}, load},
      {{"meshpts"}, kMeshpts},
      {{"save"}, save},
      {{"vismat"}, kVismat},
  };
  return topics;
}

}  // namespace dorun
