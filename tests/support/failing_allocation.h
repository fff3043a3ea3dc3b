// Running out of memory on demand: this test program replaces the global allocation
// functions, and while a limit is set on a thread, every allocation of that thread
// larger than the limit throws std::bad_alloc (the nothrow forms return null).
#pragma once

#include <cstddef>

namespace ferrant::test {

class AllocationLimit {
  public:
    explicit AllocationLimit(size_t bytes);
    ~AllocationLimit();
    AllocationLimit(const AllocationLimit&) = delete;
    AllocationLimit& operator=(const AllocationLimit&) = delete;
};

}  // namespace ferrant::test
