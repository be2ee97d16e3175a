// The exported look-ups and texts: each call makes its own connection to the debug engine; a
// whole trace makes one for all its frames.
#include <halyx/stacktrace/frame.hpp>

#include "engine_connection.hpp"

namespace halyx::stacktrace {

std::string frame::name() const {
  const detail::engine_connection connection;
  return detail::function_name(connection, address_);
}

std::string frame::source_file() const {
  const detail::engine_connection connection;
  return detail::source_at(connection, address_).file;
}

std::size_t frame::source_line() const {
  const detail::engine_connection connection;
  if (!connection.usable()) return 0;
  ULONG line = 0;
  // Without a file buffer the engine gives the line alone.
  const HRESULT found = connection.symbols()->GetLineByOffset(detail::source_offset(connection, address_), &line,
                                                              nullptr, 0, nullptr, nullptr);
  return found == S_OK ? line : 0;
}

std::string to_string(const frame& f) {
  const detail::engine_connection connection;
  std::string text;
  detail::append_frame_text(text, connection, f.address());
  return text;
}

namespace detail {

std::string to_string(const frame* frames, std::size_t count) {
  const engine_connection connection;
  if (!connection.usable()) return {};
  constexpr std::size_t expected_line_length = 64;
  std::string text;
  text.reserve(expected_line_length * count);
  for (std::size_t i = 0; i < count; ++i) {
    if (i < 10) text += ' ';
    text += std::to_string(i);
    text += "# ";
    append_frame_text(text, connection, frames[i].address());
    text += '\n';
  }
  return text;
}

}  // namespace detail
}  // namespace halyx::stacktrace
