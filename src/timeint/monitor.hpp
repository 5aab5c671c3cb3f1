// SPDX-License-Identifier: GPL-2.0-or-later
// Monitor points: mesh nodes whose values are written to a text file of their own after
// every completed time step. `monitor` registers a point at the node nearest to given
// coordinates; the first `init` after that creates the point's file with a heading line,
// once the first row is ready to be written (so that a run that fails before its first
// step leaves an existing file of that name as it was); the step drivers append one row
// per step; `monitor close` and the end of the program close them.
//
// A later `init` keeps what the file holds: its rows go on in the same file, or, when the
// columns have changed (swirl, scalar or perturbation fields switched), in a new file
// named after it with a counter ("probe.dat" -> "probe_0001.dat"), with a note, so that no
// file ever mixes rows of two layouts and no recorded row is lost.
//
// Each point owns its file handle and knows whether it is open, so closing touches only
// files that were opened, and one file name is never registered twice (two handles on
// one file would interleave rows).
//
// File format: heading names right-aligned in 25-character fields followed by one blank
// (2D meshes: t u v [w] p [s] then u_kNN v_kNN w_kNN p_kNN per perturbation field), or in
// 20-character fields without a trailing blank (3D: t u v w p [s]); each row holds the time
// and the values, each Fortran E25.17 ("  0.50000000000000000E+00"), then one blank.
// SE/Fourier runs record the flow on one plane, z = 0 unless the point was given a z (the
// azimuth of axisymmetric runs), summed from the modes; their headings name the plane,
// "u(z=0.0)".
#pragma once

#include <iostream>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/output_file.hpp"
#include "core/owner_views.hpp"

namespace dorun {

struct InputFiles;
struct MeshData;
struct RunState;

struct MonitorPoint {
  std::string filename;  ///< as typed, leading and trailing blanks removed
  int elem = 0;          ///< element of the nearest node (0-based)
  int node = 0;          ///< its element-local number (0-based)
  double z = 0.0;        ///< the plane recorded in SE/Fourier runs (a third coordinate)
  std::string columns;   ///< heading line of the rows the last init set up
  /// The node's unknown in each field numbering (set by the set-up at init; w and s only
  /// when those fields exist).
  int global_node_u = 0, global_node_v = 0, global_node_w = 0, global_node_p = 0, global_node_s = 0;
  /// Appended to between the first row and close (core/output_file.hpp); the first row of
  /// a new file replaces an earlier file of that name whole, with the heading.
  std::unique_ptr<OutputFile> file;
  /// Set up by init: the file is to be opened at the first row, created anew with the
  /// heading when `heading` is empty, otherwise appended to.
  bool armed = false;
  /// Set when the armed file is to be created anew: its heading and first row then go
  /// out together, so that a failure leaves an earlier file of that name as it was.
  bool create_at_row = false;
  /// The heading line of the file this run created for the point; empty until then.
  std::string heading;
  /// The name the point was registered with, and how many files with a counter after it
  /// its rows have gone on in.
  std::string series_name;
  int series_count = 0;

  bool is_open() const { return create_at_row || (file && file->fd() >= 0); }
};

struct MonitorTable {
  static constexpr int kMaxMonitors = 100;
  std::vector<MonitorPoint> points;  ///< NUM_MONITORS = points.size()

  /// Closes every file that is open (and only those).
  void close_all();
  ~MonitorTable() { close_all(); }
};

/// What decides the columns of the files.
struct MonitorColumns {
  int ndimension = 2;
  bool wvel_active = false;
  bool isfourier3d = false;
  bool scalar_active = false;
  int nfloq_modes = 0;
  /// SE/Fourier runs: the recorded plane ("z=0.0", "theta=0.50000"), named in every flow
  /// column ("u(z=0.0)").
  std::string plane;
};

/// The plane of an SE/Fourier monitor point at out-of-plane position z, as its columns
/// name it: "z=0.50000" ("theta=..." in axisymmetric runs, where z is the azimuth).
std::string monitor_plane(double z, bool axisymmetric);

/// The heading line (with its end of line) for these columns.
std::string monitor_heading(const MonitorColumns& c);

/// One row: each value E25.17, then one blank and the end of line.
std::string monitor_row(std::span<const double> values);

/// The monitor set-up of `init`: for every point in table order, clamps its element and
/// node to the mesh, takes its unknowns in every numbering and prints its location. A
/// point whose file this run has created keeps it, with a note: still open, it takes the
/// next rows; closed by a failed write, it is armed to be appended to; with other columns
/// now, its rows go on in a new file with a counter in its name. Any other point is armed
/// to be created anew with the heading at its first row. A file that could not be created
/// (no write permission, a directory of that name) is reported and left unarmed.
void setup_monitor_files(MonitorTable& monitors, const MeshData& mesh, const RunState& state,
                         const InputFiles& input_files, std::ostream& out);

/// Row append of the planar/axisymmetric and 3D step drivers: time and base-flow values
/// (u, v, [w], p, [s]) at every armed or open point, from the newest levels; an armed
/// point's file is created (replacing an existing one) with its heading first (and refused
/// when it is one of the run's input files).
void append_monitor_rows(MonitorTable& monitors, const RunState& state, const MeshData& mesh,
                         const FieldsRead& fields, const InputFiles& input_files,
                         std::ostream& out = std::cout);

/// Opens a point's file at its first row once init armed it: created with the heading of
/// its columns, or appended to when the run created it before; true when the file is open
/// for a row. A file that cannot be opened, or is one of the run's inputs, gets one
/// message.
bool open_monitor_file(const InputFiles& inputs, MonitorPoint& pt, std::ostream& out);

/// Appends one row of values to a point's open file, handed to the system at once so that
/// a failed write (a full disk) is known at its row: the first failure is reported, the
/// row is cut back (the file keeps every earlier row whole), and the file is closed and
/// written no more. A new file's first row goes out with the heading, replacing an
/// earlier file of that name only when both are written.
void write_monitor_row(MonitorPoint& pt, std::span<const double> values, std::ostream& out);

}  // namespace dorun
