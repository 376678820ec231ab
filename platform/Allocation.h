// Objects made at the layer's boundary without letting std::bad_alloc out: the calls
// that make them answer their out-of-memory result instead.
#pragma once

#include <memory>
#include <new>

namespace platform {

// Shares `made` (from new (std::nothrow)). Null when `made` is null or its shared count
// cannot be had; `made` is then deleted, so the caller only checks the result.
template <typename T> std::shared_ptr<T> ShareOrNull(T* made) noexcept
{
    if (!made)
        return nullptr;
    try {
        return std::shared_ptr<T>(made);
    } catch (const std::bad_alloc&) {
        return nullptr; // the shared_ptr constructor has deleted `made`
    }
}

} // namespace platform
