// The base-flow reconstruction commands: reconstore (fourierstore) and reconload
// (fourierload).
#include <string>

#include "app/command_options.hpp"
#include "app/interpreter.hpp"
#include "app/run_commands.hpp"
#include "core/io_helpers.hpp"
#include "core/run.hpp"
#include "stability/reconvel.hpp"

namespace dorun {

namespace {

// The note of an old command word; the old words check the initialised state themselves,
// after the note.
bool renamed_and_initialised(Interpreter& ip, const char* old_word, const char* word,
                             const char* upper) {
  ip.out() << "\n    ***** NOTE: Command \"" << old_word << "\" has been renamed \"" << word
           << "\". Please use this in future. *****\n\n";
  if (ip.run().state.initialised) return true;
  ip.out() << "     Error! Solution not initialized: \"" << upper << "\" command ignored.\n";
  return false;
}

void reconstore(Interpreter& ip, const char* word) {
  LineReader& in = ip.input();
  int n = 1;
  std::string file = "reconstore.dat";
  read_options(ip, word, [&](char c) {
    if (c == 'f') file = in.reada().substr(0, 80);
    if (c == 'n') n = in.readi();
    return c == 'f' || c == 'n';
  });
  reconvel_store(ip.run(), n < 1 ? 1 : n, file, ip.out());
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
        file = in.reada().substr(0, 80);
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
  reconvel_load(ip.run(), tau, scheme, file, keep_p, ip.out());
}

}  // namespace

void cmd_reconstore(Interpreter& ip) {
  reconstore(ip, "reconstore");
}

void cmd_fourierstore(Interpreter& ip) {
  if (renamed_and_initialised(ip, "fourierstore", "reconstore", "RECONSTORE"))
    reconstore(ip, "fourierstore");
}

void cmd_reconload(Interpreter& ip) {
  reconload(ip, "reconload");
}

void cmd_fourierload(Interpreter& ip) {
  if (renamed_and_initialised(ip, "fourierload", "reconload", "RECONLOAD"))
    reconload(ip, "fourierload");
}

}  // namespace dorun
