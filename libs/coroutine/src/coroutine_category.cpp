// The coroutine error category: its own names and messages, the base class's behaviour for the
// rest. It has no identifier, so it equals only itself.
#include <halyx/coroutine/coroutine_error.hpp>

#include <string>

namespace halyx::coroutines {
namespace {

class coroutine_error_category final : public system::error_category {
 public:
  constexpr coroutine_error_category() noexcept = default;

  const char* name() const noexcept override { return "coroutine"; }

  std::string message(int value) const override {
    if (value == static_cast<int>(coroutine_errc::no_valid_result))
      return "Operation not permitted because coroutine has no valid result.";
    return "unspecified coroutine_errc value\n";
  }
};

}  // namespace

const system::error_category& coroutine_category() noexcept {
  static constinit const coroutine_error_category instance;
  return instance;
}

}  // namespace halyx::coroutines
