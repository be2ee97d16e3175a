// The build copies this file to a directory whose path is longer than 256 characters, so that
// its source path needs more than the first buffer the trace offers the engine.
#include "probes.hpp"

namespace long_path {

[[gnu::noinline]] int probe(int x) { return 13 * x + 6; } const unsigned probe_line = __LINE__;

}  // namespace long_path
