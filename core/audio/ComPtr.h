// An owning pointer of a COM interface: Release when it goes or is replaced.
#pragma once

#include <utility>

namespace brackenfold {

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() { reset(); }
    ComPtr(const ComPtr& other) : m_p(other.m_p)
    {
        if (m_p) m_p->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept
    {
        std::swap(m_p, other.m_p);
        return *this;
    }

    // Releases what it holds.
    void reset()
    {
        if (T* p = std::exchange(m_p, nullptr)) p->Release();
    }
    // Releases what it holds and gives the slot for a call that hands out a reference.
    T** put()
    {
        reset();
        return &m_p;
    }
    void** putVoid() { return reinterpret_cast<void**>(put()); }

    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T* m_p = nullptr;
};

}  // namespace brackenfold
