// SPDX-License-Identifier: GPL-2.0-or-later
// The `save` and `load` commands: option reading and the call of the restart file writer
// or reader.
#include "app/file_commands.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/command_options.hpp"
#include "app/command_table.hpp"
#include "app/interpreter.hpp"
#include "app/run_commands.hpp"
#include "core/fatal.hpp"
#include "core/owner_views.hpp"
#include "fourier/se_fourier.hpp"
#include "output/field_file.hpp"
#include "output/matrix_images.hpp"
#include "output/mesh_export.hpp"
#include "output/restart_reader.hpp"
#include "output/restart_writer.hpp"
#include "run/run.hpp"
#include "run/views.hpp"
#include "timeint/bc_lists.hpp"
#include "timeint/level_history.hpp"

namespace dorun {

namespace {

// The open sides' counts of the owner a save or load of field number k writes or fills:
// the SE/Fourier modes (all of them: one mode's load leaves their count alone), perturbation
// field k, or the base flow; the field number the record gives it; and whether the mesh has
// open sides for it (the modes' sides leave w free too).
struct OpenSideOwner {
  OpenSideInfluences* ways = nullptr;
  int field = 0;
  bool open = false;
};
OpenSideOwner open_side_owner(Run& run, int k) {
  const bool modes = run.state.isfourier3d && run.mesh.ndimension == 2;
  const bool open = has_open_sides(run.mesh, modes || run.mesh.ndimension == 3);
  if (modes) return {k == 0 ? &run.sef.open_fixed_point.ways : nullptr, -1, open};
  if (k == 0) return {&run.ti.step_work.open_sides.influences, 0, open};
  std::vector<OpenSideInfluences>& pert = run.pert.open_influences;
  return {k <= int(pert.size()) ? &pert[std::size_t(k - 1)] : nullptr, k, open};
}

// What the file of field number k (as the save's field option gave it) records of its
// owner's open sides: nothing in a run without them, whose files are as they always were.
std::vector<OpenSideRecordEntry> open_side_entries(Run& run, int k) {
  const OpenSideOwner owner = open_side_owner(run, k);
  if (!owner.ways || !owner.open) return {};
  // An owner that has taken no step at the run's order records that it has none at its key.
  const RunState& st = run.state;
  const OpenSideStepCount c = owner.ways->step_count().value_or(
      OpenSideStepCount{std::clamp(st.ti_order, 1, 3), st.dt, st.rkv, 0, {}});
  return {{owner.field, c}};
}

// A loaded run's counts: its owner's steps since init are those the file records, or
// counted afresh from the load where it records none.
void take_open_side_counts(Run& run, const LoadArgs& args, const LoadResult& res,
                           std::ostream& out) {
  const OpenSideOwner owner = open_side_owner(run, args.floq_mode);
  if (!owner.ways || !args.replace) return;
  if (res.open_sides)
    for (const OpenSideRecordEntry& e : *res.open_sides)
      if (e.field == owner.field) {
        owner.ways->seed(e.count);
        return;
      }
  owner.ways->seed(std::nullopt);
  if (owner.open)
    out << "     The file records no count of the open sides' steps: they are counted from this "
           "load, and a step may take another way than the run saved would have (help "
           "outlet).\n";
}

}  // namespace

void cmd_save(Interpreter& ip) {
  LineReader& in = ip.input();
  SaveArgs args;
  bool isold = false, issemtex = false;
  // `save` compares its option letters as typed.
  read_options(
      ip, "save",
      [&](char c) {
        if (c == 'f') args.file_name = file_option_value(ip, "save");
        if (c == 'k') args.floq_mode = in.readi();
        args.isnumbered |= c == 's';
        args.iscoords |= c == 'm';
        isold |= c == 'o';
        issemtex |= c == 'h';
        return std::string_view("fksmoh").find(c) != std::string_view::npos;
      },
      true);
  const std::optional<int> field = field_option(ip, args.floq_mode, "save");
  if (!field) return;
  args.floq_mode = *field;
  if (issemtex) {
    // Only the name and the field number matter to the Semtex export.
    save_semtex_ascii(ip.run().state, ip.run().mesh, fields_read_of(ip.run()), ip.run().cfg,
                      ip.run().input_files, args.file_name, args.floq_mode, ip.out());
    return;
  }
  // A numbered save that fails (for memory, or for its file) leaves its number to the
  // next one: the series goes on without a gap.
  struct SeriesKept {
    std::vector<int>& series;
    std::vector<int> before;
    bool saved = false;
    ~SeriesKept() {
      if (!saved) series.swap(before);
    }
  } kept{ip.run().saveload.file_seq_num_save, ip.run().saveload.file_seq_num_save};
  args.open_sides = open_side_entries(ip.run(), args.floq_mode);
  kept.saved = isold ? save_field(ip.run().state, ip.run().mesh, fields_read_of(ip.run()),
                                  ip.run().saveload, ip.run().input_files, args, ip.out())
                     : save_new(ip.run().state, ip.run().mesh, fields_read_of(ip.run()),
                                ip.run().saveload, ip.run().input_files, args, ip.out());
}

void cmd_load(Interpreter& ip) {
  LineReader& in = ip.input();
  LoadArgs args;
  bool isold = false;
  read_options(ip, "load", [&](char c) {
    if (c == 'f') args.file_name = file_option_value(ip, "load");
    if (c == 'k') args.floq_mode = in.readi();
    if (c == 'a') args.scale = in.readf();
    if (c == 'r') args.replace = false;
    args.stored_coords |= c == 'm';
    isold |= c == 'o';
    return std::string_view("fkarmo").find(c) != std::string_view::npos;
  });
  // A flow is loaded into the modes the next init steps: a Fourier expansion set since the
  // last init is set up first, and the flow held gives way to the one loaded.
  if (ip.run().sef.next) {
    ip.run().state.fields_held = false;
    if (!set_up_next_fourier(ip)) {
      mark_failed(ip.out());
      return;
    }
  }
  // Checked once here, so that a file tried in both formats warns once.
  const std::optional<int> target = load_target(ip.run().state, args.floq_mode, ip.out());
  if (!target) return;
  args.floq_mode = *target;
  LoadResult res;
  bool base_flow = args.floq_mode == 0;
  if (!isold)
    res = load_new(ip.run().state, ip.run().mesh, ip.run().cfg, ip.run().functions,
                   fields_of(ip.run()), args, ip.out());
  // Only a file without the restart-file magic can be a field file; any other failure is
  // a restart file that must not be read a second time in another format.
  if (isold || res.code == kLoadBadHeader) {
    res = load_field(ip.run().state, ip.run().mesh, ip.run().cfg, ip.run().functions,
                     fields_of(ip.run()), args, ip.out());
  }
  // Initialisation keeps loaded velocities only when there are some to keep.
  if (base_flow && res.code == kLoadOk && res.fields_loaded) ip.run().state.vel_loaded = true;
  // The steps from loaded levels are of the order their history allows (a restart file
  // may hold the base flow, the scalar and perturbation fields at once).
  if (res.code != kLoadOk) {
    mark_failed(ip.out());  // the reader has said why; the run's fields are as they were
    return;
  }
  Run& run = ip.run();
  take_open_side_counts(run, args, res, ip.out());
  if (run.state.isfourier3d)
    count_mode_levels(run.state, run.mesh, run.sef);
  else
    count_base_levels(run.state, run.mesh, run.flow);
  for (int k = 1; k <= run.pert.nfields(); ++k) count_pert_levels(run.pert, run.mesh, run.state, k);
}

}  // namespace dorun

namespace dorun {

void cmd_meshpts(Interpreter& ip) {
  std::string name = "meshpts.dat";
  read_options(ip, "meshpts", [&](char c) {
    if (c == 'f') name = file_option_value(ip, "meshpts");
    return c == 'f';
  });
  write_mesh_points(ip.run().mesh, ip.run().input_files, name, ip.out());
}

void cmd_vismat(Interpreter& ip) {
  matrix_visualisation();
  ip.out() << "     ***** I cannot remember why, but this feature has been disabled - contact the "
              "Dorun developers if you need it *****\n";
}

}  // namespace dorun
