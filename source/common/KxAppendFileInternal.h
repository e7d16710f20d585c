// Appending text to the library's log and report files.
#pragma once

#include "../platform/KxString.h"

// Appends text, in the narrow code page, at the end of the file at path (created when missing).
// Returns 1, or 0 when the file cannot be opened or the write fails (a full disk): the text is
// then lost. Only std::bad_alloc, from converting the text, gets out.
int KxAppendToFile(const wchar_t* path, const CString& text);
// The same for the text before + text + after, put together on the stack when it is short.
int KxAppendToFile(const wchar_t* path, const wchar_t* before, const CString& text,
                   const wchar_t* after);
