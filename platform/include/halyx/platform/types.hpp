// The platform's basic types, defined from their documented meaning. Widths the platform fixes
// (DWORD, LONG, BOOL, ...) are fixed here; handles, sizes and pointer-sized integers follow the
// machine word of the lane (4 bytes on i386, 8 on x86-64).
#ifndef HALYX_PLATFORM_TYPES_HPP
#define HALYX_PLATFORM_TYPES_HPP

#include <halyx/config.hpp>

#include <cstddef>
#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using BOOL = std::int32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using ULONG64 = std::uint64_t;
using SIZE_T = std::size_t;
using ULONG_PTR = std::uintptr_t;
using DWORD_PTR = std::uintptr_t;
using LANGID = WORD;
using UINT = unsigned int;
using WCHAR = char16_t;  // the platform's wide character is 16-bit UTF-16, not Linux's wchar_t
using HANDLE = void*;
using HMODULE = void*;
using HLOCAL = void*;
using FARPROC = std::intptr_t (*)();
using errno_t = int;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;
inline constexpr DWORD INFINITE = 0xFFFFFFFFu;

// The invalid-handle value has all bits of a word set.
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~std::uintptr_t{0});

// A 64-bit count of 100 ns units, split into halves as the platform stores it.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};

static_assert(sizeof(FILETIME) == 8 && sizeof(LARGE_INTEGER) == 8);
static_assert(sizeof(HANDLE) == sizeof(std::size_t), "a handle is one machine word");

#endif
