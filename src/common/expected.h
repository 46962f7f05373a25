#pragma once
// A value or the error that stands in for it: the part of C++23's
// std::expected the program uses, with the same names, so that moving to the
// standard type later changes only the spelling of the namespace.

#include <cassert>
#include <cstddef>
#include <utility>
#include <variant>

namespace wg {

template <typename E>
class Unexpected {
  public:
    explicit Unexpected(E error) : error_(std::move(error)) {}
    const E& error() const& { return error_; }
    E&& error() && { return std::move(error_); }

  private:
    E error_;
};

template <typename E>
Unexpected(E) -> Unexpected<E>;

template <typename T, typename E>
class [[nodiscard]] Expected {
  public:
    Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    template <typename G>
    Expected(Unexpected<G> error) : state_(std::in_place_index<1>, std::move(error).error()) {}

    bool has_value() const { return state_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    // Reading the side that is not there is a programming error.
    const T& value() const& { return *get<0>(); }
    T& value() & { return *get<0>(); }
    T&& value() && { return std::move(*get<0>()); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    const T* operator->() const { return get<0>(); }
    const E& error() const& { return *get<1>(); }
    E&& error() && { return std::move(*get<1>()); }

    T value_or(T fallback) const& { return has_value() ? value() : std::move(fallback); }
    T value_or(T fallback) && {
        return has_value() ? std::move(*this).value() : std::move(fallback);
    }

  private:
    template <std::size_t I>
    auto* get() {
        auto* p = std::get_if<I>(&state_);
        assert(p);
        return p;
    }
    template <std::size_t I>
    const auto* get() const {
        const auto* p = std::get_if<I>(&state_);
        assert(p);
        return p;
    }

    std::variant<T, E> state_;
};

}  // namespace wg
