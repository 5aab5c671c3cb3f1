// The `save` and `load` commands: option reading and the call of the restart file writer
// or reader.
#include "app/file_commands.hpp"

#include <string>

#include "app/command_table.hpp"
#include "app/interpreter.hpp"
#include "core/run.hpp"
#include "output/restart_reader.hpp"
#include "output/restart_writer.hpp"

namespace dorun {
namespace {

// The field file reader and writer and the Semtex export are not part of this build yet.
void field_file_not_built(Interpreter& ip) {
  not_built(ip);
}

// Calls on_option with the letter of every item that begins with "-", the items read as
// typed (case kept) or lower-cased; an option that takes a value reads it itself.
template <typename OnOption>
void for_each_option(LineReader& in, bool as_typed, OnOption on_option) {
  while (in.item() < in.num_items()) {
    const std::string word = as_typed ? in.reada() : in.readl();
    if (word.size() >= 2 && word[0] == '-') on_option(word[1]);
  }
}

}  // namespace

void cmd_save(Interpreter& ip) {
  LineReader& in = ip.input();
  SaveArgs args;
  bool isold = false, issemtex = false;
  // `save` compares its option letters as typed.
  for_each_option(in, true, [&](char c) {
    if (c == 'f') args.file_name = in.reada();
    if (c == 'k') args.floq_mode = in.readi();
    args.isnumbered |= c == 's';
    args.iscoords |= c == 'm';
    isold |= c == 'o';
    issemtex |= c == 'h';
  });
  if (issemtex || isold) {
    field_file_not_built(ip);
    return;
  }
  save_new(ip.run(), args, ip.out());
}

void cmd_load(Interpreter& ip) {
  LineReader& in = ip.input();
  LoadArgs args;
  bool isold = false;
  for_each_option(in, false, [&](char c) {
    if (c == 'f') args.file_name = in.reada();
    if (c == 'k') args.floq_mode = in.readi();
    if (c == 'a') args.scale = in.readf();
    if (c == 'r') args.replace = false;
    args.stored_coords |= c == 'm';
    isold |= c == 'o';
  });
  if (isold) {
    field_file_not_built(ip);
    return;
  }
  const LoadResult res = load_new(ip.run(), args, ip.out());
  // Only a file without the restart-file magic can be a field file; any other failure is
  // a restart file that must not be read a second time in another format.
  if (res.code == kLoadBadHeader) {
    field_file_not_built(ip);
    return;
  }
  // Initialisation keeps loaded velocities only when there are some to keep.
  if (args.floq_mode == 0 && res.code == kLoadOk && res.fields_loaded)
    ip.run().state.vel_loaded = true;
}

}  // namespace dorun
