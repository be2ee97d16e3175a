// The system message table, FormatMessage that serves it, and the local heap that its allocating
// form hands texts out from.
#ifndef HALYX_PLATFORM_MESSAGES_HPP
#define HALYX_PLATFORM_MESSAGES_HPP

#include <halyx/platform/function_tables.hpp>

// FormatMessage flags.
inline constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
inline constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
inline constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
inline constexpr DWORD FORMAT_MESSAGE_MAX_WIDTH_MASK = 0x000000FF;

// Language identifiers: a primary language in the low 10 bits, a sublanguage above.
inline constexpr LANGID LANG_NEUTRAL = 0x00;
inline constexpr LANGID LANG_ENGLISH = 0x09;
inline constexpr LANGID SUBLANG_NEUTRAL = 0x00;
inline constexpr LANGID SUBLANG_DEFAULT = 0x01;
inline constexpr LANGID MAKELANGID(LANGID primary, LANGID sub) { return static_cast<LANGID>((sub << 10) | primary); }

// LocalAlloc flags.
inline constexpr UINT LMEM_FIXED = 0x0000;
inline constexpr UINT LMEM_ZEROINIT = 0x0040;

extern "C" {
#define HALYX_PLATFORM_FUNCTION HALYX_DECLARE_PLATFORM_FUNCTION
#include <halyx/platform/messages_functions.def>
#undef HALYX_PLATFORM_FUNCTION
}

#endif
