// SPDX-License-Identifier: GPL-2.0-or-later
// The `track` command: seeding, injection, stepping parameters, diffusion and the particle
// files. The particle step itself runs from the stepping commands (`step`), which split
// their steps into blocks of ntrack_steps.
#include "app/track_command.hpp"

#include <ostream>
#include <string>

#include "app/command_options.hpp"
#include "app/interpreter.hpp"
#include "core/fatal.hpp"
#include "core/io_helpers.hpp"
#include "particles/ptcl_tracking.hpp"
#include "particles/track_sample.hpp"
#include "run/run.hpp"
#include "run/views.hpp"

namespace dorun {

namespace {

std::string neat6(double x) {
  return std::string(trim(neat_real_number(x, 6, true)));
}

// The two refusals of load, save and tecp: particle transport not set up, or no `init`.
bool refuse_file_command(Interpreter& ip, const char* what, const char* word) {
  const Run& run = ip.run();
  std::ostream& out = ip.out();
  const std::string second = std::string("            \"TRACK ") + word +
                             "\" can only be called after \"INIT\" and only when particle "
                             "transport is activated.\n";
  if (!run.ptcls.tracking_active) {
    out << "     Error: Particle transport not initialized (use \"TRACK\" setup commands) - "
        << what << ".\n"
        << second;
    mark_failed(out);
    return true;
  }
  if (!run.state.fields_readable()) {
    out << "     Error: Flow computation not initialized (use \"INIT\") - " << what << ".\n"
        << second;
    mark_failed(out);
    return true;
  }
  return false;
}

void prepare_if_needed(Run& run, std::ostream& out) {
  if (run.ptcls.injection_active || run.ptcls.num_ptcls() >= 1)
    track_particles_init(run.ptcls, run.state, run.mesh, fields_read_of(run), out);
}

}  // namespace

void cmd_track(Interpreter& ip) {
  Run& run = ip.run();
  Particles& p = run.ptcls;
  LineReader& in = ip.input();
  std::ostream& out = ip.out();
  if (in.num_items() < 2) {
    out << "     Insufficient parameters provided for \"track\" command - for usage "
           "information type \"help track\".\n";
    mark_failed(out);
    return;
  }
  const std::string word = in.readl();
  // A sub-command that takes a value takes one, the others none: a word after that would
  // pass unread.
  for (const char* w : {"steps", "inject_steps", "sample", "saveold", "seed", "diff"})
    if (word == w && refuse_unread_item(ip, "track", 3)) return;
  if ((word == "inject" || word == "inject_off") && refuse_unread_item(ip, "track", 2)) return;
  const bool third = in.num_items() >= 3;
  // A count below 1 would give an empty tracking interval or an injection every step
  // without end; it is refused and the old value kept.
  const auto read_count = [&](int& target, const char* refusal, const char* report) {
    if (third) {
      const int n = in.readi();
      if (n < 1)
        out << refusal << n << " refused.\n";
      else
        target = n;
    }
    out << report << target << '\n';
  };
  if (word == "steps") {
    read_count(p.ntrack_steps,
               "     The number of steps per particle tracking step must be at least 1: ",
               "     Number of computation time steps (dt) per particle tracking step = ");
  } else if (word == "inject_steps") {
    read_count(p.ninject_steps,
               "     The number of particle tracking steps per injection must be at least 1: ",
               "     Number of particle tracking steps per particle injection = ");
  } else if (word == "sample") {
    out << "     Sample velocity field at particle locations...\n";
    const std::string file =
        third ? checked_file_name(ip, "track", "", in.reada()) : "track_sample.dat";
    if (!p.tracking_active) {
      out << "     Particle tracking not initialized (use \"track seed\" or \"track load\") - no "
             "action taken.\n";
      return;
    }
    out << "     TRACK SAMPLE: Flow quantities at particle locations will be written to file \""
        << trim(file) << "\".\n";
    track_sample(p, run.state, mesh_ops_of(run), fields_read_of(run), run.input_files, file, out);
  } else if (word == "load" || word == "save" || word == "tecp") {
    const char* what = word == "load"   ? "particle restart file not loaded"
                       : word == "save" ? "particle restart file not saved"
                                        : "particle Tecplot point data file not created";
    const char* upper = word == "load" ? "LOAD" : word == "save" ? "SAVE" : "TECP";
    if (refuse_file_command(ip, what, upper)) return;
    std::string file = word == "tecp" ? "tecp_ptcls.plt" : "restart_ptcls.dat";
    bool numbered = false, text = false;
    read_options(ip, "track", [&](char c) {
      if (c == 'f')
        file = file_option_value(ip, "track");
      else if (c == 's' && word != "load")
        numbered = true;
      else if ((c == 'a' || c == 't') && word == "tecp")  // -ascii, or -t as for `tecp`
        text = true;
      else
        return false;
      return true;
    });
    if (word == "load")
      track_restart_file_load(p, run.state, run.mesh, run.sef, file, out);
    else if (word == "save")
      track_restart_file_save(p, run.state, run.mesh, run.sef, run.input_files, file, numbered,
                              out);
    else
      tec_ptcls(p, run.mesh, run.state, run.input_files, file, text, numbered, out);
  } else if (word == "saveold") {
    const std::string file =
        third ? checked_file_name(ip, "track", "", in.reada()) : "track_out.dat";
    if (!p.tracking_active) {
      out << "     Particle tracking not initialized (use \"track seed\" or \"track load\") - no "
             "action taken.\n";
      return;
    }
    track_save_old(p, run.mesh, run.state, run.input_files, file, out);
  } else if (word == "seed") {
    const double spacing = third ? in.readf() : double(0.1f);
    // Tracking is switched on by a seeding that is not refused (one that places no
    // particle is).
    if (!track_seed(p, run.state, run.mesh, run.sef, spacing, out)) return;
    out << "     Seeding flow with particles with a spacing of " << neat6(spacing) << '\n';
    p.tracking_active = true;
    prepare_if_needed(run, out);
  } else if (word == "inject") {
    // Switched on once the injection file has been read (a number in it that cannot be
    // read changes nothing).
    // Read as input, the file stays protected from the run's outputs from here on.
    if (is_regular_file_path("track_pts"))
      run.input_files.add("track_pts", "the particle injection file");
    track_inject(p, run.mesh, run.input, "track_pts", out);
    p.tracking_active = true;
    prepare_if_needed(run, out);
  } else if (word == "inject_off") {
    track_inject_stop(p);
  } else if (word == "diff") {
    if (!third) {
      out << "     No Schmidt number supplied: no diffusion added to particle transport - type "
             "\"help track\" for correct usage.\n";
      return;
    }
    const double sc = in.readf();
    p.sc_number = sc > 0.0 ? sc : 0.0;
    p.diffusion_on = p.sc_number > 0.0;
    if (p.diffusion_on)
      out << "     A Schmidt number of " << neat6(p.sc_number)
          << " has been supplied: Particle diffusion switched on.\n";
  } else {
    out << "     Option not recognised - for correct usage type \"help track\".\n";
  }
}

}  // namespace dorun
