// Makes one allocation fail as if memory had run out: the program's operator new is
// replaced in the test program, and while a FailingAllocation lives the next allocation
// through it of at least the given size (0: none) throws std::bad_alloc; later ones
// succeed.
#pragma once

#include <cstddef>

namespace ferrant::test {

class FailingAllocation {
  public:
    explicit FailingAllocation(size_t atLeast);
    ~FailingAllocation();
    FailingAllocation(const FailingAllocation&) = delete;
    FailingAllocation& operator=(const FailingAllocation&) = delete;

    // Whether the allocation has failed yet.
    bool failed() const;
};

}  // namespace ferrant::test
