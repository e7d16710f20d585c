// kxbase.h leaves the usual Windows type and macro names free: a program may define them its own
// way after including it.
#include <kxbase/kxbase.h>

#if defined(TRUE) || defined(FALSE) || defined(INVALID_HANDLE_VALUE) || defined(MB_OK)
#error "kxbase.h defines a Windows macro"
#endif

struct BOOL {};
struct BYTE {};
struct WORD {};
struct DWORD {};
struct UINT {};
struct HANDLE {};
struct HINSTANCE {};
struct HMODULE {};
struct HWND {};
struct POSITION {};
struct CRITICAL_SECTION {};
struct LPCWSTR {};
struct LPWSTR {};
struct DLL_PROCESS_ATTACH {};
struct CP_ACP {};
