// Child program of the load/unload test: loads the library given as its first argument with
// dlopen, optionally registers a block that is never released ("leak"), sets the drive root
// through the library's hook instead of the environment ("rooted") or makes the timing settings
// singleton ("timing"), and unloads it with dlclose. It writes markers to standard error around
// each step; the library's debug output goes there too (KXBASE_DEBUG_OUTPUT=stderr), so the parent
// sees the order of events.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Registers one block through the exported C++ API, looked up by its mangled names.
bool RegisterBlock(void* library) {
    typedef void* (*InstanceFn)();
    typedef void* (*AddMemoryInfoFn)(void* tracker, void* p, const char* file, int line);
    auto instance =
        reinterpret_cast<InstanceFn>(dlsym(library, "_ZN16CKXMemoryManager8InstanceEv"));
    auto add = reinterpret_cast<AddMemoryInfoFn>(
        dlsym(library, "_ZN16CKXMemoryManager13AddMemoryInfoEPvPKci"));
    if (!instance || !add) {
        return false;
    }
    add(instance(), reinterpret_cast<void*>(0x1230), "helper.cpp", 42);
    return true;
}

// Makes the timing settings singleton, which registers itself with the tracker from the
// library's own source and is never released here.
bool MakeTimingSettings(void* library) {
    typedef void* (*InstanceFn)();
    auto instance = reinterpret_cast<InstanceFn>(dlsym(library, "_ZN10CTimingSet8InstanceEv"));
    return instance && instance();
}

// Points drive C at the folder named by KXBASE_DRIVE_C through KxPlatform::SetDriveRoot, and
// removes the variable, so that the library knows the folder only from the hook.
bool SetDriveRootFromEnvironment(void* library) {
    // The hook returns the previous root as a CString, returned through a hidden pointer; that
    // previous root is empty, which owns no memory, so a stand-in type with an empty destructor
    // receives it.
    struct PreviousRoot {
        void* text;
        ~PreviousRoot() {}
    };
    typedef PreviousRoot (*SetDriveRootFn)(wchar_t drive, const wchar_t* dir);
    auto setDriveRoot =
        reinterpret_cast<SetDriveRootFn>(dlsym(library, "_ZN10KxPlatform12SetDriveRootEwPKw"));
    const char* root = getenv("KXBASE_DRIVE_C");
    if (!setDriveRoot || !root) {
        return false;
    }
    std::wstring wideRoot(root, root + strlen(root));  // the test's folders are ASCII
    setDriveRoot(L'C', wideRoot.c_str());
    unsetenv("KXBASE_DRIVE_C");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s LIBRARY plain|leak|rooted|timing\n", argv[0]);
        return 64;
    }
    const char* root = getenv("KXBASE_DRIVE_C");
    std::string memoryLog = std::string(root ? root : ".") + "/Temp/KXtestMemory.log";

    fprintf(stderr, "[loading]\n");
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "[dlopen failed: %s]\n", dlerror());
        return 2;
    }
    fprintf(stderr, "[loaded; memory log: %s]\n", ReadFile(memoryLog).c_str());
    std::string mode = argv[2];
    if ((mode == "leak" && !RegisterBlock(library)) ||
        (mode == "rooted" && !SetDriveRootFromEnvironment(library)) ||
        (mode == "timing" && !MakeTimingSettings(library))) {
        fprintf(stderr, "[dlsym failed: %s]\n", dlerror());
        return 3;
    }
    fprintf(stderr, "[closing]\n");
    if (dlclose(library) != 0) {
        fprintf(stderr, "[dlclose failed: %s]\n", dlerror());
        return 4;
    }
    fprintf(stderr, "[closed]\n");
    void* again = dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD);
    fprintf(stderr, again ? "[still loaded]\n" : "[unloaded]\n");
    if (again) {
        dlclose(again);
    }
    return 0;
}
