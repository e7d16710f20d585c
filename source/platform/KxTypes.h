// The few Windows scalar types that appear in the library's exported API.
#pragma once

#include <cstdint>

typedef std::uint32_t DWORD;
