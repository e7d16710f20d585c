// The snippets' own drive C: a fresh folder under the temporary folder, so that what the library
// writes (its memory log, the timing report, the files of the snippets) never touches the real
// drive root. A host sets its own root the same way, or with the variable KXBASE_DRIVE_C.
#pragma once

#include <kxbase/kxbase.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

inline std::string UsePrivateDriveC() {
    std::string folder =
        (std::filesystem::temp_directory_path() / "kxbase-snippet-XXXXXX").string();
    if (mkdtemp(&folder[0]) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    KxPlatform::SetDriveRoot(L'C', std::filesystem::path(folder).wstring().c_str());
    return folder;
}
