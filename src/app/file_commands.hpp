// The file commands `save` and `load` of restart files.
#pragma once

namespace dorun {

class Interpreter;

/// `save [-f name] [-k field] [-s] [-m] [-o] [-h]`: writes a restart file (the field-file
/// form -o and the Semtex text form -h belong to their own writers).
void cmd_save(Interpreter& ip);
/// `load [-f name] [-k field] [-a scale] [-r] [-m] [-o]`: reads a restart file, or a field
/// file with -o or when the file has no restart-file magic.
void cmd_load(Interpreter& ip);

}  // namespace dorun
