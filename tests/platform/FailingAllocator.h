// A test program's global operator new that can be told to fail one allocation of
// the calling thread, so that a test can walk every allocation a call makes and see
// the call answer its failure result instead of letting std::bad_alloc out.
#pragma once

namespace test_support {

// From now on, the nth operator new on this thread fails (1: the next one), once;
// 0 stops failing and counting. Other threads' allocations are never failed.
void FailNthAllocation(int nth);
// operator new calls on this thread since the last FailNthAllocation(n > 0).
int AllocationsSeen();
// True once the armed allocation has been failed.
bool AllocationFailed();

} // namespace test_support
