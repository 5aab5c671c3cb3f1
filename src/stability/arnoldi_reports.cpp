// SPDX-License-Identifier: GPL-2.0-or-later
// Reports of the Arnoldi solver: its status codes (the iteration entry's codes end the run,
// the extraction entry's codes are reported and the caller goes on), and the converged
// modes of a finished iteration with their tables.
#include "stability/arnoldi_reports.hpp"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "core/fatal.hpp"
#include "core/fortran_format.hpp"
#include "core/input_files.hpp"
#include "core/output_file.hpp"

namespace dorun {
namespace {

struct Entry {
  int code;
  std::vector<std::string> lines;  // the rest of the header line, then further lines
};

constexpr const char* kUnknown = ": ***** Unknown error code! Contact Dorun developers. *****";

const std::vector<Entry>& dnaupd_table() {
  static const std::vector<Entry> t = {
      {1,
       {": Maximum number of iterations taken.",
        "         All possible eigenvalues of OP has been found. IPARAM(5)",
        "         returns the number of wanted converged Ritz values = "}},
      {2,
       {": No longer an informational error.",
        "         Deprecated starting with release 2 of ARPACK."}},
      {3,
       {": No shifts could be applied during a cycle of the",
        "         Implicitly restarted Arnoldi iteration. One possibility is to increase the",
        "         size of NCV (number of Arnoldi vectors) relative to NEV (number of eigenvalues "
        "sought)."}},
      {-1, {": N (size of perturbation field velocity vector) must be positive."}},
      {-2, {": NEV (number of eigenvalues being sought) must be positive."}},
      {-3, {": NCV-NEV >= 2 and less than or equal to N."}},
      {-4, {": The maximum number of Arnoldi update iterations must be greater than zero."}},
      {-5, {": WHICH must be one of 'LM', 'SM', 'LR', 'SR', 'LI', 'SI'."}},
      {-6, {": BMAT must be one of 'I' or 'G'."}},
      {-7, {": Length of private work array is not sufficient."}},
      {-8, {": Error return from LAPACK eigenvalue calculation."}},
      {-9, {": Starting vector is zero."}},
      {-10, {": IPARAM(7) must be 1,2,3,4."}},
      {-11, {": IPARAM(7) = 1 and BMAT = 'G' are incompatable."}},
      {-12, {": IPARAM(1) must be equal to 0 or 1."}},
      {-9999,
       {": Could not build an Arnoldi factorization.",
        "         IPARAM(5) returns the size of the current Arnoldi factorization = "}},
  };
  return t;
}

const std::vector<Entry>& dneupd_table() {
  static const std::vector<Entry> t = {
      {1,
       {":", "         The Schur form computed by LAPACK routine dlahqr",
        "         could not be reordered by LAPACK routine dtrsen.",
        "         Re-enter subroutine dneupd  with IPARAM(5)=NCV and",
        "         increase the size of the arrays DR and DI to have",
        "         dimension at least dimension NCV and allocate at least",
        "         columns for Z. NOTE: Not necessary if Z and V share",
        "         the same space. Please notify the authors if this error", "         occurs."}},
      {-1, {": N (size of perturbation field velocity vector) must be positive."}},
      {-2, {": NEV (number of eigenvalues being sought) must be positive."}},
      {-3, {": NCV-NEV >= 2 and less than or equal to N."}},
      {-5, {": WHICH must be one of 'LM', 'SM', 'LR', 'SR', 'LI', 'SI'."}},
      {-6, {": BMAT must be one of 'I' or 'G'."}},
      {-7, {": Length of private work WORKL array is not sufficient."}},
      {-8,
       {": Error return from calculation of a real Schur form.",
        "         Informational error from LAPACK routine dlahqr."}},
      {-9,
       {": Error return from calculation of eigenvectors.",
        "         Informational error from LAPACK routine dtrevc."}},
      {-10, {": IPARAM(7) must be 1,2,3,4."}},
      {-11, {": IPARAM(7) = 1 and BMAT = 'G' are incompatable."}},
      {-12, {": HOWMNY = 'S' not yet implemented."}},
      {-13, {": HOWMNY must be one of 'A' or 'P' if RVEC = .true."}},
      {-14, {": DNAUPD  did not find any eigenvalues to sufficient accuracy."}},
      {-15,
       {":", "         DNEUPD got a different count of the number of converged",
        "         Ritz values than DNAUPD got.  This indicates the user",
        "         probably made an error in passing data from DNAUPD to",
        "         DNEUPD or that the data was modified before entering DNEUPD."}},
  };
  return t;
}

// The entry's lines; lines ending in " = " take the IPARAM(5) value and a full stop.
void write_entry(const char* prefix, int code, const std::vector<Entry>& table, int iparam5,
                 std::ostream& out) {
  static const std::vector<std::string> unknown = {kUnknown};
  const std::vector<std::string>* lines = &unknown;
  for (const Entry& e : table)
    if (e.code == code) lines = &e.lines;
  out << prefix << code << (*lines)[0] << '\n';
  for (std::size_t i = 1; i < lines->size(); ++i) {
    const std::string& l = (*lines)[i];
    out << l;
    if (l.size() >= 3 && l.compare(l.size() - 3, 3, " = ") == 0) out << iparam5 << '.';
    out << '\n';
  }
}

}  // namespace

void errorreport_dnaupd(int info, int iparam5, std::ostream& out) {
  if (info == 0) return;
  write_entry("     ARPACK dnaupd() info = ", info, dnaupd_table(), iparam5, out);
  out << "\n     ==========   Dorun terminating due to error from ARPACK routine \"dnaupd()\"   "
         "==========\n\n"
      << std::flush;
  // A failed analysis must not look like a finished one: the run ends with a failure status.
  throw Fatal("dnaupd info " + std::to_string(info));
}

void errorreport_dneupd(int ierr, std::ostream& out) {
  if (ierr == 0) return;
  write_entry("     ARPACK dneupd() ierr = ", ierr, dneupd_table(), 0, out);
}

// The converged modes of an iteration that has finished: the extraction (which overwrites
// the run's basis with the Ritz vectors), then the count, a pair whose first member closes
// it bringing its partner along. False, with the extraction's status in ierr, when it
// failed.
bool extract_modes(stability::ArnoldiRun& r, std::vector<ArnoldiMode>& modes, int& ierr) {
  const int n = r.n, ncv = r.ncv;
  int nev = r.nev;  // the extraction may raise it: never the caller's value
  const std::size_t nc = std::size_t(ncv);
  std::vector<stability::Logical> select(nc);
  std::vector<double> dr(nc), di(nc), workev(3 * nc);
  ierr = stability::dneupd(true, 'A', select, dr, di, r.v.data(), n, 0.0, 0.0, workev, r.bmat, n,
                           r.which.data(), nev, r.tol, r.resid, ncv, r.v.data(), n, r.iparam,
                           r.ipntr, r.workd, r.workl);
  modes.clear();
  if (ierr != 0) return false;
  int count = std::clamp(r.iparam[4], 0, ncv), open = 0;
  for (int j = 0; j < count; ++j)
    if (di[j] != 0.0) open = 1 - open;
  if (open == 1 && count < ncv) ++count;
  // The extraction gives the values in the order of the Schur form, which follows the
  // random start: largest modulus first (a pair as one), so that row 1 and the first
  // eigenvector are the leading mode.
  std::vector<std::pair<int, int>> groups;  // first column, columns
  for (int j = 0; j < count; ++j) {
    const bool pair = di[j] > 0.0 && j + 1 < count;
    groups.emplace_back(j, pair ? 2 : 1);
    if (pair) ++j;
  }
  std::ranges::stable_sort(groups, std::ranges::greater{}, [&](const std::pair<int, int>& g) {
    return std::hypot(dr[g.first], di[g.first]);
  });
  std::vector<double> sorted(std::size_t(n) * std::size_t(count));
  std::size_t col = 0;
  for (const auto& [first, cols] : groups)
    for (int c = 0; c < cols; ++c, ++col) {
      const int j = first + c;
      std::copy_n(r.v.data() + std::size_t(j) * n, n, sorted.data() + col * n);
      modes.push_back({dr[j], di[j]});
    }
  std::ranges::copy(sorted, r.v.begin());
  return true;
}

int drop_roundoff_modes(int k, std::vector<ArnoldiMode>& modes, std::ostream& out) {
  if (modes.empty()) return 0;
  const double lead = std::hypot(modes[0].re, modes[0].im);
  std::size_t keep = modes.size();
  while (keep > 1 && std::hypot(modes[keep - 1].re, modes[keep - 1].im) <= kRoundoffModulus * lead)
    --keep;
  // A pair stays whole.
  if (keep < modes.size() && modes[keep - 1].im > 0.0) ++keep;
  const int dropped = int(modes.size() - keep);
  if (dropped > 0) {
    out << "     " << dropped << (dropped == 1 ? " converged eigenvalue" : " converged eigenvalues")
        << " of perturbation field " << k << (dropped == 1 ? " lies" : " lie")
        << " at the round-off of the leading one\n       (below " << kRoundoffModulus
        << " of its modulus), no mode of the flow, and " << (dropped == 1 ? "is" : "are")
        << " left out:\n";
    for (std::size_t j = keep; j < modes.size(); ++j)
      out << format_i(long(j + 1), 13) << format_g(modes[j].re, 25, 17)
          << format_g(modes[j].im, 25, 17) << '\n';
  }
  modes.resize(keep);
  return dropped;
}

void print_eigenvalues(int k, const std::vector<ArnoldiMode>& modes, std::string_view meaning,
                       std::ostream& out) {
  out << "     Converged eigenvalues (" << meaning << ") of perturbation field " << k << ":\n";
  out << "            N                Real part           Imaginary part                "
         "Magnitude\n";
  for (std::size_t j = 0; j < modes.size(); ++j)
    out << format_i(long(j + 1), 13) << format_g(modes[j].re, 25, 17)
        << format_g(modes[j].im, 25, 17) << format_g(std::hypot(modes[j].re, modes[j].im), 25, 17)
        << '\n';
}

bool write_eigenvalue_table(const InputFiles& inputs, const std::string& name,
                            const std::vector<ArnoldiMode>& modes, std::ostream& out,
                            std::string_view real_heading) {
  if (inputs.refuse(name, out)) return false;
  // Each heading right-aligned over its column of 25 characters.
  real_heading = real_heading.substr(0, 24);
  std::string t = "       N" + std::string(25 - real_heading.size(), ' ') +
                  std::string(real_heading) + "           Imaginary part\n";
  for (std::size_t j = 0; j < modes.size(); ++j)
    t += format_i(long(j + 1), 8) + format_g(modes[j].re, 25, 17) + format_g(modes[j].im, 25, 17) +
         '\n';
  int err = 0;
  if (!replace_file_contents(name, t, out, &err)) {
    out << "     Error! The eigenvalue file \"" << name << "\" could not be written"
        << error_suffix(err) << "; an earlier file of that name is unchanged.\n";
    return false;
  }
  out << "     Eigenvalues written to file \"" << name << "\".\n";
  return true;
}

}  // namespace dorun
