// A source of non-deterministic 32-bit numbers for seeding generators, read from one of the
// platform's cryptographic service providers, chosen by name when the device is made.
//
//   halyx::random::random_device device;     // "Microsoft Base Cryptographic Provider v1.0"
//   std::mt19937 engine(device());
//   std::uniform_int_distribution<int> die(1, 6);
//   int roll = die(device);                   // a random_device is a uniform random bit generator
//
// Every failure throws halyx::system::system_error (as halyx::wrapexcept<system_error>) with the
// platform's error number in the system category and a text that names what failed and the
// provider: "halyx::random_device: Could not acquire CSP context Cryptographic Service Provider
// NAME: <the error's text>" from a constructor, "... error while reading ..." from operator(),
// "... Could not release CSP context ..." from the destructor. The destructor may throw: a device
// destroyed while another exception is in flight ends the program if releasing it fails.
#ifndef HALYX_RANDOM_RANDOM_DEVICE_HPP
#define HALYX_RANDOM_RANDOM_DEVICE_HPP

#include <halyx/config.hpp>

#include <cstdint>
#include <string>

namespace halyx::random {

class HALYX_EXPORT random_device {
 public:
  using result_type = std::uint32_t;

  static constexpr result_type min() noexcept { return 0; }
  static constexpr result_type max() noexcept { return 0xFFFFFFFF; }

  // Opens the platform's base provider.
  random_device();
  // Opens the provider whose name is exactly `token`.
  explicit random_device(const std::string& token);
  random_device(const random_device&) = delete;
  random_device& operator=(const random_device&) = delete;
  // Releases the provider, and throws if that fails (after the device's memory is freed).
  ~random_device() noexcept(false);

  // Four bytes from the provider, as one little-endian number.
  result_type operator()();

  // The number of random bits per result that the device claims: always 10.
  double entropy() const noexcept;

 private:
  class random_device_impl;
  random_device_impl* pimpl_;
};

}  // namespace halyx::random

#endif
