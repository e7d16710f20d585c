/// \file
/// Construction order of the library's static objects at load (destruction runs in reverse):
/// the framework's raw entry hook first, then the timing statics, then the module entry object
/// whose constructor runs DllMain(attach) and whose destructor runs DllMain(detach). So at unload
/// the leak report is written while the timing statics are still alive.
#pragma once

#define KX_INIT_PRIORITY_RAW_HOOK 101
#define KX_INIT_PRIORITY_TIMING 102
#define KX_INIT_PRIORITY_MODULE 103

#define KX_INIT_ORDER(priority) __attribute__((init_priority(priority)))
