// What the benchmark programs that reach the library's files share: a private drive C and a
// fresh memory tracker.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "memory/KXMemoryManager.h"

namespace kxbench {

// A fresh temporary folder, made on first use and removed with its content when the program
// ends; drive C points at it, so that no benchmark touches the user's drive root.
inline const std::string& DriveRoot() {
    struct Folder {
        Folder() {
            path = (std::filesystem::temp_directory_path() / "kxbase-bench-XXXXXX").string();
            if (mkdtemp(path.data()) == nullptr) {
                std::perror("mkdtemp");
                std::exit(1);
            }
            setenv("KXBASE_DRIVE_C", path.c_str(), 1);
        }
        ~Folder() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
        std::string path;
    };
    static const Folder folder;
    return folder.path;
}

// A new tracker, with record-memory mode on exactly when recordMode is set.
inline CKXMemoryManager* StartTracker(bool recordMode) {
    const std::filesystem::path marker =
        std::filesystem::path(DriveRoot()) / "Temp" / "PrintMem.log";
    std::filesystem::create_directories(marker.parent_path());
    if (recordMode) {
        std::ofstream(marker.string()).flush();
    } else {
        std::error_code ignored;
        std::filesystem::remove(marker, ignored);
    }
    CKXMemoryManager::Release();
    return CKXMemoryManager::Instance();
}

}  // namespace kxbench
