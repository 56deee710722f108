#pragma once

#include <optional>
#include <string>
#include <utility>

// The one way a file, a broker or a configuration says it failed: a function
// that can fail returns Failable<T>, its value or why there is none.
// Exceptions only where no value can be returned (a constructor, a failed
// configuration that ends the program); words only at the program's edge.

// What the system refused: its errno (0 when it gave none) and what it was
// done to (a path, a broker's address).
struct SystemFailure {
    int error = 0;
    std::string what;
};

template <class T>
class [[nodiscard]] Failable {
  public:
    Failable(T value) : value_(std::move(value)) {}
    Failable(SystemFailure failure) : failure_(std::move(failure)) {}

    explicit operator bool() const { return value_.has_value(); }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    // Only when it failed.
    const SystemFailure& failure() const { return *failure_; }
    // errno of the failure; 0 when it did not fail.
    int error() const { return failure_ ? failure_->error : 0; }

  private:
    std::optional<T> value_;
    std::optional<SystemFailure> failure_;
};

// Done, or why not.
template <>
class [[nodiscard]] Failable<void> {
  public:
    Failable() = default;
    Failable(SystemFailure failure) : failure_(std::move(failure)) {}

    explicit operator bool() const { return !failure_; }
    const SystemFailure& failure() const { return *failure_; }
    int error() const { return failure_ ? failure_->error : 0; }

  private:
    std::optional<SystemFailure> failure_;
};
