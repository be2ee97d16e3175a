// How module names compare, for the module table and for the modules that a test hides.
#ifndef HALYX_PLATFORM_MODULE_NAMES_HPP
#define HALYX_PLATFORM_MODULE_NAMES_HPP

#include <string_view>
#include <strings.h>

namespace halyx::platform::detail {

// As the platform compares them: without case, and with or without a ".dll" suffix on either.
inline bool same_module_name(std::string_view a, std::string_view b) noexcept {
  constexpr std::string_view suffix = ".dll";
  const auto without_suffix = [&](std::string_view name) {
    if (name.size() > suffix.size() &&
        ::strncasecmp(name.data() + name.size() - suffix.size(), suffix.data(), suffix.size()) == 0)
      name.remove_suffix(suffix.size());
    return name;
  };
  a = without_suffix(a);
  b = without_suffix(b);
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace halyx::platform::detail

#endif
