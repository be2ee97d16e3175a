/*
 * Returns this library's own category objects and a code using them.
 */
#include "peer_library.hpp"

peer_codes PEER_CODES() {
  using namespace halyx::system;
  return {&system_category(), &generic_category(), error_code(5, system_category())};
}
