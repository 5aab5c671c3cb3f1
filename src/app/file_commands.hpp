// SPDX-License-Identifier: GPL-2.0-or-later
// The file commands `save` and `load` of restart files and `meshpts`.
#pragma once

namespace dorun {

class Interpreter;

/// `save [-f name] [-k field] [-s] [-m] [-o] [-h]`: writes a restart file, or with -h the
/// Semtex ASCII field file alone (the field-file form -o belongs to its own writer).
void cmd_save(Interpreter& ip);
/// `load [-f name] [-k field] [-a scale] [-r] [-m] [-o]`: reads a restart file, or a field
/// file with -o or when the file has no restart-file magic.
void cmd_load(Interpreter& ip);
/// `meshpts [-f name]`: writes the node coordinates, default "meshpts.dat"; works before
/// and after `init`.
void cmd_meshpts(Interpreter& ip);
/// `vismat`: the matrix pictures it once drew are no longer made; it prints a note.
void cmd_vismat(Interpreter& ip);

}  // namespace dorun
