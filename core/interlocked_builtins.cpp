// The seam's interlocked operations (core/sys.h) as the compiler's atomic builtins, each a
// full barrier: for the Linux stand-in of the seam and the unit tests' fake, which both
// run on the host. The DLLs call Windows for them (sys_win32.cpp).
#include "sys.h"

int32 SysInterlockedIncrement(volatile int32* value) { return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST); }
int32 SysInterlockedDecrement(volatile int32* value) { return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST); }
int32 SysInterlockedCompareExchange(volatile int32* value, int32 exchange, int32 comparand) {
    __atomic_compare_exchange_n(value, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
int32 SysInterlockedLoad(const volatile int32* value) { return __atomic_load_n(value, __ATOMIC_SEQ_CST); }
int32 SysInterlockedStore(volatile int32* value, int32 stored) {
    return __atomic_exchange_n(value, stored, __ATOMIC_SEQ_CST);
}
