// SPDX-License-Identifier: GPL-2.0-or-later
// The base-flow reconstruction commands: reconstore (fourierstore) and reconload
// (fourierload).
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "app/command_options.hpp"
#include "app/interpreter.hpp"
#include "app/run_commands.hpp"
#include "core/fatal.hpp"
#include "core/io_helpers.hpp"
#include "core/memory_limit.hpp"
#include "run/run.hpp"
#include "run/views.hpp"
#include "stability/reconvel.hpp"

namespace dorun {

namespace {

// The note of an old command word; the old words check that fields are held themselves,
// after the note.
bool renamed_and_fields_held(Interpreter& ip, const char* old_word, const char* word,
                             const char* upper) {
  ip.out() << "\n    ***** NOTE: Command \"" << old_word << "\" has been renamed \"" << word
           << "\". Please use this in future. *****\n\n";
  if (ip.run().state.fields_readable()) return true;
  ip.out() << "     Error! Solution not initialized: \"" << upper << "\" command ignored.\n";
  mark_failed(ip.out());
  return false;
}

void reconstore(Interpreter& ip, const char* word) {
  LineReader& in = ip.input();
  int n = 1;
  std::string file = "reconstore.dat";
  read_options(ip, word, [&](char c) {
    if (c == 'f') file = file_option_value(ip, word).substr(0, 80);
    if (c == 'n') n = in.readi();
    return c == 'f' || c == 'n';
  });
  // Every snapshot of the series is held until the last is stored: as many as memory takes.
  const double snapshot_bytes = double(ip.run().mesh.nelemental) * 8.0 * double(kReconFields);
  const double most = std::min(std::floor(machine_memory_bytes() / std::max(snapshot_bytes, 1.0)),
                               double(std::numeric_limits<int>::max()));
  if (n < 1 || double(n) > most) {
    const MemoryShortfall held = memory_shortfall(std::max(double(n), 1.0) * snapshot_bytes);
    ip.out() << "     Error! The number of snapshots (-n) must lie between 1 and "
             << static_cast<long long>(most) << " (what the " << held.have << " GB " << held.bound
             << " hold), not " << n << ". Nothing stored.\n";
    mark_failed(ip.out());
    return;
  }
  reconvel_store(ip.run().recon, ip.run().state, ip.run().mesh, fields_read_of(ip.run()),
                 ip.run().input_files, n, file, ip.out());
}

void reconload(Interpreter& ip, const char* word) {
  LineReader& in = ip.input();
  double tau = 1.0;
  int scheme = 0;
  bool keep_p = false;
  std::string file = "reconstore.dat";
  read_options(ip, word, [&](char c) {
    switch (c) {
      case 'f':
        file = file_option_value(ip, word).substr(0, 80);
        return true;
      case 'i': {
        const std::string w = in.reada();
        const char first = w.empty() ? ' ' : w[0];
        if (first == 'p' || first == 'P') scheme = 1;
        if (first == 'a' || first == 'A') scheme = 2;
        return true;
      }
      case 'p':
        keep_p = true;
        return true;
      case 't':
        tau = in.readf();
        return true;
      default:
        return false;
    }
  });
  const double least = double(1e-11f);
  if (!(tau >= least)) tau = least;
  // A script that goes on without the snapshots would analyse the base flow it stepped.
  if (!reconvel_load(ip.run().recon, ip.run().state, ip.run().mesh, tau, scheme, file, keep_p,
                     ip.out()))
    mark_failed(ip.out());
}

}  // namespace

void cmd_reconstore(Interpreter& ip) {
  reconstore(ip, "reconstore");
}

void cmd_fourierstore(Interpreter& ip) {
  if (renamed_and_fields_held(ip, "fourierstore", "reconstore", "RECONSTORE"))
    reconstore(ip, "fourierstore");
}

void cmd_reconload(Interpreter& ip) {
  reconload(ip, "reconload");
}

void cmd_fourierload(Interpreter& ip) {
  if (renamed_and_fields_held(ip, "fourierload", "reconload", "RECONLOAD"))
    reconload(ip, "fourierload");
}

}  // namespace dorun
