/// \file
/// The framework's critical section: a recursive lock that its owning thread may enter again.
/// Public for the objects that hold one; the calls that take and give it back are the library's
/// own (KxCriticalSectionInternal.h).
#pragma once

#include <mutex>

namespace kxbase {

struct CRITICAL_SECTION {
    std::recursive_mutex mutex;
};

}  // namespace kxbase
