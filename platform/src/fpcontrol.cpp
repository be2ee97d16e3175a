// The run-time's control word mapped onto MXCSR and the x87 control and status words.
#include <halyx/platform/fpcontrol.hpp>

#include "intercept.hpp"

#include <cerrno>
#include <cstdint>

namespace halyx::crt {
namespace {

// Exception bits in the order the x87 unit and MXCSR keep them (invalid, denormal, divide by
// zero, overflow, underflow, inexact), with the control-word bit of each.
constexpr unsigned control_bit_of_exception[6] = {_EM_INVALID, _EM_DENORMAL, _EM_ZERODIVIDE,
                                                  _EM_OVERFLOW, _EM_UNDERFLOW, _EM_INEXACT};
constexpr unsigned status_bit_of_exception[6] = {_SW_INVALID, _SW_DENORMAL, _SW_ZERODIVIDE,
                                                 _SW_OVERFLOW, _SW_UNDERFLOW, _SW_INEXACT};

constexpr unsigned mxcsr_mask_shift = 7;   // MXCSR exception masks are bits 7..12
constexpr unsigned mxcsr_rounding_shift = 13;
constexpr std::uint32_t mxcsr_flush_to_zero = 1u << 15;
constexpr std::uint32_t mxcsr_denormals_are_zero = 1u << 6;
constexpr unsigned x87_rounding_shift = 10;
constexpr unsigned x87_precision_shift = 8;
constexpr unsigned rounding_shift = 8;  // _MCW_RC >> 8 gives the two-bit rounding mode

// All bits that some field of the control word defines.
constexpr unsigned defined_bits = _MCW_EM | _MCW_RC | _MCW_PC | _DN_FLUSH;

std::uint32_t read_mxcsr() {
  std::uint32_t m;
  asm volatile("stmxcsr %0" : "=m"(m));
  return m;
}
void write_mxcsr(std::uint32_t m) { asm volatile("ldmxcsr %0" : : "m"(m)); }
std::uint16_t read_x87_control() {
  std::uint16_t c;
  asm volatile("fnstcw %0" : "=m"(c));
  return c;
}
void write_x87_control(std::uint16_t c) { asm volatile("fldcw %0" : : "m"(c)); }

// The control word as the SSE unit holds it (masks, rounding, denormal handling) and with the
// x87 unit's precision.
unsigned current_control() {
  const std::uint32_t mxcsr = read_mxcsr();
  const std::uint16_t x87 = read_x87_control();
  unsigned control = 0;
  for (unsigned i = 0; i < 6; ++i)
    if (mxcsr & (1u << (mxcsr_mask_shift + i))) control |= control_bit_of_exception[i];
  control |= ((mxcsr >> mxcsr_rounding_shift) & 3u) << rounding_shift;
  if (mxcsr & mxcsr_flush_to_zero) control |= _DN_FLUSH;
  switch ((x87 >> x87_precision_shift) & 3u) {
    case 0: control |= _PC_24; break;
    case 2: control |= _PC_53; break;
    default: control |= _PC_64; break;
  }
  return control;
}

void apply_control(unsigned control) {
  std::uint32_t mxcsr = read_mxcsr() & ~((0x3Fu << mxcsr_mask_shift) | (3u << mxcsr_rounding_shift) |
                                         mxcsr_flush_to_zero | mxcsr_denormals_are_zero);
  std::uint16_t x87 = read_x87_control() & ~std::uint16_t{0x0F3F};  // masks, precision, rounding
  for (unsigned i = 0; i < 6; ++i) {
    if (control & control_bit_of_exception[i]) {
      mxcsr |= 1u << (mxcsr_mask_shift + i);
      x87 |= static_cast<std::uint16_t>(1u << i);
    }
  }
  const unsigned rounding = (control & _MCW_RC) >> rounding_shift;
  mxcsr |= rounding << mxcsr_rounding_shift;
  x87 |= static_cast<std::uint16_t>(rounding << x87_rounding_shift);
  if (control & _DN_FLUSH) mxcsr |= mxcsr_flush_to_zero | mxcsr_denormals_are_zero;
  const unsigned precision = control & _MCW_PC;
  const unsigned x87_precision = precision == _PC_24 ? 0u : precision == _PC_53 ? 2u : 3u;
  x87 |= static_cast<std::uint16_t>(x87_precision << x87_precision_shift);
  write_mxcsr(mxcsr);
  write_x87_control(x87);
}

}  // namespace

errno_t _controlfp_s(unsigned* current, unsigned new_value, unsigned mask) noexcept {
  if (platform::detail::intercept(platform::operation::_controlfp_s).fail) return EINVAL;
  if ((new_value & mask & ~defined_bits) != 0 || (mask & _MCW_PC && (new_value & _MCW_PC) == _MCW_PC)) {
    if (current) *current = current_control();
    return EINVAL;
  }
  if (mask != 0) apply_control((current_control() & ~mask) | (new_value & mask));
  if (current) *current = current_control();
  return 0;
}

unsigned _clearfp() noexcept {
  std::uint32_t mxcsr = read_mxcsr();
  std::uint16_t x87_status;
  asm volatile("fnstsw %0" : "=m"(x87_status));
  const unsigned raised = (mxcsr | x87_status) & 0x3Fu;
  unsigned status = 0;
  for (unsigned i = 0; i < 6; ++i)
    if (raised & (1u << i)) status |= status_bit_of_exception[i];
  write_mxcsr(mxcsr & ~0x3Fu);
  asm volatile("fnclex");
  return status;
}

}  // namespace halyx::crt
