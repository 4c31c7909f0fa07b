#pragma once
// circular_buffer: a ring of values on one heap block, made once with its
// capacity and released with the ring; pushing and reading never allocate,
// so the audio thread may fill it (sliding windows of a meter).
//
//     Corvane::circular_buffer<float, true> window(2205);
//     window.push_back(std::fabs(sample));   // the oldest value goes when full
//     float oldest = window[0], newest = window.back();
//
// With Overwrite true a push into a full ring drops its oldest value; with
// false the push is refused (push_back answers false) and the ring keeps what
// it holds. Index 0 is the oldest value. One thread at a time.

#include <cstddef>
#include <memory>

namespace Corvane {

template <class T, bool Overwrite = true>
class circular_buffer {
public:
    explicit circular_buffer(std::size_t capacity)
        : _values(capacity ? new T[capacity]() : nullptr), _capacity(capacity) {}
    circular_buffer(const circular_buffer&) = delete;
    circular_buffer& operator=(const circular_buffer&) = delete;

    std::size_t capacity() const { return _capacity; }
    std::size_t size() const { return _size; }
    bool empty() const { return _size == 0; }
    bool full() const { return _size == _capacity; }

    // Appends the value; false when it was not stored (a full ring that does
    // not overwrite, or a ring of capacity 0).
    bool push_back(const T& value) {
        if (_capacity == 0) return false;
        if (_size == _capacity) {
            if (!Overwrite) return false;
            _values[_first] = value;
            _first = next(_first);
            return true;
        }
        _values[wrap(_first + _size)] = value;
        ++_size;
        return true;
    }

    // Removes the oldest value; nothing when empty.
    void pop_front() {
        if (_size == 0) return;
        _first = next(_first);
        --_size;
    }

    // The value `i` places after the oldest one; `i` must be below size().
    const T& operator[](std::size_t i) const { return _values[wrap(_first + i)]; }
    T& operator[](std::size_t i) { return _values[wrap(_first + i)]; }
    const T& front() const { return (*this)[0]; }
    const T& back() const { return (*this)[_size - 1]; }

    void clear() {
        _first = 0;
        _size = 0;
    }

private:
    std::size_t next(std::size_t i) const { return i + 1 == _capacity ? 0 : i + 1; }
    std::size_t wrap(std::size_t i) const { return i >= _capacity ? i - _capacity : i; }

    std::unique_ptr<T[]> _values;
    std::size_t _capacity;
    std::size_t _first = 0;
    std::size_t _size = 0;
};

}  // namespace Corvane
