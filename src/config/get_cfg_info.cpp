// SPDX-License-Identifier: GPL-2.0-or-later
// Start-up sequence: find the configuration file, read it once for `mesh_file`, read the
// mesh, read the configuration again statement by statement, report boundaries without a
// condition, derive the element sizes, record the thread count, then build the mesh data
// in its fixed order and create the flow-field vectors.
#include "config/get_cfg_info.hpp"

#include <omp.h>
#include <sys/stat.h>

#include <filesystem>
#include <iostream>
#include <string_view>
#include <utility>
#include <vector>

#include "config/cfg_messages.hpp"
#include "config/cfg_reader.hpp"
#include "config/config_data.hpp"
#include "config/mesh_reader.hpp"
#include "config/ti_vect.hpp"
#include "core/fatal.hpp"
#include "core/line_reader.hpp"
#include "core/memory_limit.hpp"
#include "core/run_state.hpp"
#include "mesh/elem_num_map.hpp"
#include "mesh/gll_basis.hpp"
#include "mesh/global_numbering.hpp"
#include "mesh/make_bmap.hpp"
#include "mesh/make_dxis.hpp"
#include "mesh/make_jacobians.hpp"
#include "mesh/make_jacobians_3d.hpp"
#include "mesh/make_var_bmaps.hpp"
#include "mesh/mesh_data.hpp"
#include "parser/math_parser.hpp"
#include "parser/user_vars.hpp"

namespace dorun {
namespace {

// What keeps name from being read as the `what` file ("mesh", "configuration"): "not
// found", or what it is when it exists but is no regular file (both are read in two passes,
// which a FIFO or a device cannot give). Empty for a regular file.
std::string input_file_fault(const std::string& name, const std::string& what) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return "not found";
  if (S_ISREG(st.st_mode)) return "";
  if (S_ISDIR(st.st_mode)) return "is a directory, not a " + what + " file";
  if (S_ISFIFO(st.st_mode)) return "is a FIFO, not a regular file that can be read as a " + what;
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
    return "is a device, not a regular file that can be read as a " + what;
  return "is not a regular file that can be read as a " + what;
}

int ipow(int base, int exp) {
  int r = 1;
  for (int k = 0; k < exp; ++k) r *= base;
  return r;
}

InputSource open_cfg_file(const std::string& name) {
  InputSource src = InputSource::open_file(name);
  if (!src.ok())
    input_error("Configuration file \"" + name + "\"", "the file cannot be opened for reading");
  return src;
}

// A missing configuration file may be named anew at a terminal, where `exit` or `quit`
// ends the program instead (false). Other console input holds the commands of the run,
// which must not be taken as file names. A name that exists but is no regular file (a
// directory, a device) is named with what it is.
bool find_cfg_file(RunState& state, ConfigData& cfg, std::istream& console) {
  std::string& name = cfg.cfg_filename;
  name = "dorun.cfg";
  for (std::string fault;
       !(fault = input_file_fault(std::string(trim(name)), "configuration")).empty();) {
    const std::string what = "Configuration file \"" + std::string(trim(name)) + "\" " + fault;
    if (!state.console_is_terminal) fatal_report(std::cout, what);
    say("  " + what + ".");
    say("  Please enter an alternative file name:");
    // The session's interrupt handler holds Ctrl-C here: the terminal drops the line typed
    // and the question waits on, so the ways out are named.
    say("  (\"exit\" or \"quit\" ends DORUN, as Ctrl-D does; Ctrl-C only clears the line typed.)");
    std::cout.flush();
    // The end of console input (Ctrl-D) ends the program as `exit` does, with nothing read,
    // as it does at the prompt.
    std::string cut;
    if (!read_cfg_filename(console, name, &cut)) {
      std::cout << '\n' << std::flush;
      return false;
    }
    // A slash ends a name typed without quotes: a path typed so would otherwise be asked
    // for again under the earlier name, or under its first part, with no word of why.
    if (!cut.empty())
      say("  \"" + cut + "\" is read as " +
          (cut[0] == '/' ? std::string("no name") : "\"" + std::string(trim(name)) + "\"") +
          ": a slash ends a name typed without quotes, so a name\n  that holds one is given in "
          "quotes ('" +
          cut + "').");
    const std::string word = locase(trim(name));
    if (word == "exit" || word == "quit") return false;
  }
  return true;
}

// First pass: the first `mesh_file` line names the mesh; every other line is passed over.
void find_mesh_file_statement(ConfigData& cfg, LineReader& input, InputSource& src) {
  while (input.read_line(src)) {
    if (input.readl() == "mesh_file") {
      cfg.mesh_filename = input.reada(255);
      return;
    }
  }
  say("     *****");
  say("     ***** ERROR! No \"mesh_file\" statement in Dorun configuration file. *****");
  say("     *****        Dorun terminating.");
  say("     *****");
  throw Fatal("no mesh_file statement");
}

// A missing mesh file may be named anew at a terminal, twice at most. Other console input
// holds the commands of the run, which must not be taken as file names.
void check_mesh_file(RunState& state, ConfigData& cfg, LineReader& input, std::istream& console) {
  InputSource con = InputSource::from_stream(console);
  std::string& name = cfg.mesh_filename;
  for (int attempt = 1;; ++attempt) {
    const std::string fault = input_file_fault(std::string(trim(name)), "mesh");
    if (fault.empty()) return;
    if (!state.console_is_terminal)
      fatal_report(std::cout, "Mesh file \"" + std::string(trim(name)) + "\" " + fault);
    say("");
    say("     ***** ERROR! Mesh file \"" + std::string(trim(name)) + "\" " + fault + ". *****");
    if (attempt == 3) {
      say("     *****        Dorun terminating. *****");
      say("");
      throw Fatal("mesh file not found");
    }
    say("");
    std::cout << "       Enter a new file name: " << std::flush;
    input.read_line(con);  // at the end of console input the name is empty
    name = input.reada(255);
  }
}

void unrecognised(const std::string& word, bool gvar) {
  say("");
  if (gvar)
    say("     ***** WARNING: \"" + word +
        "\" command is not recognised. Type \"HELP\" on Dorun command line for assistance. "
        "*****");
  else
    say("     ***** WARNING: Command \"" + word +
        "\" in Dorun configuration file not recognized. *****");
  say("");
}

using Handler = void (*)(CfgReader&);
struct GvarStatement {
  std::string_view word;
  Handler handler;
  int values;  // items the statement reads after its word
};
constexpr GvarStatement kGvarStatements[] = {
    {"gvar_dt", gvar_dt, 1},
    {"gvar_rkv", gvar_rkv, 1},
    {"gvar_n", gvar_n, 1},
    {"gvar_curve", gvar_curve, 1},
    {"gvar_kink", gvar_kink, 2},
    {"gvar_init_field", gvar_init_field, 4},
    {"gvar_init_scalar_field", gvar_init_scalar_field, 1},
    {"gvar_lorenz", gvar_lorenz, 2},
    {"gvar_movref", gvar_movref, 3},
    {"gvar_usrvar", gvar_usrvar, 2},
    {"gvar_scalar_diff", gvar_scalar_diff, 1},
};

void dispatch_gvar(CfgReader& r) {
  for (const GvarStatement& g : kGvarStatements)
    if (r.keywd == g.word) {
      g.handler(r);
      return note_unread_items(r, g.values + 1);
    }
  unrecognised(r.keywd, true);
}

// Second pass: every statement in file order, each seeing the effect of those above it.
void process_statements(CfgReader& r) {
  const int nbndry = r.mesh.nbndry;
  r.mesh.bndry_id.assign(static_cast<std::size_t>(nbndry) + 1, 0);
  r.cfg.bndry_fns.clear();
  r.isbndrydefined.assign(static_cast<std::size_t>(nbndry) + 1, 0);
  r.cfg.curve = CurveConfig{};
  while (r.input.read_line(r.src)) {
    r.keywd = r.input.readl(80);
    const std::string_view head = std::string_view(r.keywd).substr(0, 4);
    if (head == "gvar")
      dispatch_gvar(r);
    else if (head == "btag")
      btag(r);
    else if (r.keywd != "mesh_file")
      unrecognised(r.keywd, false);
  }
}

void note_undefined_boundaries(const CfgReader& r) {
  for (int b = 1; b <= r.mesh.nbndry; ++b) {
    if (r.isbndrydefined[b]) continue;
    say("");
    say("     ***** NOTE: No boundary condition specified for boundary number " +
        std::to_string(b) + ". *****");
    say("                 Either a zero-normal-gradient (Neumann) condition or an");
    say("                 axis condition (if on axis in a cylindrical-coordinate");
    say("                 computation) will be imposed naturally on this boundary.");
    say("");
  }
}

void derive_element_sizes(MeshData& mesh) {
  const int nq = mesh.nqdpts, d = mesh.ndimension;
  mesh.nperel = ipow(nq, d);
  mesh.niperel = ipow(nq - 2, d);
  mesh.nbperel = mesh.nperel - mesh.niperel;
  mesh.nqdpts_xi3 = ipow(nq, d - 2);
  mesh.nelemental = static_cast<std::int64_t>(mesh.nelem) * mesh.nperel;
  say("     " + std::to_string(mesh.nperel) + " nodes per element (" +
      std::to_string(mesh.niperel) + " inner, " + std::to_string(mesh.nbperel) + " boundary).");
}

// The solver holds a dense block of nperel x nperel reals per element for each operator,
// so a mesh whose blocks of even one operator exceed the machine cannot run: refused
// before the mesh data (whose derivative tables grow with it) are built.
void check_mesh_fits(const MeshData& mesh) {
  const double block_bytes = double(mesh.nperel) * double(mesh.nperel) * 8.0;
  if (fits_in_memory(double(mesh.nelem), block_bytes)) return;
  const MemoryShortfall s = memory_shortfall(double(mesh.nelem) * block_bytes);
  fatal_report(std::cout, "The " + std::to_string(mesh.nelem) + " elements of " +
                              std::to_string(mesh.nqdpts) + " nodes per side need " + s.need +
                              " GB for the element blocks of one operator, " +
                              memory_exceeded_text(s) + ": lower gvar_n");
}

// Whether field j (0..4 = u, v, w, p, s) has a time-dependent function on boundary b.
bool bndry_fn_is_temporal(const ConfigData& cfg, int j, int b) {
  static constexpr BcField kField[5] = {BcField::u, BcField::v, BcField::w, BcField::p, BcField::s};
  return isfunctemporal(cfg.usr_def_fn(kField[j], b));
}

// The mesh data, in the order in which each step reads what the earlier ones left.
void build_mesh_data(RunState& state, MeshData& mesh, ConfigData& cfg, FlowVectors& flow) {
  make_elem_num_map(mesh.elem_num_map, mesh.ndimension, mesh.nqdpts);
  make_local_sort(mesh);
  make_bmap(mesh);
  fill_gll_basis(mesh);
  make_dxis(mesh);
  // The per-field numbering reads node coordinates, so it and the flow vectors follow the
  // geometry build.
  if (mesh.ndimension == 3) {
    make_jacobians_3d(mesh, std::cout, cfg.curve.boundary_for_curvature);
  } else {
    make_jacobians(mesh, cfg.curve, std::cout);
  }
  make_var_bmaps(
      mesh, state.scalar_active, [&](int j, int b) { return bndry_fn_is_temporal(cfg, j, b); },
      std::cout);
  make_global_indices(mesh, state.scalar_active);
  alloc_flow_vectors(flow, mesh, state);
}

}  // namespace

std::vector<std::string_view> cfg_keywords() {
  std::vector<std::string_view> words = {"mesh_file", "btag"};
  for (const GvarStatement& statement : kGvarStatements) words.push_back(statement.word);
  return words;
}

bool read_cfg_filename(std::istream& console, std::string& name, std::string* cut) {
  if (cut != nullptr) cut->clear();
  std::string line;
  for (;;) {
    if (!std::getline(console, line)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto p = line.find_first_not_of(" \t");
    if (p == std::string::npos) continue;  // blank lines are passed over
    const char c = line[p];
    // The word as typed, up to a blank or a comma, which a slash cuts short.
    const auto word_end = line.find_first_of(" \t,", p);
    const std::string word =
        line.substr(p, word_end == std::string::npos ? std::string::npos : word_end - p);
    const auto note_cut = [&](std::size_t read) {
      if (cut != nullptr && read < word.size()) *cut = word;
    };
    if (c == '/' || c == ',') {  // a null value keeps the previous name
      if (c == '/') note_cut(1);
      return true;
    }
    std::string got;
    if (c == '\'' || c == '"') {
      for (std::size_t k = p + 1; k < line.size(); ++k) {
        if (line[k] == c) {
          if (k + 1 < line.size() && line[k + 1] == c) {
            got += c;
            ++k;
            continue;
          }
          break;
        }
        got += line[k];
      }
    } else {
      const auto e = line.find_first_of(" \t,/", p);
      got = line.substr(p, e == std::string::npos ? std::string::npos : e - p);
      note_cut(got.size());
    }
    if (got.size() > 80) got.resize(80);
    name = got;
    return true;
  }
}

void set_parallelisation_constants(ConfigData& cfg) {
  cfg.nthreads = omp_get_max_threads();
  say("   Parallelisation parameter:");
  say("     Number of threads = " + std::to_string(cfg.nthreads));
}

bool get_cfg_info(RunState& state, MeshData& mesh, ConfigData& cfg, FunctionStore& functions,
                  UserVars& usrvars, LineReader& input, FlowVectors& flow, std::istream& console) {
  state.dt = double(0.01f);
  if (!find_cfg_file(state, cfg, console)) return false;
  InputSource src = open_cfg_file(cfg.cfg_filename);
  say("   Seeking mesh file...");
  InputOptionsArgs opts;
  opts.skip_blank_lines = true;
  input.input_options(opts);
  find_mesh_file_statement(cfg, input, src);
  check_mesh_file(state, cfg, input, console);

  // Opened afresh rather than rewound: an include file in which the first pass found
  // `mesh_file` must not go on feeding the second pass.
  src = open_cfg_file(cfg.cfg_filename);
  read_mesh_file(mesh, cfg, input);
  check_interior_sides(mesh, cfg);
  say("   Processing configuration file \"" + std::string(trim(cfg.cfg_filename)) + "\"...");
  CfgReader reader{state, cfg, mesh, flow, functions, usrvars, input, src, {}, {}};
  process_statements(reader);
  note_defaults(reader);
  note_undefined_boundaries(reader);
  derive_element_sizes(mesh);
  check_mesh_fits(mesh);
  set_parallelisation_constants(cfg);
  say("   Constructing mapping, derivative and Jacobian matrices...");
  build_mesh_data(state, mesh, cfg, flow);
  return true;
}

}  // namespace dorun
