// SPDX-License-Identifier: GPL-2.0-or-later
// Help text of passive tracer particles: the operations of `track`.
#include "app/help_texts.hpp"

namespace dorun {
namespace {

constexpr HelpLine kTrackHead[] = {
    {2,
     "TRACK <operation> [-f <filename> -s -ascii -t]: Used to invoke functions relating to passive "
     "tracer particle tracking."},
    {4, "Several particle tracking options can be invoked with <operation> values:"},
    {8, "\"track steps [<Ntrack_steps>]\":"},
    {12, "Defines the number of computation time steps (dt) per particle tracking time step,"},
    {12,
     "<Ntrack_steps> being an integer. The default is <Ntrack_steps> = 10; without <Ntrack_steps>"},
    {12, "the current value is kept and reported."},
    {12,
     "A particle tracking step moves the particles over the time steps taken since the last one,"},
    {12, "so that after every \"step\" command they are at the flow's time (a command that ends"},
    {12, "within a tracking interval ends with a shorter particle step). Particles move from the"},
    {12,
     "first tracking step on: their velocity comes from the flow's current velocity and those of"},
    {12,
     "up to three earlier tracking steps (the first is the flow's at their start), interpolated"},
    {12, "in time, so the first steps after the particles are set up use the velocities held so"},
    {12, "far, at lower order in time. Particles carried out of the domain are removed."},
    {8, "\"track inject_steps <Ninject_steps>\":"},
    {12, "Sets the number of particle time steps per particle injection. The default value is"},
    {12, "<Ninject_steps> = 5."},
    {8, "\"track inject\":"},
    {12,
     "Tracer injection points are loaded from a file named \"track_pts\", which first gives the "
     "number"},
    {12,
     "of injection points and then lists the x, y, z coordinates of each point (in 2D only two"},
    {12,
     "coordinates are read per line). Particles are injected at each of these points once every"},
    {12, "<Ninject_steps> particle tracking steps (see \"track inject_steps\")."},
    {8, "\"track inject_off\":"},
    {12, "Ceases tracer injection and erases the stored injector information from memory. Further"},
    {12, "injection can be started by calling \"track inject\"."},
    {8, "\"track load [-f <filename>]\":"},
    {12,
     "Loads a binary restart file of particles from the file <filename> when the \"-f\" option is"},
    {12, "given, otherwise from the default file \"restart_ptcls.dat\"."},
};

// How a run with particles is restarted, told under both `track load` and `track save`.
constexpr HelpLine kRestartNote[] = {
    {12,
     "To restart a particle transport simulation, the user also needs to save the velocity field"},
    {12,
     "with the \"save\" command. The restarted simulation must then use \"load\" for the velocity"},
    {12,
     "field, the same \"track\" commands to initialise particle tracking, and finally \"track "
     "load\""},
    {12, "after \"init\" has been called."},
};

constexpr HelpLine kTrackSeedToSave[] = {
    {8, "\"track seed [<density>]\":"},
    {12,
     "Seeds the flow with an even distribution of tracer particles, placed <density> units apart "
     "in"},
    {12,
     "the x, y (and z) directions throughout the domain. If <density> is omitted, a particle "
     "spacing"},
    {12,
     "of 0.1 is used. For flows with inlets, the user may maintain the particle density by also"},
    {12, "calling \"track inject\" with a rake of injection"},
    {12, "points."},
    {8, "\"track sample [<filename>]\":"},
    {12,
     "Saves velocity field information at each particle location to the text file <filename>, by"},
    {12,
     "default \"track_sample.dat\". The particle information is written line by line, each line"},
    {12, "holding t, x, y, [z,] the u, v, [w] velocities, the velocity gradients, the strain rate"},
    {12, "(largest eigenvalue of the rate-of-strain tensor) and the pressure."},
    {8, "\"track save [-f <filename> -s]\":"},
    {12, "*** As of 8 July 2011, this call saves a binary restart file for particles. ***"},
    {12,
     "Saves a binary restart file to the file <filename> when the \"-f\" option is given, "
     "otherwise"},
    {12,
     "to the default file \"restart_ptcls.dat\". The \"-s\" option creates a numbered sequence of"},
    {12, "files instead of overwriting a single file."},
};

constexpr HelpLine kTrackTail[] = {
    {8, "\"track saveold [<filename>]\":"},
    {12, "*** Before 8 July 2011, this function was invoked by calling \"track save\". ***"},
    {12,
     "Saves information about the particles to the text file <filename>; if no file name is "
     "given,"},
    {12,
     "the default file \"track_out.dat\" is created. After a header line, the particle information "
     "is"},
    {12, "written line by line, each line holding <particle_number> and the x, y, [z] coordinates"},
    {12, "(three coordinates in 3D and SE/Fourier runs)."},
    {8, "\"track diff <Sc>\":"},
    {12,
     "By default, particles are transported with no diffusion, following the flow precisely. This"},
    {12,
     "operation switches on diffusion by a Gaussian-distributed random walk: once per particle "
     "tracking"},
    {12,
     "step, each particle is moved in each coordinate direction by a Gaussian-distributed random "
     "number"},
    {12,
     "of <variance> = 2*dt*<Ntrack_steps>/(RKV*Sc), where the Schmidt number is supplied as <Sc>."},
    {12,
     "Smaller Schmidt numbers therefore represent more diffusion. In SE/Fourier runs the particles "
     "take"},
    {12, "no random step."},
    {12,
     "Walls do not reflect diffusing particles: a particle whose random step takes it out of the"},
    {12, "domain through a wall is removed."},
    {8, "\"track tecp [-f <filename> -ascii -t -s]\":"},
    {12,
     "Writes the particle data in Tecplot binary format by default (extension .plt to be used),"},
    {12, "or in ASCII text format when the \"-ascii\" option, or \"-t\" as for TECP, is given"},
    {12,
     "(extension .dat). Tecplot reads both forms; ParaView's Tecplot reader and VisIt read the"},
    {12, "text form (meshio reads neither: it reads only zones of cells, and a file of particle"},
    {12, "points has none)."},
    {12, "The default file name is \"tecp_ptcls.plt\", or \"tecp_ptcls.dat\" for ASCII output,"},
    {12, "and \"-f\" lets the user name the file; with \"-ascii\" or \"-t\" a final \".plt\" of"},
    {12, "the name becomes \".dat\", a final \".dat\" is kept, and any other name gets \".dat\"."},
    {12,
     "The \"-s\" option appends a sequence number to the file name, so that several \"track "
     "tecp\""},
    {12, "calls made in a loop store a sequence of files instead of overwriting the same"},
    {12, "file."},
};

}  // namespace

std::span<const HelpTopic> help_texts_particles() {
  static const std::vector<HelpLine> track =
      join_help_lines({kTrackHead, kRestartNote, kTrackSeedToSave, kRestartNote, kTrackTail});
  static const HelpTopic topics[] = {
      {{"track"}, track},
  };
  return topics;
}

}  // namespace dorun
