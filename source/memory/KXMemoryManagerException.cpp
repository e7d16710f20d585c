/*
 * Defines the destructor out of line, so the library holds the exception's vtable and type
 * information.
 */
#include "memory/KXMemoryManagerException.h"

CKXMemoryManagerException::~CKXMemoryManagerException() = default;
