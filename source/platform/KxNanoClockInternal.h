// The clock that timers read: nanoseconds and the millisecond tick from one reading.
#pragma once

#include "../KxWindowsCompat.h"

// Monotonic nanoseconds: the hook of KxPlatform::SetNanoClock, else the default clock.
long long KxNanoseconds();
// The default nanosecond clock (the time-stamp counter where the kernel trusts it).
long long KxDefaultNanoseconds();
// One reading for a timer: the nanosecond clock, and the tick count hook's value when one is
// installed, else those nanoseconds / 10^6 truncated to 32 bits.
void KxTimerClock(DWORD& dwTick, long long& nNanoseconds);
