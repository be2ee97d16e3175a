// The random device: a provider context of the platform's CryptoAPI, opened by name.
#include <halyx/random/random_device.hpp>

#include <halyx/exception/wrapexcept.hpp>
#include <halyx/system/error_code.hpp>
#include <halyx/system/system_error.hpp>

#include <halyx/platform/crypto.hpp>
#include <halyx/platform/errors.hpp>

#include <memory>
#include <string>

namespace halyx::random {
namespace {

constexpr char default_provider[] = "Microsoft Base Cryptographic Provider v1.0";

// Provider names longer than this, with their terminating zero, are passed over.
constexpr DWORD provider_name_buffer_bytes = 80;

// The type of the provider called `name`, found by enumerating the installed providers. Only a
// name too long for the buffer ("more data") moves the enumeration past a failure to the next
// index; the end of the list or any other failure stops it, so an enumeration that keeps failing
// cannot loop for ever. Without a match this is the type of the last provider enumerated (0 if
// there was none), and acquiring a context then fails for the name.
DWORD provider_type(const std::string& name) {
  DWORD last_type = 0;
  for (DWORD index = 0;; ++index) {
    char found[provider_name_buffer_bytes];
    DWORD length = sizeof found;
    DWORD type = 0;
    if (CryptEnumProvidersA(index, nullptr, 0, &type, found, &length)) {
      if (name == found) return type;
      last_type = type;
    } else if (GetLastError() != ERROR_MORE_DATA) {
      return last_type;
    }
  }
}

}  // namespace

class random_device::random_device_impl {
 public:
  explicit random_device_impl(const std::string& name) : provider_name(name) {
    if (!CryptAcquireContextA(&provider_handle, nullptr, provider_name.c_str(), provider_type(provider_name),
                              CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
      throw_exception(failure("Could not acquire CSP context"));
  }

  // The exception for a failed operation of the provider, made from the platform's last error
  // before anything else can change it.
  system::system_error failure(const char* message) const {
    const DWORD error = GetLastError();
    std::string text = "halyx::random_device: ";
    text += message;
    text += " Cryptographic Service Provider ";
    text += provider_name;
    return system::system_error(static_cast<int>(error), system::system_category(), text);
  }

  HCRYPTPROV provider_handle = 0;
  std::string provider_name;
};

random_device::random_device() : random_device(default_provider) {}

random_device::random_device(const std::string& token) : pimpl_(new random_device_impl(token)) {}

random_device::~random_device() noexcept(false) {
  std::unique_ptr<random_device_impl> impl(pimpl_);
  if (!CryptReleaseContext(impl->provider_handle, 0)) {
    const system::system_error release_failure = impl->failure("Could not release CSP context");
    impl.reset();
    throw_exception(release_failure);
  }
}

random_device::result_type random_device::operator()() {
  BYTE bytes[4];
  if (!CryptGenRandom(pimpl_->provider_handle, sizeof bytes, bytes))
    throw_exception(pimpl_->failure("error while reading"));
  return result_type{bytes[0]} | result_type{bytes[1]} << 8 | result_type{bytes[2]} << 16 |
         result_type{bytes[3]} << 24;
}

double random_device::entropy() const noexcept { return 10.0; }

}  // namespace halyx::random
