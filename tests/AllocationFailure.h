#pragma once
// Out of memory on demand, for the paths that must survive it: the test program replaces the
// global operator new, and while a FailingAllocation lives, the k-th allocation that the
// calling thread makes through it throws std::bad_alloc (once). Other threads are not touched.
class FailingAllocation {
public:
    explicit FailingAllocation(int k);
    ~FailingAllocation();
    FailingAllocation(const FailingAllocation&) = delete;
    FailingAllocation& operator=(const FailingAllocation&) = delete;

    // Whether the k-th allocation came, and failed.
    bool Happened() const;
};
