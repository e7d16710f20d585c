#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "KxNanoClockInternal.h"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#define KX_HAVE_TSC 1
#endif

namespace {

long long MonotonicNanoseconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

#ifdef KX_HAVE_TSC

// The time-stamp counter costs a third of a clock_gettime call here and timers read it twice per
// run. It is used only where the kernel's own clock runs on it (so it is invariant and the same
// on every processor); its rate is measured once against CLOCK_MONOTONIC over a few
// milliseconds, which gives a few parts in a million.
struct TscScale {
    unsigned long long startCounter;
    long long startNanoseconds;
    unsigned long long multiplier;  // nanoseconds per count, as a 32.32 fixed-point number
};

bool KernelClockIsTsc() {
    std::FILE* file =
        std::fopen("/sys/devices/system/clocksource/clocksource0/current_clocksource", "r");
    if (file == nullptr) {
        return false;
    }
    char name[32] = {};
    bool tsc = std::fgets(name, sizeof(name), file) != nullptr &&
               std::strncmp(name, "tsc", 3) == 0 && (name[3] == '\n' || name[3] == 0);
    std::fclose(file);
    return tsc;
}

// Counter and nanoseconds read as close together as the two reads allow.
void ReadPair(unsigned long long& counter, long long& nanoseconds) {
    unsigned long long before = __rdtsc();
    nanoseconds = MonotonicNanoseconds();
    counter = before + (__rdtsc() - before) / 2;
}

// 0 multiplier: the counter is not to be used.
TscScale MeasureScale() {
    TscScale scale{0, 0, 0};
    if (!KernelClockIsTsc()) {
        return scale;
    }
    ReadPair(scale.startCounter, scale.startNanoseconds);
    unsigned long long counter = 0;
    long long nanoseconds = 0;
    do {
        ReadPair(counter, nanoseconds);
    } while (nanoseconds - scale.startNanoseconds < 5000000);
    unsigned long long counts = counter - scale.startCounter;
    if (counts == 0) {
        return scale;
    }
    unsigned __int128 elapsed =
        static_cast<unsigned long long>(nanoseconds - scale.startNanoseconds);
    scale.multiplier = static_cast<unsigned long long>((elapsed << 32) / counts);
    return scale;
}

const TscScale& Scale() {
    static const TscScale scale = MeasureScale();
    return scale;
}

#endif

}  // namespace

long long KxDefaultNanoseconds() {
#ifdef KX_HAVE_TSC
    const TscScale& scale = Scale();
    if (scale.multiplier != 0) {
        unsigned __int128 counts = __rdtsc() - scale.startCounter;
        return scale.startNanoseconds + static_cast<long long>((counts * scale.multiplier) >> 32);
    }
#endif
    return MonotonicNanoseconds();
}
