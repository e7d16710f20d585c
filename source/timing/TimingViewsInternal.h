// Writing the views of TimingViews.h to a file.
#pragma once

// Replaces the file path with the JSON (html false) or the HTML page of the current tables.
// Returns 1 when written, 0 when the file cannot be made or written or no memory is left.
int KxWriteTimingView(const wchar_t* path, bool html);
