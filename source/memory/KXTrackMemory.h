// One-line registration of host allocations with the memory tracker, at the caller's own source
// position (__FILE__ and __LINE__ of the line that uses the macro).
//
//   CWidget* widget = KX_TRACK_NEW(new CWidget(parent));   // registers, yields the pointer
//   wchar_t* text = KX_TRACK_NEW(new wchar_t[length + 1]);
//   KX_TRACK_DELETE(widget);                               // unregisters, then delete
//   KX_TRACK_DELETE_ARRAY(text);                           // unregisters, then delete[]
//
//   void* raw = KX_TRACK_NEW(std::malloc(size));           // any other allocator:
//   KX_UNTRACK(raw);                                       // unregister first,
//   std::free(raw);                                        // then free
//
// Each macro evaluates its argument once. Outside record-memory mode they cost one call and one
// flag test. A block is unregistered before it is freed, so that another thread which receives
// the same address from the allocator cannot lose its fresh registration.
#pragma once

#include "KXMemoryManager.h"

namespace KxTrackMemory {

// Registers p as allocated at (file, line); returns p with its own type.
template <typename T>
T* Track(T* p, const char* file, int line) {
    CKXMemoryManager::Instance()->AddMemoryInfo(const_cast<void*>(static_cast<const void*>(p)),
                                                file, line);
    return p;
}

// Unregisters p as released at (file, line); p itself is left alone.
template <typename T>
void Untrack(const T* p, const char* file, int line) {
    CKXMemoryManager::Instance()->RemoveMemoryInfo(static_cast<const void*>(p), file, line);
}

// Unregisters p, then deletes it.
template <typename T>
void Delete(T* p, const char* file, int line) {
    Untrack(p, file, line);
    delete p;
}

// Unregisters p, then deletes it as an array.
template <typename T>
void DeleteArray(T* p, const char* file, int line) {
    Untrack(p, file, line);
    delete[] p;
}

}  // namespace KxTrackMemory

#define KX_TRACK_NEW(expr) ::KxTrackMemory::Track((expr), __FILE__, __LINE__)
#define KX_UNTRACK(p) ::KxTrackMemory::Untrack((p), __FILE__, __LINE__)
#define KX_TRACK_DELETE(p) ::KxTrackMemory::Delete((p), __FILE__, __LINE__)
#define KX_TRACK_DELETE_ARRAY(p) ::KxTrackMemory::DeleteArray((p), __FILE__, __LINE__)
