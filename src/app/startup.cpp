// Start-up: the configuration reader and the mesh build it drives.
#include "app/startup.hpp"

#include "config/get_cfg_info.hpp"
#include "run/run.hpp"

namespace dorun {

bool startup(Run& run, std::istream& console) {
  return get_cfg_info(startup_view(run), console);
}

}  // namespace dorun
