#include "KxCriticalSectionInternal.h"

// The mutex is made and destroyed with the CRITICAL_SECTION object itself; Initialize and
// Delete have nothing left to do. A null section is ignored.
void InitializeCriticalSection(CRITICAL_SECTION*) {}

void EnterCriticalSection(CRITICAL_SECTION* section) {
    if (section != nullptr) {
        section->mutex.lock();
    }
}

void LeaveCriticalSection(CRITICAL_SECTION* section) {
    if (section != nullptr) {
        section->mutex.unlock();
    }
}

void DeleteCriticalSection(CRITICAL_SECTION*) {}
