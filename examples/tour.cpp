// A tour of kxbase: tracks a few heap blocks (leaving one leak on purpose), times some
// functions and writes the timing report, parses a document with an error and a correct one,
// writes the correct one back, and lets a mirror pointer forget an object that goes away.
//
// Everything the library writes lands in a drive C of the tour's own, the folder tour_drive_c
// beside the program, never in your real drive root; the tour prints where each file is.
#include <kxbase/kxbase.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::string Narrow(const wchar_t* text) {
    char* narrow = KXBaseCommonFun::KX_W2A(text);
    std::string result = narrow;
    delete[] narrow;
    return result;
}

// Where a path of drive C is on this machine.
std::string HostPathOf(const wchar_t* path) {
    return Narrow(KxPlatform::MapPath(path));
}

// The library asks the desktop to open the timing report; the tour only says so.
void PrintInsteadOfOpening(const wchar_t* path) {
    std::printf("  (the report would open in a viewer now: %s)\n", Narrow(path).c_str());
}

// A drive C in the program's folder, with the marker file that turns record-memory mode on.
// Must run before anything uses the memory tracker: the mode is fixed when it starts.
std::string PrepareDrive() {
    const fs::path root = fs::read_symlink("/proc/self/exe").parent_path() / "tour_drive_c";
    fs::create_directories(root / "Temp");
    std::ofstream(root / "Temp" / "PrintMem.log").put('\n');
    KxPlatform::SetDriveRoot(L'C', root.wstring().c_str());
    KxPlatform::SetShellOpen(PrintInsteadOfOpening);
    return root.string();
}

void TrackMemory() {
    CKXMemoryManager* tracker = CKXMemoryManager::Instance();
    int* kept = KX_TRACK_NEW(new int[16]);
    int* marked = KX_TRACK_NEW(new int(7));
    double* freed = KX_TRACK_NEW(new double(1.5));
    KX_TRACK_DELETE(freed);
    tracker->AddSpecMemory(marked);
    std::printf("memory: record mode %s; marked block alive: %d\n",
                tracker->IsRecordMem() ? "on" : "off", tracker->CheckSpecMemoryLine(marked, 0));
    KX_TRACK_DELETE(marked);  // a marked block's release is logged
    (void)kept;               // never released: the leak report at exit lists it
    std::printf("  3 blocks registered, 2 released, 1 left as a leak\n");
    std::printf("  memory log: %s\n", HostPathOf(L"C:\\Temp\\KXtestMemory.log").c_str());
    std::printf("  (its leak report is written when the program ends: kxleaks lists it)\n");
}

void Pause(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void LoadSettings() {
    KX_TIME_FUNCTION();
    Pause(3);
}

void Render() {
    KX_TIME_FUNCTION_IN(L"Drawing");
    Pause(2);
}

void TimeFunctions() {
    LoadSettings();
    for (int frame = 0; frame < 3; ++frame) {
        Render();
    }
    std::printf("timing: 4 timed calls in 2 tables; writing the report\n");
    COutPutMessage report;
    const int written = report.PrintRecord();
    std::printf("  timing report%s: %s\n", written ? "" : " (NOT written)",
                HostPathOf(L"C:\\Temp\\timing.log").c_str());
    // The settings object registers itself with the memory tracker; releasing it keeps it out
    // of the leak report.
    CTimingSet::Release();
}

int PrintError(int code, const wchar_t* message, int line, int column, unsigned long) {
    std::printf("  line %d, column %d: error %d: %s\n", line, column, code,
                Narrow(message).c_str());
    return 0;
}

void ParseAndWrite() {
    COXParser parser;
    parser.SetErrorRptFunction(PrintError, 0);
    std::printf("markup: a document with an error:\n");
    parser.Parse_C(L"<order>\n  <item sku=\"A1\">\n</order>");

    std::ofstream(HostPathOf(L"C:\\order.xml"))
        << "<order id=17>\n  <item sku=\"A1\" count=2>Pens &amp; paper</item>\n</order>\n";
    if (parser.ParseFile(L"C:\\order.xml") != 1) {
        return;
    }
    COXParserElement* order = parser.Root()->FindElement(L"order", 0);
    order->AddElement(L"item")->AddAttribute(L"sku", L"B2");
    std::printf("  a correct one, read from %s: %d items\n", HostPathOf(L"C:\\order.xml").c_str(),
                order->NumElement());
    if (parser.WriteFile(L"C:\\order-out.xml") == 1) {
        std::printf("  written back with one more item: %s\n",
                    HostPathOf(L"C:\\order-out.xml").c_str());
    }
}

// A panel's pointer to a document, cleared by the document's notifier when the document goes.
struct CDocument {
    CNotifyPtr m_notify;
};

class CPanelLink : public CKXMirrorPtr {
public:
    void ClearMirrorPtr() override { m_pDocument = nullptr; }
    CDocument* m_pDocument = nullptr;
};

void UseMirrorPointer() {
    CPanelLink link;
    {
        CDocument document;
        link.m_pDocument = &document;
        document.m_notify.AddNotifyPtr(&link);
    }
    std::printf("mirror pointer: after the document went away the link is %s\n",
                link.m_pDocument == nullptr ? "null" : "still set (wrong!)");
}

}  // namespace

int main() {
    const std::string root = PrepareDrive();
    std::printf("kxbase tour; drive C is %s\n", root.c_str());
    TrackMemory();
    TimeFunctions();
    ParseAndWrite();
    UseMirrorPointer();
    return 0;
}
