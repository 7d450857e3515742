/*
 * Wraps a callable behind a virtual call and owns it through a unique_ptr, so the wrapper moves
 * but cannot be copied, and neither need the callable.
 */
#pragma once
// Move-only callables: work handed to another thread, which may own move-only
// state such as a request's responder.

#include <concepts>
#include <memory>
#include <type_traits>
#include <utility>

namespace korvel::base {

template <class Signature>
class UniqueFunction;

template <class R, class... Args>
class UniqueFunction<R(Args...)> {
 public:
  UniqueFunction() = default;
  // Excluding UniqueFunction itself leaves moves to the move constructor instead of wrapping one
  // wrapper in another.
  template <class F>
    requires(!std::same_as<std::decay_t<F>, UniqueFunction> && std::is_invocable_r_v<R, std::decay_t<F>&, Args...>)
  UniqueFunction(F&& f) : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(f))) {}  // NOLINT: implicit by design

  UniqueFunction(UniqueFunction&&) noexcept = default;
  UniqueFunction& operator=(UniqueFunction&&) noexcept = default;

  // Needs a target: a default-constructed or moved-from wrapper holds null, so test it with
  // operator bool first.
  R operator()(Args... args) { return impl_->call(std::forward<Args>(args)...); }
  explicit operator bool() const { return impl_ != nullptr; }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual R call(Args&&... args) = 0;
  };
  template <class F>
  struct Impl final : Base {
    explicit Impl(F f) : fn(std::move(f)) {}
    R call(Args&&... args) override { return fn(std::forward<Args>(args)...); }
    F fn;
  };
  std::unique_ptr<Base> impl_;
};

using Task = UniqueFunction<void()>;

}  // namespace korvel::base
