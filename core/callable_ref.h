// A reference to a callable, for a callback used only during the call it is passed to.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace rooted {

template <class Signature>
class callableRef;

// Holds no copy of the callable and allocates nothing: one indirect call reaches it, where a
// std::function also checks for emptiness and goes through its own handler. The callable must
// outlive every call, which a lambda written at the call site always does.
template <class Result, class... Args>
class callableRef<Result(Args...)> {
public:
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, callableRef> && std::is_invocable_r_v<Result, F&, Args...>)
    callableRef(F&& f)  // NOLINT: implicit on purpose, a lambda is passed where a callback is asked
        : Object(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
          Call([](void* object, Args... args) -> Result {
              return (*static_cast<std::remove_reference_t<F>*>(object))(std::forward<Args>(args)...);
          }) {}

    Result operator()(Args... args) const { return Call(Object, std::forward<Args>(args)...); }

private:
    void* Object;
    Result (*Call)(void*, Args...);
};

}  // namespace rooted
