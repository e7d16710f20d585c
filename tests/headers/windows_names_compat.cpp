// The compatibility header gives ported code the Windows names with the meaning of the library's
// API, under the strictest warnings.
#include <kxbase/KxWindowsCompat.h>
#include <kxbase/kxbase.h>

#include <cstdint>
#include <type_traits>

static_assert(std::is_same<DWORD, std::uint32_t>::value, "DWORD is a 32-bit unsigned");
static_assert(std::is_same<BOOL, int>::value && TRUE == 1 && FALSE == 0, "BOOL is an int");
static_assert(std::is_same<HINSTANCE, kxbase::HINSTANCE>::value, "one module handle type");
static_assert(std::is_same<POSITION, kxbase::POSITION>::value, "one iteration position type");
static_assert(DLL_PROCESS_ATTACH == 1 && DLL_PROCESS_DETACH == 0, "the module-entry reasons");
static_assert(std::is_same<decltype(&GetPrivateProfileStringW),
                           DWORD (*)(LPCWSTR, LPCWSTR, LPCWSTR, LPWSTR, DWORD, LPCWSTR)>::value,
              "the profile-file calls keep their signatures");
static_assert(std::is_same<decltype(&DllMain), BOOL (*)(HINSTANCE, DWORD, void*)>::value,
              "the module entry keeps its signature");
