// CryptoAPI: cryptographic service providers, found by name and type, that hand out random bytes.
// Two providers are installed, of two types; both draw from one generator, a ChaCha20 keystream
// per thread that is keyed and regularly rekeyed from the kernel's generator (getrandom), so what
// they give is never weaker than what the kernel gives. Contexts are verification contexts only:
// this platform keeps no key containers.
//
//   HCRYPTPROV provider = 0;
//   CryptAcquireContextA(&provider, nullptr, MS_DEF_PROV_A, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT);
//   BYTE bytes[16];
//   CryptGenRandom(provider, sizeof bytes, bytes);
//   CryptReleaseContext(provider, 0);
#ifndef HALYX_PLATFORM_CRYPTO_HPP
#define HALYX_PLATFORM_CRYPTO_HPP

#include <halyx/platform/function_tables.hpp>

// A provider context; 0 is never one.
using HCRYPTPROV = ULONG_PTR;

// Provider types.
inline constexpr DWORD PROV_RSA_FULL = 1;
inline constexpr DWORD PROV_RSA_AES = 24;

// The installed providers, in the order CryptEnumProvidersA lists them.
inline constexpr char MS_DEF_PROV_A[] = "Microsoft Base Cryptographic Provider v1.0";  // PROV_RSA_FULL
inline constexpr char MS_ENH_RSA_AES_PROV_A[] = "Microsoft Enhanced RSA and AES Cryptographic Provider";  // PROV_RSA_AES

// CryptAcquireContextA flags: a context without a key container, and one that never asks the user.
inline constexpr DWORD CRYPT_VERIFYCONTEXT = 0xF0000000;
inline constexpr DWORD CRYPT_SILENT = 0x00000040;

extern "C" {
#define HALYX_PLATFORM_FUNCTION HALYX_DECLARE_PLATFORM_FUNCTION
#include <halyx/platform/crypto_functions.def>
#undef HALYX_PLATFORM_FUNCTION
}

#endif
