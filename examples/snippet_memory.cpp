// Memory tracker: register heap blocks with their source position, find what was never freed.
#include <fstream>

#include "snippet_drive.h"

struct Widget {
    int id;
};

int main() {
    const std::string drive = UsePrivateDriveC();
    // Record-memory mode is on when this marker file exists as the tracker starts.
    std::filesystem::create_directories(drive + "/Temp");
    std::ofstream(drive + "/Temp/PrintMem.log").put('\n');

    Widget* kept = KX_TRACK_NEW(new Widget{1});  // registered at this file and line
    Widget* freed = KX_TRACK_NEW(new Widget{2});
    KX_TRACK_DELETE(freed);  // unregistered, then deleted

    CKXMemoryManager* tracker = CKXMemoryManager::Instance();
    tracker->AddSpecMemory(kept);  // watch this block
    std::printf("watched block alive: %d\n", tracker->CheckSpecMemoryLine(kept, 0));
    tracker->ShowMemoryLeak();  // also written when the library unloads
    std::printf("leak report: %s/Temp/KXtestMemory.log (try: kxleaks on it)\n", drive.c_str());
    return 0;  // kept is reported as a leak
}
