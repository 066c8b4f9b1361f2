// A value behind a lock, held only to copy, replace or take the value.
#pragma once

#include <mutex>
#include <utility>

namespace lib {

template <class T> class Locked {
public:
    Locked() = default;
    explicit Locked(T value) : value_(std::move(value)) {}

    T copy() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void replace(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    /// Takes the value out, leaving a default one behind.
    T take() {
        std::lock_guard lock(mutex_);
        return std::exchange(value_, T{});
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

} // namespace lib
