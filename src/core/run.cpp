// Run holds only data; this unit keeps the core library non-empty until the
// interpreter lands.
#include "core/run.hpp"
