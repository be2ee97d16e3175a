// Compiled without debug information: its functions have names but no source lines.
#include "probes.hpp"

namespace without_line_information {

[[gnu::noinline]] int probe(int x) { return 11 * x + 4; }

}  // namespace without_line_information
