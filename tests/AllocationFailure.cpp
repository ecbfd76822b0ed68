/*
 * Replaces the global allocation operators with malloc and free, and lets a FailingAllocation make
 * one chosen allocation of its thread throw. The object only arms two per-thread variables that
 * Allocate consults, so two objects alive on one thread would share a single countdown.
 */
#include "AllocationFailure.h"

#include <cstdlib>
#include <new>

namespace {

// Allocations still to go on this thread before one fails; 0: none fails.
thread_local int t_countdown = 0;
thread_local bool t_failed = false;

void* Allocate(std::size_t size)
{
    // With k = 2 the first call leaves 1 and goes on, and the second reaches 0 and throws. At 0
    // the first test stops the decrement, so later calls succeed.
    if (t_countdown > 0 && --t_countdown == 0) {
        t_failed = true;
        throw std::bad_alloc();
    }
    // malloc(0) may return null, which would pass for exhausted memory here.
    void* memory = std::malloc(size != 0 ? size : 1);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}

}  // namespace

FailingAllocation::FailingAllocation(int k)
{
    t_failed = false;
    t_countdown = k;
}

FailingAllocation::~FailingAllocation()
{
    t_countdown = 0;
}

bool FailingAllocation::Happened() const
{
    return t_failed;
}

void* operator new(std::size_t size)
{
    return Allocate(size);
}

void* operator new[](std::size_t size)
{
    return Allocate(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    // This form counts towards k too; an exception leaving a noexcept function would end the
    // program.
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}

void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, std::size_t) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, const std::nothrow_t&) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, const std::nothrow_t&) noexcept
{
    std::free(memory);
}
