/*
 * Gives each test case a temporary folder as its drive C and records what the library sends to the
 * platform hooks. SetUp creates the folder, empties the three lists and installs the capture
 * functions; TearDown removes the hooks and then deletes the folder. The lists are function-local
 * statics shared by the cases, so a test must read them before the next SetUp.
 */
#include "support/KxTestEnv.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/KxPlatform.h"

namespace {

// Held while a hook appends; the accessors hand out plain references without it, so read a list
// once no other thread can still report.
std::mutex g_captureLock;

void CaptureDebug(const wchar_t* text) {
    std::lock_guard<std::mutex> guard(g_captureLock);
    KxTestEnv::DebugLines().emplace_back(text ? text : L"");
}

int CaptureMessageBox(const wchar_t* text, unsigned int) {
    std::lock_guard<std::mutex> guard(g_captureLock);
    KxTestEnv::MessageBoxes().emplace_back(text ? text : L"");
    return 1;
}

void CaptureShellOpen(const wchar_t* path) {
    std::lock_guard<std::mutex> guard(g_captureLock);
    KxTestEnv::ShellOpens().emplace_back(path ? path : L"");
}

}  // namespace

std::vector<std::wstring>& KxTestEnv::DebugLines() {
    static std::vector<std::wstring> lines;
    return lines;
}

std::vector<std::wstring>& KxTestEnv::MessageBoxes() {
    static std::vector<std::wstring> boxes;
    return boxes;
}

std::vector<std::wstring>& KxTestEnv::ShellOpens() {
    static std::vector<std::wstring> opens;
    return opens;
}

void KxTestEnv::SetUp() {
    // mkdtemp replaces the X's in place, so pattern holds the real path afterwards; if it fails,
    // the assertion leaves SetUp before any hook is installed.
    std::string pattern = (std::filesystem::temp_directory_path() / "kxbase-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_root = pattern;
    setenv("KXBASE_DRIVE_C", m_root.c_str(), 1);
    KxPlatform::SetDriveRoot(L'C', nullptr);
    DebugLines().clear();
    MessageBoxes().clear();
    ShellOpens().clear();
    KxPlatform::SetDebugOutput(CaptureDebug);
    KxPlatform::SetMessageBox(CaptureMessageBox);
    KxPlatform::SetShellOpen(CaptureShellOpen);
}

void KxTestEnv::TearDown() {
    KxPlatform::SetDebugOutput(nullptr);
    KxPlatform::SetMessageBox(nullptr);
    KxPlatform::SetShellOpen(nullptr);
    // SetUp does not touch these three; they are reset here for cases that replace them.
    KxPlatform::SetTickCount(nullptr);
    KxPlatform::SetClock(nullptr);
    KxPlatform::SetNarrowCodePage(nullptr);
    // With an error_code, a failed removal is ignored rather than thrown.
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
}

std::string KxTestEnv::ReadFile(const std::string& hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void KxTestEnv::WriteFile(const std::string& hostPath, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(hostPath).parent_path());
    std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool KxTestEnv::FileExists(const std::string& hostPath) {
    struct stat info;
    return stat(hostPath.c_str(), &info) == 0;
}
