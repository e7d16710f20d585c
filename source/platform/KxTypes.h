/// \file
/// The few Windows scalar types that appear in the library's exported API. They live in the
/// library's namespace, so that a host including other headers that define the same names (the X
/// Window System's BOOL, for one) meets no second definition; ported code that wants them under
/// their own names includes <kxbase/KxWindowsCompat.h>.
#pragma once

#include <cstdint>

namespace kxbase {

typedef std::uint32_t DWORD;  ///< 32-bit unsigned
typedef int BOOL;             ///< non-zero for true
typedef void* HINSTANCE;      ///< a module handle: the module's load address
typedef void* POSITION;       ///< an iteration position of a container

}  // namespace kxbase
