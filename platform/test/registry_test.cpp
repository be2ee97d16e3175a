/*
 * Writes a small registry in the .reg text format to a temporary file, points the platform layer
 * at it and checks what the Reg calls answer from it. A test opens a key, queries values through
 * the handle and closes it again, while the fixture writes a new file before each test and removes
 * it afterwards. Injected faults hit one call of one operation, so repeating the call shows that
 * the failure left nothing behind.
 */
#include <halyx/platform/errors.hpp>
#include <halyx/platform/fault.hpp>
#include <halyx/platform/registry.hpp>

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

namespace {

using namespace halyx::platform;

// A store of the test's own, in place of the system's while the test runs.
class RegistryStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkstemp overwrites the six X in place, so the template must be a writable array, and the
    // path may be copied only after the call.
    char path[] = "/tmp/halyx-registry-XXXXXX";
    ::close(::mkstemp(path));
    path_ = path;
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before the redirection below. Inside strings the format escapes quotes and
    // backslashes with a backslash.
    std::ofstream(path_) << "Windows Registry Editor Version 5.00\r\n"
                            "; the debugger of the machine\r\n"
                            "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug]\r\n"
                            "\"Debugger\"=\"\\\"C:\\\\dbg.exe\\\" -p %ld\"\r\n"
                            "\"Auto\"=dword:00000001\r\n"
                            "\"Bytes\"=hex:01,ff\r\n"
                            "\"Broken\"=word:1\r\n"
                            "[HKEY_LOCAL_MACHINE\\Software\\Other]\r\n"
                            "\"Debugger\"=\"not this one\"\r\n";
    redirect_registry(path_.c_str());
  }
  void TearDown() override {
    ::unlink(path_.c_str());
  }

  static constexpr const char* ae_debug = "Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug";
  scoped_faults faults_;
  std::string path_;
};

TEST_F(RegistryStore, ReadsStringsWithTheSizeProtocol) {
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "software\\microsoft\\windows nt\\currentversion\\aedebug", &key),
            ERROR_SUCCESS);
  // The stored text unescaped: 19 characters, so the size reported below is 20 with the
  // terminating null.
  const std::string expected = "\"C:\\dbg.exe\" -p %ld";
  DWORD type = REG_NONE;
  DWORD size = 0;
  // Without a data buffer the query succeeds and reports only type and size. The value name
  // matches in another case, as the key path did above.
  EXPECT_EQ(RegQueryValueExA(key, "DEBUGGER", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, expected.size() + 1);

  char small[4] = "xyz";
  // The size goes in as the capacity and comes out as the length. It holds 20 from the query
  // before, so it must be set again or the call would take this 4-byte array for a larger one.
  size = sizeof small;
  EXPECT_EQ(RegQueryValueExA(key, "Debugger", nullptr, &type, reinterpret_cast<BYTE*>(small), &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, expected.size() + 1);
  EXPECT_STREQ(small, "xyz") << "left as it was";

  char text[64];
  size = sizeof text;
  EXPECT_EQ(RegQueryValueExA(key, "Debugger", nullptr, &type, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
  EXPECT_EQ(std::string(text), expected);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(RegistryStore, ReadsOtherTypesAndFindsNothingElse) {
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, ae_debug, &key), ERROR_SUCCESS);
  DWORD type = REG_NONE;
  DWORD number = 0;
  DWORD size = sizeof number;
  EXPECT_EQ(RegQueryValueExA(key, "Auto", nullptr, &type, reinterpret_cast<BYTE*>(&number), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(number, 1u);
  BYTE bytes[2] = {};
  size = sizeof bytes;
  EXPECT_EQ(RegQueryValueExA(key, "Bytes", nullptr, &type, bytes, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(bytes[1], 0xFF);
  // A line whose type is unknown counts as absent, and it does not keep the values before it from
  // being read.
  EXPECT_EQ(RegQueryValueExA(key, "Broken", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);

  HKEY parent = nullptr;
  EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\Microsoft", &parent), ERROR_SUCCESS) << "a key above a section";
  RegCloseKey(parent);
  EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\Missing", &key), ERROR_FILE_NOT_FOUND);
  // This replaces the store chosen in SetUp. It does not reach the next test, whose own SetUp
  // redirects again.
  redirect_registry("/nonexistent/registry");
  EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, ae_debug, &key), ERROR_FILE_NOT_FOUND) << "no store: no keys";
}

TEST_F(RegistryStore, FailsAsInjected) {
  HKEY key = nullptr;
  inject_fault(operation::RegOpenKeyA, 1, ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, ae_debug, &key), ERROR_ACCESS_DENIED);
  ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, ae_debug, &key), ERROR_SUCCESS);
  inject_fault(operation::RegQueryValueExA, 1, ERROR_ACCESS_DENIED);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(key, "Debugger", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
  inject_fault(operation::RegCloseKey, 1, ERROR_ACCESS_DENIED);
  // A close that fails leaves the key open, which is why the same handle can still be closed
  // below.
  EXPECT_EQ(RegCloseKey(key), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

}  // namespace
