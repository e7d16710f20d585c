// Timing statistics: time functions with scoped timers and write the text report.
#include <fstream>
#include <thread>

#include "snippet_drive.h"

void Load() {
    KX_TIME_FUNCTION();  // times this call under the name "Load" in the global table
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void Draw() {
    CTiming timer(L"Draw", true, L"Rendering");  // by hand: name, add up runs, table
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void PrintPath(const wchar_t* path) {  // stands in for opening the report in a viewer
    std::printf("report: %ls\n", path);
}

int main() {
    const std::string drive = UsePrivateDriveC();
    // Timers record only in record-memory mode (the marker file of the memory tracker).
    std::filesystem::create_directories(drive + "/Temp");
    std::ofstream(drive + "/Temp/PrintMem.log").put('\n');
    KxPlatform::SetShellOpen(PrintPath);

    Load();
    for (int i = 0; i < 3; ++i) {
        Draw();
    }
    COutPutMessage().PrintRecord();  // writes C:\Temp\timing.log and asks to show it
    CRecord::ClearAll();             // start the statistics over
    CTimingSet::Release();
    return 0;
}
