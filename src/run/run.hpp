// SPDX-License-Identifier: GPL-2.0-or-later
// One run of the program: every owner's state, held by the interpreter and passed by
// reference. Two Runs in one process never share anything. It sits in the drivers' layer
// (above every subsystem whose state it holds): only the drivers here and the commands
// above take the whole Run; the subsystems take the owners they touch, or a view of them.
#pragma once

#include <atomic>
#include <optional>

#include "config/config_data.hpp"
#include "config/pert_vect.hpp"
#include "config/ti_vect.hpp"
#include "core/input_files.hpp"
#include "core/line_reader.hpp"
#include "core/run_state.hpp"
#include "fourier/se_fourier.hpp"
#include "inflow/womersley.hpp"
#include "mesh/mesh_data.hpp"
#include "mesh/nml_vect.hpp"
#include "operators/operators.hpp"
#include "operators/solver_prep.hpp"
#include "output/saveload_state.hpp"
#include "output/tec_state.hpp"
#include "parser/math_parser.hpp"
#include "parser/user_vars.hpp"
#include "particles/ptcl_tracking_data.hpp"
#include "stability/arnoldi_vectors.hpp"
#include "stability/reconvel_state.hpp"
#include "timeint/bc_lists.hpp"
#include "timeint/time_int.hpp"

namespace dorun {

/// An interrupt (Ctrl-C) asked for while a command runs (at a terminal, at any moment of
/// the session: the command loop reads it at each command boundary), stored by the signal
/// handler: the stepping of the `step` command (ends_steps) ends at the next step boundary,
/// a stability analysis before its next integration; every other command runs to its end.
struct InterruptRequest {
  std::atomic<bool> requested{false};
  bool ends_steps = false;
  bool ends_stepping() const { return ends_steps && requested.load(std::memory_order_relaxed); }
};

/// While it lives, an interrupt ends the stepping under way at its next step boundary.
class StepsEndOnInterrupt {
 public:
  explicit StepsEndOnInterrupt(InterruptRequest& r) : r_(r) { r_.ends_steps = true; }
  ~StepsEndOnInterrupt() { r_.ends_steps = false; }
  StepsEndOnInterrupt(const StepsEndOnInterrupt&) = delete;
  StepsEndOnInterrupt& operator=(const StepsEndOnInterrupt&) = delete;

 private:
  InterruptRequest& r_;
};

struct Run {
  RunState state;
  MeshData mesh;
  ConfigData cfg;           // what the configuration file set (start-up)
  FlowVectors flow;         // base-flow time levels, pressure, element derivatives
  FunctionStore functions;  // compiled user functions, by handle
  UserVars usrvars;         // gvar_usrvar names and definitions
  LineReader input;         // the text reader shared by the configuration, mesh and command input
  InputFiles input_files;   // files the run reads, which no output may replace
  Operators ops;            // element operators, rebuilt by every init
  SolverPrep solver;        // inverse masses, condensation products, factorised boundary systems
  StartOperators start;     // the first step's order-1 operators, until the run's order is reached
  BoundaryNormals normals;  // boundary normals and surface weights, rebuilt by every init
  BcLists bc_lists;         // pressure, Neumann and outlet boundary node lists, every init
  TimeInt ti;               // advection right-hand sides, element-loop flag, monitor points
  SaveLoadState saveload;   // sequence numbers of numbered restart and field files
  TecOutState tec;          // running numbers of numbered Tecplot files
  PertFields pert;          // perturbation fields of the stability analysis (`pert`)
  // The perturbation fields of the last init while a `pert` typed since has set up new ones
  // for the next init: what the commands that read the fields held read.
  std::optional<PertFields> held_pert;
  ArnoldiDriverState arnoldi;  // the Arnoldi iteration of every perturbation field
  Particles ptcls;             // passive tracer particles and their stepping state
  WomersleyData womersley;     // the pulsatile inflow profile (`womersley`)
  Reconvel recon;              // snapshot series under way and the loaded base-flow reconstruction
  SeFourier sef;               // SE/Fourier settings, transforms and mode levels
  InterruptRequest interrupt;  // Ctrl-C while a command runs
};

}  // namespace dorun
