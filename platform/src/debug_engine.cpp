// COM initialisation as a count per thread, and the debug engine's client: one object with the
// client, control and symbols interfaces, whose look-ups go to the process-wide symbol session.
#include <halyx/platform/debug_engine.hpp>

#include <halyx/platform/errors.hpp>
#include <halyx/platform/time.hpp>

#include "intercept.hpp"
#include "symbol_session.hpp"

#include <atomic>
#include <new>

using namespace halyx::platform;
using namespace halyx::platform::detail;

namespace {

// The model counts only while initialisations is above zero; the next first initialisation
// replaces it.
struct com_apartment {
  unsigned initialisations = 0;
  DWORD concurrency_model = COINIT_MULTITHREADED;
};

thread_local com_apartment apartment;

// What a call that a test made fail returns: its last error as a failure result.
HRESULT injected_failure() noexcept {
  const DWORD error = GetLastError();
  // A last error of zero would convert to a success result, so the injected failure falls back to
  // E_FAIL.
  return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
}

// The three interfaces are separate bases of one object and share one reference count, so a
// pointer to any of them keeps the whole client alive. Look-ups work only after AttachProcess and
// then WaitForEvent have moved the stage from detached through attaching to attached.
class debug_client final : public IDebugClient, public IDebugControl, public IDebugSymbols {
 public:
  HRESULT QueryInterface(REFIID interface_id, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (intercept(operation::QueryInterface).fail) return injected_failure();
    return hand_out(interface_id, object);
  }

  ULONG AddRef() override { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }

  ULONG Release() override {
    // Release ordering publishes this thread's writes and acquire ordering shows the last owner
    // everyone else's, so the delete sees a finished object. The result is kept in a local because
    // the member is gone after it.
    const ULONG left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

  HRESULT AttachProcess(ULONG64 server, ULONG process_id, ULONG attach_flags) override {
    if (intercept(operation::AttachProcess).fail) return injected_failure();
    // Only the calling process itself can be attached to, without a server and with the
    // non-invasive flag set.
    if (server != 0 || process_id != GetCurrentProcessId() || (attach_flags & DEBUG_ATTACH_NONINVASIVE) == 0)
      return E_INVALIDARG;
    // No path leads back to detached, so a client attaches at most once.
    if (stage_ != stage::detached) return E_UNEXPECTED;
    stage_ = stage::attaching;
    return S_OK;
  }

  HRESULT WaitForEvent(ULONG flags, ULONG) override {
    if (intercept(operation::WaitForEvent).fail) return injected_failure();
    if (flags != 0) return E_INVALIDARG;
    switch (stage_) {
      case stage::detached:
        return E_UNEXPECTED;
      case stage::attaching:
        // On failure the stage stays attaching, so the caller may wait again.
        if (!take_stock_of_loaded_objects()) return E_FAIL;
        stage_ = stage::attached;
        return S_OK;
      case stage::attached:
        break;
    }
    // Once attached there are no further events to report, and the call returns at once whatever
    // its timeout.
    return S_FALSE;
  }

  HRESULT GetNameByOffset(ULONG64 offset, char* name_buffer, ULONG name_buffer_size, ULONG* name_size,
                          ULONG64* displacement) override {
    if (intercept(operation::GetNameByOffset).fail) return injected_failure();
    if (stage_ != stage::attached) return E_UNEXPECTED;
    return name_by_offset(offset, name_buffer, name_buffer_size, name_size, displacement);
  }

  HRESULT GetLineByOffset(ULONG64 offset, ULONG* line, char* file_buffer, ULONG file_buffer_size, ULONG* file_size,
                          ULONG64* displacement) override {
    if (intercept(operation::GetLineByOffset).fail) return injected_failure();
    if (stage_ != stage::attached) return E_UNEXPECTED;
    return line_by_offset(offset, line, file_buffer, file_buffer_size, file_size, displacement);
  }

  // QueryInterface without the fault-injection hook, for DebugCreate.
  HRESULT hand_out(REFIID interface_id, void** object) {
    // IUnknown is answered through the IDebugClient base every time, so equal pointers mean the
    // same object.
    if (interface_id == IID_IUnknown || interface_id == IID_IDebugClient) {
      *object = static_cast<IDebugClient*>(this);
    } else if (interface_id == IID_IDebugControl) {
      *object = static_cast<IDebugControl*>(this);
    } else if (interface_id == IID_IDebugSymbols) {
      *object = static_cast<IDebugSymbols*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    // Each pointer handed out carries its own reference, which the receiver gives back with
    // Release.
    AddRef();
    return S_OK;
  }

 private:
  enum class stage { detached, attaching, attached };

  std::atomic<ULONG> references_{1};
  stage stage_ = stage::detached;  // a client serves one thread at a time, as the platform's do
};

}  // namespace

HRESULT CoInitializeEx(void* reserved, DWORD concurrency_model) {
  if (intercept(operation::CoInitializeEx).fail) return injected_failure();
  if (reserved != nullptr ||
      (concurrency_model != COINIT_MULTITHREADED && concurrency_model != COINIT_APARTMENTTHREADED))
    return E_INVALIDARG;
  // For example, two multithreaded calls return S_OK and S_FALSE and leave the count at 2; an
  // apartment-threaded call then gets RPC_E_CHANGED_MODE and adds nothing, so it needs no
  // CoUninitialize.
  if (apartment.initialisations == 0) {
    apartment = {1, concurrency_model};
    return S_OK;
  }
  if (apartment.concurrency_model != concurrency_model) return RPC_E_CHANGED_MODE;
  ++apartment.initialisations;
  return S_FALSE;
}

void CoUninitialize() {
  // A surplus call is ignored; without the test the unsigned count would wrap.
  if (apartment.initialisations > 0) --apartment.initialisations;
}

HRESULT DebugCreate(REFIID interface_id, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (intercept(operation::DebugCreate).fail) return injected_failure();
  if (!debug_information_available()) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  auto* client = new (std::nothrow) debug_client;
  if (client == nullptr) return E_OUTOFMEMORY;
  const HRESULT result = client->hand_out(interface_id, object);
  // Drops the reference the client was created with. After a successful hand_out the count goes
  // from 2 to 1 and the caller owns the client; after E_NOINTERFACE it goes from 1 to 0 and the
  // client is deleted.
  client->Release();
  return result;
}
