// The framework's critical section: a recursive lock that its owning thread may enter again.
#pragma once

#include <mutex>

#include "KxExport.h"

struct CRITICAL_SECTION {
    std::recursive_mutex mutex;
};

// Initialize and Delete bracket the lock's use; Enter and Leave take and give it back.
KXBASE_API void InitializeCriticalSection(CRITICAL_SECTION* section);
KXBASE_API void EnterCriticalSection(CRITICAL_SECTION* section);
KXBASE_API void LeaveCriticalSection(CRITICAL_SECTION* section);
KXBASE_API void DeleteCriticalSection(CRITICAL_SECTION* section);
