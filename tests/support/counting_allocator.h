#pragma once

namespace midilib::testing {

// Global allocations made so far by this test program (operator new is
// replaced in counting_allocator.cpp).
long AllocationCount();

}  // namespace midilib::testing
