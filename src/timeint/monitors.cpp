// Monitor rows and header lines.
#include "timeint/monitors.hpp"

#include <cstdio>
#include <ostream>
#include <string>

#include "app/fortran_format.hpp"
#include "app/run.hpp"

namespace dorun {
namespace {

std::string label(const std::string& text) {
  return std::string(text.size() < 25 ? 25 - text.size() : 0, ' ') + text;
}

double at(const std::optional<std::vector<double>>& v, int i) {
  return (v && i >= 0 && i < static_cast<int>(v->size())) ? (*v)[i] : 0.0;
}

}  // namespace

std::string monitor_header_line(bool wvel_active, bool scalar_active, int nfloq_modes) {
  std::string h = label("t") + label("u") + label("v");
  if (wvel_active) h += label("w");
  h += label("p");
  if (scalar_active) h += label("s");
  for (int k = 1; k <= nfloq_modes; ++k) {
    char num[16];
    std::snprintf(num, sizeof num, "%02d", k);
    for (const char* c : {"u_k", "v_k", "w_k", "p_k"}) h += label(std::string(c) + num);
  }
  return h + " \n";
}

std::string monitor_row(const Run& run, const MonitorPoint& pt) {
  const FlowVectors& f = run.flow;
  auto e = [](double x) { return format_e(x, 25, 17); };
  std::string row = e(run.state.t) + e(at(f.u.g[3], pt.node_u)) + e(at(f.v.g[3], pt.node_v));
  if (run.state.wvel_active) row += e(at(f.w.g[3], pt.node_w));
  row += e(at(f.p_g, pt.node_p));
  if (run.state.scalar_active) row += e(at(f.s.g[3], pt.node_s));
  // Perturbation columns join with the perturbation fields (none exist in this build).
  return row + " \n";
}

void write_monitor_rows(Run& run) {
  for (MonitorPoint& pt : run.monitors.points) {
    if (pt.file && pt.file->is_open()) *pt.file << monitor_row(run, pt);
  }
}

void flush_monitor_files(Run& run) {
  for (MonitorPoint& pt : run.monitors.points) {
    if (pt.file && pt.file->is_open()) pt.file->flush();
  }
}

}  // namespace dorun
