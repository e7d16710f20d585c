/// \file
/// CKXMemoryManagerException: an exception type for the application's own use around the memory
/// tracker. The library itself never throws it.
#pragma once

#include "../platform/KxException.h"
#include "../platform/KxExport.h"

class KXBASE_API CKXMemoryManagerException : public CException {
public:
    ~CKXMemoryManagerException() override;
};
