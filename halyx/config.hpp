// Build-wide definitions shared by every halyx library and by the platform layer.
#ifndef HALYX_CONFIG_HPP
#define HALYX_CONFIG_HPP

// Everything is compiled with hidden visibility; the interface of a library is exported name by
// name with this macro, so nothing else leaks into its dynamic symbol table. A library that
// compiles another's sources for its own use defines it empty for them, and keeps them inside.
#ifndef HALYX_EXPORT
#define HALYX_EXPORT __attribute__((visibility("default")))
#endif

#define HALYX_LIKELY(x) __builtin_expect(!!(x), 1)

#endif
