// Timing statistics from several threads, written as JSON for a build to compare runs and as an
// HTML page to look at (sortable by clicking a column heading).
//
// Timers record only in record-memory mode, which is on when the marker file
// "C:\Temp\PrintMem.log" exists as the memory tracker starts. This example keeps everything in a
// drive C of its own, a fresh temporary folder, and leaves it there so that you can open
// Temp/timing.html in a browser. Run it with --show to have the desktop's viewer open the page.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "snippet_drive.h"

namespace {

const CString g_strDecoder = L"Decoder";

// Work of about the given number of microseconds: far below the millisecond tick.
void Spin(int us) {
    auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
    while (std::chrono::steady_clock::now() < until) {
    }
}

void DecodeBlock() {
    KX_TIME_FUNCTION_IN(g_strDecoder);
    Spin(40);
}

void CheckSum() {
    KX_TIME_FUNCTION_IN(g_strDecoder);
    Spin(7);
}

void DecodeFile() {
    static const CString strName = L"DecodeFile";
    CTiming timer(strName, true, g_strDecoder, true);  // the table's total timer
    for (int block = 0; block < 20; ++block) {
        DecodeBlock();
        CheckSum();
    }
}

void Worker(int files) {
    KX_TIME_FUNCTION();  // the table "全局统计"
    for (int file = 0; file < files; ++file) {
        DecodeFile();
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool show = argc > 1 && std::strcmp(argv[1], "--show") == 0;
    std::string root = UsePrivateDriveC();
    std::filesystem::create_directories(root + "/Temp");
    std::ofstream(root + "/Temp/PrintMem.log").flush();
    CKXMemoryManager::Release();
    CKXMemoryManager::Instance();

    std::vector<std::thread> workers;
    for (int worker = 0; worker < 4; ++worker) {
        workers.emplace_back(Worker, 3 + worker);
    }
    for (std::thread& worker : workers) {
        worker.join();
    }

    COutPutMessage report;
    int written = report.PrintJson() + report.PrintHtml(show);
    std::printf("%s/Temp/timing.json\n%s/Temp/timing.html\n", root.c_str(), root.c_str());

    CRecord::ClearAll();
    CTimingSet::Release();
    return written == 2 ? 0 : 1;
}
