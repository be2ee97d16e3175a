// The last-error register and the mapping of Linux errno values onto it.
#include <halyx/platform/errors.hpp>

#include "last_error.hpp"

#include <cerrno>

namespace halyx::platform::detail {
namespace {

// Keeps one error code per thread and translates Linux errno values into such codes. Code that
// fails stores its code through fail_with, or through fail_with_errno straight after a failed
// system call, and the caller reads it back with GetLastError on the same thread.
thread_local DWORD last_error = ERROR_SUCCESS;

}  // namespace

DWORD error_from_errno(int errno_value) noexcept {
  switch (errno_value) {
    case 0: return ERROR_SUCCESS;
    case ENOMEM:
    case EAGAIN: return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EPERM:
    case EACCES: return ERROR_ACCESS_DENIED;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case EBADF:
    case ESRCH: return ERROR_INVALID_HANDLE;
    case ENOSYS: return ERROR_INVALID_FUNCTION;
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    case EFAULT: return ERROR_NOACCESS;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    default: return ERROR_GEN_FAILURE;
  }
}

// Reads errno at once, so nothing that could overwrite it may run between the failed call and this
// one.
BOOL fail_with_errno() noexcept { return fail_with(error_from_errno(errno)); }

BOOL fail_with(DWORD error) noexcept {
  last_error = error;
  return FALSE;
}

}  // namespace halyx::platform::detail

DWORD GetLastError() { return halyx::platform::detail::last_error; }

void SetLastError(DWORD error) { halyx::platform::detail::last_error = error; }
