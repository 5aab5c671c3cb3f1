// SPDX-License-Identifier: GPL-2.0-or-later
// The Arnoldi restart file of one perturbation field: written after every call of the
// driver, read back by a later call of the same run, and resumed by a later run when it
// answers the question that run asks.
#include "stability/arnoldi_restart.hpp"

#include <algorithm>
#include <ostream>

#include "core/binary_io.hpp"
#include "core/fatal.hpp"
#include "core/input_files.hpp"
#include "core/output_file.hpp"

namespace dorun {
namespace {

// What precedes the solver run in a restart file.
struct RestartHeader {
  bool has_question = false;  // false: the earlier layout
  ArnoldiQuestion question;
  std::int32_t n = 0;
  std::array<std::int32_t, 8> sizes{};
};

// Reads the header; false, with the reason, for a file that is not an Arnoldi restart file
// or whose header is damaged.
bool read_restart_header(BinaryIn& in, RestartHeader& h, std::string& why) {
  const std::size_t mlen = kArnoldiRestartMagic.size();
  std::string magic(mlen, '\0');
  if (!in.is_open()) {
    why = "it cannot be opened";
    return false;
  }
  if (!in.get_bytes(magic.data(), mlen)) {
    why = "it is not an Arnoldi restart file";
    return false;
  }
  if (magic != kArnoldiRestartMagic) {
    std::string rest(kArnoldiRestartMagicV0.size() - mlen, '\0');
    if (magic != kArnoldiRestartMagicV0.substr(0, mlen) ||
        !in.get_bytes(rest.data(), rest.size()) || magic + rest != kArnoldiRestartMagicV0) {
      why = "it is not an Arnoldi restart file";
      return false;
    }
  }
  h.has_question = magic == kArnoldiRestartMagic;
  bool ok = get_i32(in, h.n);
  for (std::int32_t& size : h.sizes) ok = ok && get_i32(in, size);
  if (!ok) {
    why = "it is truncated";
    return false;
  }
  return !h.has_question || get_question(in, h.question, why);
}

bool same_layout(const RestartHeader& h, const ArnoldiDriverState& d) {
  bool same = h.n == d.n;
  for (std::size_t i = 0; i < d.blocks.size(); ++i) same = same && h.sizes[i] == d.blocks[i].size;
  return same;
}

[[noreturn]] void refuse_restart(const std::string& name, const std::string& why,
                                 std::ostream& out) {
  fatal_report(out, "The Arnoldi restart file \"" + name + "\" cannot be used: " + why);
}

// Reads the solver run that follows the header; a damaged run stops the program, so that a
// resumed analysis never silently starts again.
void load_run(const std::string& name, BinaryIn& in, stability::ArnoldiRun& r, std::ostream& out) {
  std::string why;
  if (!r.load(in, why)) refuse_restart(name, why, out);
  if (in.remaining() != 0) refuse_restart(name, "it has bytes after the Arnoldi state", out);
}

void print_resuming(const std::string& name, const stability::ArnoldiRun& r, std::ostream& out) {
  const stability::ArpackState& s = r.state;
  out << "     Resuming the Arnoldi iteration from file \"" << name << "\": restart iteration "
      << s.naup2.iter << ", " << std::max(0, s.naup2.kplusp - s.naitr.j)
      << " Arnoldi vectors of the factorization still to be built.\n";
}

}  // namespace

bool save_restart(const InputFiles& inputs, const std::string& name, const ArnoldiDriverState& d,
                  const ArnoldiQuestion& q, const stability::ArnoldiRun& r, std::ostream& out) {
  if (inputs.refuse(name, out, "The Arnoldi state is not saved.")) return false;
  std::optional<OutputFile> file = OutputFile::open(name, out);
  bool ok = file.has_value();
  if (ok) {
    BinaryOut bin(file->fd());
    bin.put_bytes(kArnoldiRestartMagic.data(), kArnoldiRestartMagic.size());
    put_i32(bin, d.n);
    for (const ArnoldiBlock& b : d.blocks) put_i32(bin, b.size);
    put_question(bin, q);
    r.save(bin);
    ok = file->commit(bin);
  }
  if (ok) {
    out << "     Arnoldi state saved to file \"" << name << "\".\n";
  } else {
    out << "     Warning: The Arnoldi restart file \"" << name
        << "\" could not be written; the previous file (if any) is kept.\n";
  }
  return ok;
}

void print_other_question(const std::string& name, int k, const std::vector<std::string>& diffs,
                          std::ostream& out) {
  out << "     The Arnoldi restart file \"" << name
      << "\" was written for another analysis, so it is not resumed:\n";
  for (const std::string& line : diffs) out << "       " << line << "\n";
  out << "     The Arnoldi iteration of perturbation field " << k << " starts afresh.\n";
}

// A later call's reload of the field's own file, written by this run.
void load_restart(const std::string& name, const ArnoldiDriverState& d, stability::ArnoldiRun& r,
                  std::ostream& out) {
  BinaryIn in(name);
  RestartHeader h;
  std::string why;
  if (!read_restart_header(in, h, why)) refuse_restart(name, why, out);
  if (!same_layout(h, d))
    refuse_restart(name,
                   "it was written for perturbation fields of another mesh, order, swirl or scalar",
                   out);
  load_run(name, in, r, out);
}

// The first call's resumption of field k from its restart file: true when the file's
// iteration is resumed into r, false when the file answers another question (named on the
// console) and r stays the fresh iteration. A by-hand analysis does not know its interval
// yet: it takes the file's, to be compared at its next call.
bool resume_restart(const std::string& name, ArnoldiDriverState& d, int k, stability::ArnoldiRun& r,
                    std::ostream& out) {
  BinaryIn in(name);
  RestartHeader h;
  std::string why;
  if (!read_restart_header(in, h, why)) refuse_restart(name, why, out);
  ArnoldiQuestion& asked = d.asked[std::size_t(k - 1)];
  std::vector<std::string> diffs;
  if (!same_layout(h, d))
    diffs.push_back("perturbation fields (mesh, element order, swirl or scalar): " +
                    std::to_string(h.n) + " unknowns in the file, " + std::to_string(d.n) + " now");
  // A record of an earlier version holds the settings of its time but not the mesh, the
  // configuration and the forcing the operator is built from: that it answers this
  // question cannot be told, so it is not resumed.
  if (diffs.empty() && (!h.has_question || !question_value(h.question, kQuestionMesh)))
    diffs.push_back(
        "the file was written by an earlier version, which did not record the mesh, the "
        "configuration and the forcing the analysis is built from");
  // Its settings may all agree and its iteration still belong to another operator: one
  // computed by steps that have changed since.
  if (diffs.empty()) {
    const std::string* version = question_value(h.question, kQuestionOperatorVersion);
    const std::string* now = question_value(asked, kQuestionOperatorVersion);
    if (!version)
      diffs.push_back(
          "the file was written by an earlier version, which did not record the version of "
          "the discrete operator its steps compute");
    else if (now && *version != *now)
      diffs.push_back(
          "the file was written by a version whose steps compute another "
          "discrete operator (operator version " +
          *version + " in the file, " + *now + " now)");
  }
  if (diffs.empty()) diffs = question_differences(h.question, asked);
  // The solver run is read (and a damaged one refused) only for a file that may be resumed.
  stability::ArnoldiRun loaded;
  if (diffs.empty()) load_run(name, in, loaded, out);
  if (!diffs.empty()) {
    print_other_question(name, k, diffs, out);
    return false;
  }
  // Compared with the interval of the next operator application.
  if (!question_value(asked, kQuestionInterval))
    if (const std::string* v = question_value(h.question, kQuestionInterval))
      set_question_interval(asked, *v);
  r = std::move(loaded);
  print_resuming(name, r, out);
  return true;
}

}  // namespace dorun
