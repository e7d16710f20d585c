/// \file
/// Settings and hooks through which a host (or a test) directs what the library shows and where
/// its files lie. Each setter returns the previous value; nullptr restores the default.
/// All of them may be called from any thread.
#pragma once

#include <string>

#include "KxExport.h"
#include "KxString.h"

namespace KxPlatform {

/// Drive mapping: a path "X:\dir\file" (or "X:/dir/file", X any letter, either case) names
/// `<root of X>/dir/file`; any other path is used as it is. The root of a drive is, in this order,
/// what SetDriveRoot set, the environment variable `KXBASE_DRIVE_<X>` (read at each mapping), and
/// `$XDG_STATE_HOME/kxbase/drive_<x>` ($HOME/.local/state when XDG_STATE_HOME is unset; drive C is
/// .../kxbase/drive_c), which is created with mode 0700 when first needed. A null or empty dir
/// clears the setting. Returns the previous setting ("" if none).
KXBASE_API CString SetDriveRoot(wchar_t drive, const wchar_t* dir);
/// The host path that a library path names, after the drive mapping above.
KXBASE_API CString MapPath(const wchar_t* path);

/// Receives every text of OutputDebugStringW. Default: standard error when a debugger is attached
/// or KXBASE_DEBUG_OUTPUT=stderr, else dropped.
typedef void (*DebugOutputFn)(const wchar_t* text);
KXBASE_API DebugOutputFn SetDebugOutput(DebugOutputFn hook);

/// Presents AfxMessageBox; must return once the user dismissed it. Default: a desktop dialog when
/// a desktop session is present, else the controlling terminal, else standard error.
typedef int (*MessageBoxFn)(const wchar_t* text, unsigned int type);
KXBASE_API MessageBoxFn SetMessageBox(MessageBoxFn hook);

/// Opens a file with the desktop's default application (ShellExecuteW "open"); receives the host
/// path, after the drive mapping. Default: xdg-open, detached, when a desktop session is present;
/// else nothing.
typedef void (*ShellOpenFn)(const wchar_t* path);
KXBASE_API ShellOpenFn SetShellOpen(ShellOpenFn hook);

/// The millisecond tick counter (GetTickCount). Default: the coarse monotonic clock (it moves
/// once per kernel tick, every 1 to 10 ms) truncated to 32 bits.
typedef unsigned int (*TickCountFn)();
KXBASE_API TickCountFn SetTickCount(TickCountFn hook);

/// The calendar time in seconds since the epoch that local dates are made from.
/// Default: the system clock.
typedef long long (*ClockFn)();
KXBASE_API ClockFn SetClock(ClockFn hook);

/// The narrow code page of every file the library writes and of narrow text it converts: an iconv
/// name such as "GBK"; nullptr or "UTF-8" restores UTF-8. Only a code page in which zero-terminated
/// narrow text stays sound is taken: each ASCII character is its own single byte, no shift state
/// (so not UTF-7 or ISO-2022-*), and a zero byte only ever stands for U+0000 (so not UTF-16 or
/// UTF-32). Returns the previous name, or "" when the name is unknown to iconv or the code page is
/// refused (the setting then stays as it was).
KXBASE_API std::string SetNarrowCodePage(const char* name);

}  // namespace KxPlatform

namespace KxPlatform {

/// The monotonic nanosecond clock that timers measure their runs with. Default: the processor's
/// time-stamp counter scaled to nanoseconds where the kernel keeps its clock on it, else
/// CLOCK_MONOTONIC. Without a tick-count hook a timer's milliseconds are this clock / 10^6.
typedef long long (*NanoClockFn)();
KXBASE_API NanoClockFn SetNanoClock(NanoClockFn hook);

}  // namespace KxPlatform
