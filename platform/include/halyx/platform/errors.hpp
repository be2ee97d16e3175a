// The per-thread last-error register, the system message table and the text conversions that
// go with it.
#ifndef HALYX_PLATFORM_ERRORS_HPP
#define HALYX_PLATFORM_ERRORS_HPP

#include <halyx/platform/types.hpp>

// Error numbers of the platform that this layer reports or that callers look for.
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_INVALID_FUNCTION = 1;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_OUTOFMEMORY = 14;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
inline constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
inline constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;
inline constexpr DWORD ERROR_INVALID_ADDRESS = 487;
inline constexpr DWORD ERROR_NOACCESS = 998;
inline constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;
inline constexpr DWORD ERROR_TIMEOUT = 1460;
inline constexpr DWORD ERROR_RESOURCE_LANG_NOT_FOUND = 15100;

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

// Code pages: the process's ANSI code page is Windows-1252 here.
inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_UTF8 = 65001;

// LocalAlloc flags.
inline constexpr UINT LMEM_FIXED = 0x0000;
inline constexpr UINT LMEM_ZEROINIT = 0x0040;

extern "C" {

HALYX_EXPORT DWORD GetLastError();
HALYX_EXPORT void SetLastError(DWORD error);

// Only FORMAT_MESSAGE_FROM_SYSTEM messages exist here; the message table's texts contain no
// inserts, so IGNORE_INSERTS changes nothing. With ALLOCATE_BUFFER, `buffer` points to the
// pointer that receives a LocalAlloc'd text and `size` is the least number of characters to
// allocate. Returns the number of characters written, without the terminating zero; 0 on failure.
HALYX_EXPORT DWORD FormatMessageA(DWORD flags, const void* source, DWORD message_id, DWORD language_id,
                                  char* buffer, DWORD size, void* arguments);
HALYX_EXPORT DWORD FormatMessageW(DWORD flags, const void* source, DWORD message_id, DWORD language_id,
                                  WCHAR* buffer, DWORD size, void* arguments);

HALYX_EXPORT HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
// Returns null on success and the handle itself on failure.
HALYX_EXPORT HLOCAL LocalFree(HLOCAL memory);

// Converts UTF-16 to CP_ACP (Windows-1252) or CP_UTF8. A `wide_length` of -1 means "up to and
// including the terminating zero". With `multi_size` 0 it returns the size the result needs.
// Characters the code page lacks become `default_char` (or '?') and set *used_default_char.
HALYX_EXPORT int WideCharToMultiByte(UINT code_page, DWORD flags, const WCHAR* wide, int wide_length,
                                     char* multi, int multi_size, const char* default_char,
                                     BOOL* used_default_char);
}

#endif
