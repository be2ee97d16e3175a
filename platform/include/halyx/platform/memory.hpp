// Virtual memory and system information. Allocations are reserved at 64 KiB boundaries and the
// layer keeps a table of them, so that release and query act on whole allocations and on runs of
// pages in one state, as the platform's do.
#ifndef HALYX_PLATFORM_MEMORY_HPP
#define HALYX_PLATFORM_MEMORY_HPP

#include <halyx/platform/function_tables.hpp>

inline constexpr DWORD MEM_COMMIT = 0x00001000;
inline constexpr DWORD MEM_RESERVE = 0x00002000;
inline constexpr DWORD MEM_DECOMMIT = 0x00004000;
inline constexpr DWORD MEM_RELEASE = 0x00008000;
inline constexpr DWORD MEM_FREE = 0x00010000;
inline constexpr DWORD MEM_PRIVATE = 0x00020000;
inline constexpr DWORD MEM_RESET = 0x00080000;
inline constexpr DWORD MEM_TOP_DOWN = 0x00100000;

inline constexpr DWORD PAGE_NOACCESS = 0x01;
inline constexpr DWORD PAGE_READONLY = 0x02;
inline constexpr DWORD PAGE_READWRITE = 0x04;
inline constexpr DWORD PAGE_EXECUTE = 0x10;
inline constexpr DWORD PAGE_EXECUTE_READ = 0x20;
inline constexpr DWORD PAGE_EXECUTE_READWRITE = 0x40;
inline constexpr DWORD PAGE_GUARD = 0x100;

// Every reservation starts at a multiple of this.
inline constexpr DWORD allocation_granularity = 64 * 1024;

struct MEMORY_BASIC_INFORMATION {
  void* BaseAddress;     // the page that the queried address lies in
  void* AllocationBase;  // the start of its allocation; null for free memory
  DWORD AllocationProtect;
  SIZE_T RegionSize;     // bytes from BaseAddress on that share State and Protect
  DWORD State;           // MEM_COMMIT, MEM_RESERVE or MEM_FREE
  DWORD Protect;         // 0 for reserved pages
  DWORD Type;            // MEM_PRIVATE, or 0 for free memory
};

inline constexpr WORD PROCESSOR_ARCHITECTURE_INTEL = 0;
inline constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;

struct SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  void* lpMinimumApplicationAddress;
  void* lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};

#if defined(__i386__)
static_assert(sizeof(MEMORY_BASIC_INFORMATION) == 28 && sizeof(SYSTEM_INFO) == 36);
#endif

extern "C" {
#define HALYX_PLATFORM_FUNCTION HALYX_DECLARE_PLATFORM_FUNCTION
#include <halyx/platform/memory_functions.def>
#undef HALYX_PLATFORM_FUNCTION
}

#endif
