// Conversion of UTF-16 text to the narrow code pages.
#ifndef HALYX_PLATFORM_CODEPAGES_HPP
#define HALYX_PLATFORM_CODEPAGES_HPP

#include <halyx/platform/function_tables.hpp>

// Code pages: the process's ANSI code page is Windows-1252 here.
inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_UTF8 = 65001;

extern "C" {
#define HALYX_PLATFORM_FUNCTION HALYX_DECLARE_PLATFORM_FUNCTION
#include <halyx/platform/codepages_functions.def>
#undef HALYX_PLATFORM_FUNCTION
}

#endif
