// The replaced operator new of the test program; malloc and free underneath, so the
// library's own aligned and sized forms stay consistent with it.
#include "tests/server/allocation_failure.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Routes the replaced scalar, array and nothrow forms of new through one function that can refuse
// a single request. The threshold and the failure flag are program-wide atomics, so an allocation
// on any thread may be the one that fails, and only one FailingAllocation can usefully live at a
// time.
constexpr size_t kNever = ~size_t{0};
std::atomic<size_t> failAtLeast{kNever};
std::atomic<bool> hasFailed{false};

void* allocate(size_t size) {
    size_t limit = failAtLeast.load(std::memory_order_relaxed);
    // The exchange disarms the threshold in the same step, so of several threads only one fails;
    // the losers go on to malloc.
    if (size >= limit && failAtLeast.compare_exchange_strong(limit, kNever)) {
        hasFailed = true;
        return nullptr;
    }
    // malloc(0) may return null, which operator new would report as exhausted memory.
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

void* operator new(size_t size) {
    void* p = allocate(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void* operator new[](size_t size) {
    return operator new(size);
}

void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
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

namespace ferrant::test {

FailingAllocation::FailingAllocation(size_t atLeast) {
    hasFailed = false;
    failAtLeast = atLeast == 0 ? kNever : atLeast;
}

FailingAllocation::~FailingAllocation() {
    failAtLeast = kNever;
}

bool FailingAllocation::failed() const {
    return hasFailed.load();
}

}  // namespace ferrant::test
