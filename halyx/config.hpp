// Build-wide definitions shared by every halyx library and by the platform layer.
#ifndef HALYX_CONFIG_HPP
#define HALYX_CONFIG_HPP

// Everything is compiled with hidden visibility; the interface of a library is exported name by
// name with this macro, so nothing else leaks into its dynamic symbol table.
#define HALYX_EXPORT __attribute__((visibility("default")))

#define HALYX_LIKELY(x) __builtin_expect(!!(x), 1)

#endif
