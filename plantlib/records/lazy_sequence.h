// Lazy sequences pulled by their consumer: a class with `std::optional<T> next()` (nullopt at the
// end) becomes a C++20 input range by deriving from NextRange, so it can be walked with a
// range-for as well as by hand. Nothing is read before the consumer asks for it.
#pragma once

#include <cstddef>
#include <iterator>
#include <optional>

namespace plantlib {

template <class Derived, class T>
class NextRange {
public:
    class iterator {
    public:
        using value_type = T;
        using difference_type = std::ptrdiff_t;

        iterator() = default;
        explicit iterator(Derived* seq) : seq_(seq) { ++*this; }

        // The element in hand; the consumer may move it out.
        T& operator*() const { return *current_; }
        T* operator->() const { return &*current_; }
        iterator& operator++() {
            current_ = seq_->next();
            return *this;
        }
        void operator++(int) { ++*this; }
        friend bool operator==(const iterator& it, std::default_sentinel_t) { return !it.current_; }

    private:
        Derived* seq_ = nullptr;
        mutable std::optional<T> current_;
    };

    // Takes the first element: a sequence is walked once.
    iterator begin() { return iterator(static_cast<Derived*>(this)); }
    std::default_sentinel_t end() const { return {}; }
};

}  // namespace plantlib
