// Fixture of the memory tracker tests: a private drive root, a fresh tracker per case (with or
// without the marker file), and the expected bytes of the tracker's messages.
#pragma once

#include <stdlib.h>

#include <string>

#include "memory/KXMemoryManager.h"
#include "platform/KxPlatform.h"
#include "support/KxTestEnv.h"

class KxMemoryTestEnv : public KxTestEnv {
protected:
    void SetUp() override {
        KxTestEnv::SetUp();
        CKXMemoryManager::Release();
    }
    void TearDown() override {
        CKXMemoryManager::Release();
        KxPlatform::SetBreakOnAllocation(nullptr, 0, 0);
        KxPlatform::SetAllocationBreak(nullptr);
        KxPlatform::SetTrackStacks(-1);
        unsetenv("KXBASE_BREAK_ALLOC");
        unsetenv("KXBASE_TRACK_STACKS");
        KxTestEnv::TearDown();
    }

    // A new tracker; record-memory mode follows the marker file, created here when asked.
    CKXMemoryManager* StartTracker(bool recordMode) {
        if (recordMode) {
            WriteFile(MarkerPath(), "");
        }
        CKXMemoryManager::Release();
        return CKXMemoryManager::Instance();
    }

    std::string MarkerPath() const { return HostPath("Temp/PrintMem.log"); }
    std::string MemoryLogPath() const { return HostPath("Temp/KXtestMemory.log"); }
    std::string SqlLogPath() const { return HostPath("Temp/Sql.log"); }
    std::string MemoryLog() const { return ReadFile(MemoryLogPath()); }
    std::string SqlLog() const { return ReadFile(SqlLogPath()); }

    static const char* Dots() {
        return "..............................................................\n";
    }
    // The whole leak report around the given entry lines.
    static std::string LeakReport(const std::string& entries, int count) {
        return std::string(Dots()) + "开始打印泄露地址\n" + entries + "结束打印泄露地址\n" +
               "总发现" + std::to_string(count) + "处内存泄露!\n" + Dots();
    }
    static std::string LeakLine(const std::string& file, int line, int serial, long long address) {
        return file + "(" + std::to_string(line) + "):(" + std::to_string(serial) + ") " +
               std::to_string(address) + " Debug内存管理器异常：内存没有释放!\n";
    }
    static std::string DuplicateLine(const std::string& file, int line, int serial) {
        return file + "(" + std::to_string(line) + "):(" + std::to_string(serial) +
               ")Debug内存管理器异常：尝试在这一地址开辟空间!\n";
    }

    // How often part occurs in text, overlapping occurrences included.
    static int Occurrences(const std::string& text, const std::string& part) {
        int count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
            ++count;
        }
        return count;
    }

    static void* Address(unsigned long long value) { return reinterpret_cast<void*>(value); }
};

// Reads the tracker's instance pointer without creating a tracker.
struct KxTrackerProbe : CKXMemoryManager {
    static CKXMemoryManager* Current() { return m_pInstance; }
    using CKXMemoryManager::EncodeAddress;
    // The mark of block p as the tracker keeps it, or null.
    static const CKXSpecMemoryLogInfo* MarkOf(const void* p) {
        const auto& marks = m_pInstance->*(&KxTrackerProbe::m_mapSpecMemory);
        auto found = marks.find(reinterpret_cast<const void*>(EncodeAddress(p)));
        return found != marks.end() ? found->second : nullptr;
    }
};
