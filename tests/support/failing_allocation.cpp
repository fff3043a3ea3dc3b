// Every form of the global allocation functions goes to malloc and free, so that the
// sanitizers see matching pairs; the aligned forms are left as they are.
#include "tests/support/failing_allocation.h"

#include <cstdlib>
#include <new>

namespace {

thread_local size_t limit = 0;  // 0: no limit

void* allocate(size_t bytes) {
    if (limit != 0 && bytes > limit) return nullptr;
    return std::malloc(bytes == 0 ? 1 : bytes);
}

void* allocate_or_throw(size_t bytes) {
    void* p = allocate(bytes);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

namespace ferrant::test {

AllocationLimit::AllocationLimit(size_t bytes) {
    limit = bytes;
}

AllocationLimit::~AllocationLimit() {
    limit = 0;
}

}  // namespace ferrant::test

void* operator new(size_t bytes) {
    return allocate_or_throw(bytes);
}
void* operator new[](size_t bytes) {
    return allocate_or_throw(bytes);
}
void* operator new(size_t bytes, const std::nothrow_t&) noexcept {
    return allocate(bytes);
}
void* operator new[](size_t bytes, const std::nothrow_t&) noexcept {
    return allocate(bytes);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
