// Timing statistics: time a few functions, write the report and show it.
//
// Timers record only in record-memory mode, which is on when the marker file
// "C:\Temp\PrintMem.log" exists as the memory tracker starts. This example keeps everything in a
// drive C of its own, a fresh temporary folder, so it never touches your real one; it prints
// where that folder is and leaves it there so that you can look at the files.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "common/KXBaseCommonFun.h"
#include "memory/KXMemoryManager.h"
#include "platform/KxPlatform.h"
#include "timing/OutPutMessage.h"
#include "timing/Record.h"
#include "timing/Timing.h"
#include "timing/TimingSet.h"

namespace {

void Pause(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// "Showing" the report prints the file instead of opening a viewer.
void PrintFile(const wchar_t* path) {
    char* narrowPath = KXBaseCommonFun::KX_W2A(KxPlatform::MapPath(path));
    std::ifstream in(narrowPath, std::ios::binary);
    std::printf("---- %s ----\n%s\n", narrowPath,
                std::string(std::istreambuf_iterator<char>(in), {}).c_str());
    delete[] narrowPath;
}

const CString g_strParser = L"Parser";

void ParseHeader() {
    KX_TIME_FUNCTION_IN(g_strParser);
    Pause(5);
}

void ParseBody() {
    KX_TIME_FUNCTION_IN(g_strParser);
    Pause(15);
}

void ParseDocument() {
    // The total timer of the table: its time stands for the whole table.
    static const CString strName = L"ParseDocument";
    CTiming timer(strName, true, g_strParser, true);
    ParseHeader();
    ParseBody();
}

void LoadSettings() {
    KX_TIME_FUNCTION();  // the table "全局统计"
    Pause(10);
}

void Render(int frame) {
    // Only the longest frame counts.
    static const CString strName = L"Render";
    CTiming timer(strName, false);
    Pause(frame % 2 == 0 ? 3 : 8);
}

}  // namespace

int main() {
    std::string root = (std::filesystem::temp_directory_path() / "kxbase-timing-XXXXXX").string();
    if (mkdtemp(root.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    std::filesystem::create_directories(root + "/Temp");
    std::ofstream(root + "/Temp/PrintMem.log").flush();
    setenv("KXBASE_DRIVE_C", root.c_str(), 1);
    std::printf("drive C of this example: %s\n", root.c_str());

    // Record-memory mode is fixed when the tracker starts: make sure it starts now.
    CKXMemoryManager::Release();
    CKXMemoryManager::Instance();
    KxPlatform::SetShellOpen(&PrintFile);

    LoadSettings();
    for (int run = 0; run < 3; ++run) {
        ParseDocument();
    }
    for (int frame = 0; frame < 4; ++frame) {
        Render(frame);
    }

    COutPutMessage report;
    int written = report.PrintRecord();
    std::printf("report %s\n", written ? "written" : "incomplete");

    CRecord::ClearAll();
    CTimingSet::Release();  // unregister the settings object before the leak report at exit
    return written ? 0 : 1;
}
