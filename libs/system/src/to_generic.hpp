// Which platform error numbers have an errno equivalent, for the system category's
// default_error_condition().
#ifndef HALYX_SYSTEM_SRC_TO_GENERIC_HPP
#define HALYX_SYSTEM_SRC_TO_GENERIC_HPP

#include <cerrno>

namespace halyx::system::detail {

struct system_to_generic {
  int system;
  int generic;
};

inline constexpr system_to_generic system_to_generic_table[] = {
    {0, 0},
    {1, ENOSYS},  // ERROR_INVALID_FUNCTION
    {2, ENOENT}, {3, ENOENT},  // file, path not found
    {4, EMFILE}, {10024, EMFILE},
    {5, EACCES}, {12, EACCES}, {16, EACCES}, {19, EACCES}, {32, EACCES}, {82, EACCES}, {998, EACCES},
    {10013, EACCES},
    {6, EINVAL}, {123, EINVAL}, {131, EINVAL}, {267, EINVAL}, {10022, EINVAL},
    {8, ENOMEM}, {14, ENOMEM},
    {15, ENODEV}, {20, ENODEV}, {55, ENODEV},
    {17, EXDEV},
    {21, EAGAIN}, {1237, EAGAIN},
    {25, EIO}, {29, EIO}, {30, EIO}, {110, EIO}, {1011, EIO}, {1012, EIO}, {1013, EIO},
    {33, ENOLCK}, {212, ENOLCK},
    {39, ENOSPC}, {112, ENOSPC},
    {80, EEXIST}, {183, EEXIST},
    {111, ENAMETOOLONG}, {10063, ENAMETOOLONG},
    {142, EBUSY}, {170, EBUSY}, {2401, EBUSY}, {2404, EBUSY},
    {145, ENOTEMPTY},
    {995, ECANCELED},
    {1236, ECONNABORTED}, {10053, ECONNABORTED},
    {10004, EINTR},
    {10009, EBADF},
    {10014, EFAULT},
    {10035, EWOULDBLOCK},
    {10036, EINPROGRESS},
    {10037, EALREADY},
    {10038, ENOTSOCK},
    {10039, EDESTADDRREQ},
    {10040, EMSGSIZE},
    {10041, EPROTOTYPE},
    {10042, ENOPROTOOPT},
    {10043, EPROTONOSUPPORT},
    {10045, EOPNOTSUPP},
    {10047, EAFNOSUPPORT},
    {10048, EADDRINUSE},
    {10049, EADDRNOTAVAIL},
    {10050, ENETDOWN},
    {10051, ENETUNREACH},
    {10052, ENETRESET},
    {10054, ECONNRESET},
    {10055, ENOBUFS},
    {10056, EISCONN},
    {10057, ENOTCONN},
    {10060, ETIMEDOUT},
    {10061, ECONNREFUSED},
    {10065, EHOSTUNREACH},
};

// A negative value whose facility (bits 16 to 28) is 7 is a component result code that wraps a
// platform error number in its low 16 bits.
inline constexpr bool wraps_platform_error(int value) noexcept {
  return value < 0 && ((static_cast<unsigned>(value) >> 16) & 0x1FFFu) == 7;
}

// The errno value for a platform error number, if the table has one.
inline bool to_generic(int value, int& generic) noexcept {
  const int key = wraps_platform_error(value) ? (value & 0xFFFF) : value;
  for (const system_to_generic& row : system_to_generic_table) {
    if (row.system == key) {
      generic = row.generic;
      return true;
    }
  }
  return false;
}

}  // namespace halyx::system::detail

#endif
