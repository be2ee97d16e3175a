// What each peer library made with its own copy of the error-code module.
#ifndef HALYX_SYSTEM_TEST_PEER_LIBRARY_HPP
#define HALYX_SYSTEM_TEST_PEER_LIBRARY_HPP

#include <halyx/config.hpp>
#include <halyx/system/error_code.hpp>

struct peer_codes {
  const halyx::system::error_category* system;
  const halyx::system::error_category* generic;
  halyx::system::error_code access_denied;  // 5, system category
};

HALYX_EXPORT peer_codes peer_a_codes();
HALYX_EXPORT peer_codes peer_b_codes();

#endif
