// Monitor points: the text files that receive one row per completed time step with the
// time and the nodal values of the flow fields at the mesh node nearest to each point.
#pragma once

#include <fstream>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace dorun {

struct Run;

/// One monitor point. The element and node are 0-based; the node numbers are 0-based
/// unknowns of each field's numbering (node_s only with a scalar). The file is open from
/// `init` until the points are closed.
struct MonitorPoint {
  std::string filename;
  double x = 0.0, y = 0.0, z = 0.0;
  int elem = 0, node = 0;
  int node_u = 0, node_v = 0, node_w = 0, node_p = 0, node_s = 0;
  std::unique_ptr<std::ofstream> file;
};

struct Monitors {
  std::vector<MonitorPoint> points;  ///< at most 100
};

/// The header line of a monitor file: "t", "u", "v", ["w"], "p", ["s"], then u_kNN, v_kNN,
/// w_kNN, p_kNN for each perturbation field, each right-aligned in 25 characters; then one
/// blank and the end of the line.
std::string monitor_header_line(bool wvel_active, bool scalar_active, int nfloq_modes);

/// The row of one point: T, u, v, [w], p, [s] and the perturbation values at its nodes,
/// each as Fortran E25.17, then one blank and the end of the line.
std::string monitor_row(const Run& run, const MonitorPoint& pt);

/// Appends its row to every open monitor file.
void write_monitor_rows(Run& run);

/// Flushes every open monitor file (before the program stops).
void flush_monitor_files(Run& run);

}  // namespace dorun
