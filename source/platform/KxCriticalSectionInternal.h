// The calls on the framework's critical section (KxCriticalSection.h).
#pragma once

#include "KxCriticalSection.h"

using kxbase::CRITICAL_SECTION;

// Initialize and Delete bracket the lock's use; Enter and Leave take and give it back.
void InitializeCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);
