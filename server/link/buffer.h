// Owning arrays from calloc, so a failed allocation is an ordinary null result that the
// caller reports, and the memory is released with the owner.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};

template <class T>
using CBuffer = std::unique_ptr<T[], FreeDeleter>;

// Zero-filled array of n elements; null when the memory is not there.
template <class T>
CBuffer<T> alloc_zeroed(size_t n) {
    return CBuffer<T>(static_cast<T*>(std::calloc(n == 0 ? 1 : n, sizeof(T))));
}
