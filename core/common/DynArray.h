// A heap block of elements and its length, fixed when made.
#pragma once

#include <cstddef>
#include <memory>

namespace brackenfold {

template <class T>
class DynArray {
public:
    explicit DynArray(size_t size) : m_data(size ? new T[size] : nullptr), m_size(size) {}
    DynArray(const DynArray&) = delete;
    DynArray& operator=(const DynArray&) = delete;

    T* data() { return m_data.get(); }
    const T* data() const { return m_data.get(); }
    size_t size() const { return m_size; }

private:
    std::unique_ptr<T[]> m_data;
    size_t m_size;
};

}  // namespace brackenfold
