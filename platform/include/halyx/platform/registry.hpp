// The registry: keys and values that the system and its administrator set, read-only here. The
// machine's keys (HKEY_LOCAL_MACHINE) are kept in a text file, /etc/halyx/registry, in the form
// of the platform's registry exports:
//
//   [HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\AeDebug]
//   "Debugger"="\"/usr/bin/debugger\" --pid %ld --event %ld"
//   "Auto"=dword:00000001
//
// Values are strings (with \\ and \" escapes), dwords (eight hexadecimal digits) or bytes
// ("hex:01,02"); lines that begin with ';' are comments. Tests point the store at a file of their
// own (halyx::platform::redirect_registry, fault.hpp). Key and value names match without case.
#ifndef HALYX_PLATFORM_REGISTRY_HPP
#define HALYX_PLATFORM_REGISTRY_HPP

#include <halyx/platform/function_tables.hpp>

#include <cstdint>

struct registry_key;
using HKEY = registry_key*;

// The predefined key of the machine: the value the platform gives it, as a word.
inline HKEY const HKEY_LOCAL_MACHINE =
    reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(static_cast<std::intptr_t>(static_cast<LONG>(0x80000002))));

// Value types.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;

// The store's default place.
inline constexpr const char* registry_store_path = "/etc/halyx/registry";

extern "C" {
#define HALYX_PLATFORM_FUNCTION HALYX_DECLARE_PLATFORM_FUNCTION
#include <halyx/platform/registry_functions.def>
#undef HALYX_PLATFORM_FUNCTION
}

#endif
