// What the container wrappers need beyond the standard containers: the bounds
// checks of the vector operations (in 64 bits, so no index + count can wrap), the
// key order the host sees, and the map iterator handed to the host.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bindings/csharp/BindingRuntime.h"

namespace brackenfold {
namespace binding {

// ---- Vector bounds ---------------------------------------------------------------

// 0 <= index < size, else out_of_range "index".
inline void checkElementIndex(int32_t index, std::size_t size)
{
    if (index < 0 || static_cast<std::size_t>(index) >= size) throw std::out_of_range("index");
}

// 0 <= index <= size, else out_of_range "index".
inline void checkInsertPosition(int32_t index, std::size_t size)
{
    if (index < 0 || static_cast<std::size_t>(index) > size) throw std::out_of_range("index");
}

// index, then count, then index + count <= size ("invalid range").
inline void checkRange(int32_t index, int32_t count, std::size_t size)
{
    if (index < 0) throw std::out_of_range("index");
    if (count < 0) throw std::out_of_range("count");
    if (static_cast<uint64_t>(index) + static_cast<uint64_t>(count) > size) throw std::invalid_argument("invalid range");
}

// Overwriting sourceSize elements from index on stays inside the vector.
inline void checkOverwrite(int32_t index, std::size_t sourceSize, std::size_t size)
{
    if (index < 0 || sourceSize > size || static_cast<std::size_t>(index) > size - sourceSize)
        throw std::out_of_range("index");
}

// A count of new elements (or capacity): not negative, else out_of_range with what.
inline void checkCount(int32_t count, const char* what)
{
    if (count < 0) throw std::out_of_range(what);
}

// ---- Map key order ---------------------------------------------------------------

// The order in which the host sees a map's keys: the map's own order, except for
// wide keys, which the host compares by UTF-16 code unit (on this platform
// std::wstring compares by code point, which differs for characters above U+FFFF).
template <class Map>
struct HostKeyOrder {
    using Key = typename Map::key_type;
    static typename Map::const_iterator first(const Map& map) { return map.begin(); }
    static typename Map::const_iterator after(const Map& map, const Key& key) { return map.upper_bound(key); }
    static std::vector<Key> keys(const Map& map)
    {
        std::vector<Key> keys;
        keys.reserve(map.size());
        for (const auto& entry : map) keys.push_back(entry.first);
        return keys;
    }
};

template <class T, class A>
struct HostKeyOrder<std::map<std::wstring, T, std::less<std::wstring>, A>> {
    using Map = std::map<std::wstring, T, std::less<std::wstring>, A>;
    static typename Map::const_iterator first(const Map& map)
    {
        auto best = map.begin();
        for (auto it = map.begin(); it != map.end(); ++it)
            if (utf16Less(it->first, best->first)) best = it;
        return best;
    }
    // The smallest key above key in UTF-16 order; key itself need not be present.
    static typename Map::const_iterator after(const Map& map, const std::wstring& key)
    {
        auto best = map.end();
        for (auto it = map.begin(); it != map.end(); ++it) {
            if (!utf16Less(key, it->first)) continue;
            if (best == map.end() || utf16Less(it->first, best->first)) best = it;
        }
        return best;
    }
    static std::vector<std::wstring> keys(const Map& map)
    {
        std::vector<std::wstring> keys;
        keys.reserve(map.size());
        for (const auto& entry : map) keys.push_back(entry.first);
        std::sort(keys.begin(), keys.end(), utf16Less);
        return keys;
    }
};

// ---- Map iterator ----------------------------------------------------------------

// The host's iterator over a map's keys. It holds a copy of the key it returns
// next and finds the following one by lookup when it moves, so it never refers
// into the map: inserting keys (they are visited when they come after its
// position), erasing entries or clearing the map cannot leave it dangling.
template <class Map>
class MapCursor {
public:
    using Key = typename Map::key_type;

    explicit MapCursor(const Map& map)
    {
        auto it = HostKeyOrder<Map>::first(map);
        m_atEnd = it == map.end();
        if (!m_atEnd) m_next = it->first;
    }

    // The key at the position; the position moves to the next larger key of the
    // map as it is now. At the end: out_of_range "iterator". The reference stays
    // valid until the next call.
    const Key& next(const Map& map)
    {
        if (m_atEnd) throw std::out_of_range("iterator");
        m_returned = m_next;
        auto it = HostKeyOrder<Map>::after(map, m_returned);
        m_atEnd = it == map.end();
        if (!m_atEnd) m_next = it->first;
        return m_returned;
    }

private:
    bool m_atEnd = true;
    Key m_next{};
    Key m_returned{};
};

}  // namespace binding
}  // namespace brackenfold
