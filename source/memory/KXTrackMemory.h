/// \file
/// One-line registration of host allocations with the memory tracker, at the caller's own source
/// position (__FILE__ and __LINE__ of the line that uses the macro).
///
///   CWidget* widget = KX_TRACK_NEW(new CWidget(parent));   // registers, yields the pointer
///   wchar_t* text = KX_TRACK_NEW(new wchar_t[length + 1]);
///   KX_TRACK_DELETE(widget);                               // unregisters, then delete
///   KX_TRACK_DELETE_ARRAY(text);                           // unregisters, then delete[]
///
///   void* raw = KX_TRACK_NEW(std::malloc(size));           // any other allocator:
///   KX_UNTRACK(raw);                                       // unregister first,
///   std::free(raw);                                        // then free
///
/// A polymorphic object is registered and released under the address of its complete object, so
/// a block may be deleted through any of its base classes; untrack it while it is still alive.
/// Each macro evaluates its argument once. Outside record-memory mode they cost one call and one
/// flag test. A block is unregistered before it is freed, so that another thread which receives
/// the same address from the allocator cannot lose its fresh registration.
#pragma once

#include <type_traits>

#include "KXMemoryManager.h"

namespace KxTrackMemory {

/// True for a complete polymorphic type; false for any other, an incomplete (opaque) one too.
template <typename T, typename = void>
struct IsKnownPolymorphic : std::false_type {};
template <typename T>
struct IsKnownPolymorphic<T, std::void_t<decltype(sizeof(T))>> : std::is_polymorphic<T> {};

/// The address of the block that holds *p: for a polymorphic type the complete object, so that a
/// block registered through one base pointer is found again through another.
template <typename T>
const void* BlockOf(const T* p) {
    if constexpr (IsKnownPolymorphic<T>::value) {
        return dynamic_cast<const void*>(p);
    } else {
        return p;
    }
}

/// Registers p as allocated at (file, line); returns p with its own type.
template <typename T>
T* Track(T* p, const char* file, int line) {
    CKXMemoryManager::Instance()->AddMemoryInfo(const_cast<void*>(BlockOf(p)), file, line);
    return p;
}

/// Unregisters p as released at (file, line); p itself is left alone.
template <typename T>
void Untrack(const T* p, const char* file, int line) {
    CKXMemoryManager::Instance()->RemoveMemoryInfo(BlockOf(p), file, line);
}

/// Unregisters p, then deletes it.
template <typename T>
void Delete(T* p, const char* file, int line) {
    Untrack(p, file, line);
    delete p;
}

/// Unregisters p, then deletes it as an array.
template <typename T>
void DeleteArray(T* p, const char* file, int line) {
    Untrack(p, file, line);
    delete[] p;
}

}  // namespace KxTrackMemory

/// Variadic, so that an argument may hold commas outside parentheses
/// (new std::pair<int, int>{1, 2}).
#define KX_TRACK_NEW(...) ::KxTrackMemory::Track((__VA_ARGS__), __FILE__, __LINE__)
#define KX_UNTRACK(...) ::KxTrackMemory::Untrack((__VA_ARGS__), __FILE__, __LINE__)
#define KX_TRACK_DELETE(...) ::KxTrackMemory::Delete((__VA_ARGS__), __FILE__, __LINE__)
#define KX_TRACK_DELETE_ARRAY(...) ::KxTrackMemory::DeleteArray((__VA_ARGS__), __FILE__, __LINE__)
