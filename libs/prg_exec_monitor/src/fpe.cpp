#include <halyx/execution_monitor/fpe.hpp>

#include <halyx/platform/fpcontrol.hpp>

namespace halyx::fpe {
namespace {

static_assert(all == crt::_MCW_EM, "the masks are the run-time's exception-mask bits");

// A set bit of the control word masks its exception (no trap).
unsigned change_traps(unsigned mask, bool trap) {
  crt::_clearfp();
  unsigned control = 0;
  if (crt::_controlfp_s(&control, 0, 0) != 0) return invalid_state;
  const unsigned wanted = trap ? control & ~mask : control | mask;
  unsigned changed = 0;
  if (crt::_controlfp_s(&changed, wanted, crt::_MCW_EM) != 0) return invalid_state;
  return ~control & all;
}

}  // namespace

unsigned enable(unsigned mask) { return change_traps(mask, true); }

unsigned disable(unsigned mask) { return change_traps(mask, false); }

}  // namespace halyx::fpe
