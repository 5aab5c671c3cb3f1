// Start-up hook: the configuration reader (src/config) plugs in here.
#include "app/startup.hpp"

#include "app/run.hpp"

namespace dorun {

void startup(Run& run, std::istream& console) {
  // The configuration and mesh reader is not part of this build yet; once it is, this
  // becomes get_cfg_info(run, console), which also sets the option below.
  (void)console;
  run.input.input_options({.skip_blank_lines = true});
}

}  // namespace dorun
