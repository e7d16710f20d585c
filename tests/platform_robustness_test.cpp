// Every file the library writes, when it cannot be written: on a full disk, in a directory that
// refuses writes, with the drive root missing, and with the file size limited below what the
// write needs. Each write gives its failure result without an exception, and an existing file
// is never left cut.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "markup/OXParser.h"
#include "support/KxTimingTestEnv.h"

namespace {

struct Writer {
    const char* name;
    const char* file;            // relative to the drive root
    std::function<int()> write;  // the library call that writes the file
};

void PrintTo(const Writer& writer, std::ostream* out) {
    *out << writer.name;
}

// A document whose written form is larger than kExisting bytes.
std::wstring LargeDocument() {
    std::wstring text = L"<doc>";
    for (int i = 0; i < 200; ++i) {
        text += L"<item n=\"" + std::to_wstring(i) + L"\">some text of the item</item>";
    }
    return text + L"</doc>";
}

const Writer kWriters[] = {
    {"memory log", "Temp/KXtestMemory.log",
     [] {
         CKXMemoryManager* tracker = CKXMemoryManager::Instance();
         tracker->ShowMemoryLeak();
         return tracker->AppendCString2File(L"C:\\Temp\\KXtestMemory.log", L"one more line\n");
     }},
    {"sql log", "Temp/Sql.log",
     [] { return CKXMemoryManager::Instance()->AppendSqlLog2File(L"select 1"); }},
    {"timing report", "Temp/timing.log", [] { return COutPutMessage().PrintRecord(); }},
    {"settings file", "TimingSet.ini",
     [] { return CTimingSet::Instance()->SetSuperadditionMode(1); }},
    {"written markup", "out.xml",
     [] {
         COXParser parser;
         parser.Parse_C(LargeDocument().c_str());
         return parser.WriteFile(L"C:\\out.xml");
     }},
};

// Size of the existing files of the size-limit case.
constexpr std::size_t kExisting = 4096;

class FileWriteFailure : public KxTimingTestEnv, public ::testing::WithParamInterface<Writer> {
protected:
    void SetUp() override {
        KxTimingTestEnv::SetUp();
        KxPlatform::SetShellOpen([](const wchar_t*) {});
        Run(L"Measured", 5);
        // Reports follow one another, so that the report file is appended to, not deleted.
        WriteFile(SettingsPath(), "[TimingSet]\r\nSuperadditionMode=1\r\n");
        CTimingSet::Release();
    }
    void TearDown() override {
        struct stat info;
        EXPECT_TRUE(stat("/dev/full", &info) != 0 || S_ISCHR(info.st_mode))
            << "/dev/full was replaced";
        KxTimingTestEnv::TearDown();
    }

    std::string Target() const { return HostPath(GetParam().file); }

    // Runs the write; it must fail with 0 and throw nothing.
    void ExpectWriteFails() {
        int result = -1;
        try {
            result = GetParam().write();
        } catch (...) {
            ADD_FAILURE() << "an exception escaped the write";
        }
        EXPECT_EQ(0, result);
    }

    // Points the drive root at dir, which need not exist.
    static void SetDriveRoot(const std::string& dir) { setenv("KXBASE_DRIVE_C", dir.c_str(), 1); }
};

TEST_P(FileWriteFailure, FullDisk) {
    std::remove(Target().c_str());
    ASSERT_EQ(0, symlink("/dev/full", Target().c_str()));
    ExpectWriteFails();
}

TEST_P(FileWriteFailure, DirectoryRefusesWrites) {
    if (geteuid() != 0) {
        ASSERT_EQ(0, chmod(HostPath("Temp").c_str(), 0555));
        ASSERT_EQ(0, chmod(DriveRoot().c_str(), 0555));
        if (access(Target().c_str(), F_OK) == 0) {
            ASSERT_EQ(0, chmod(Target().c_str(), 0444));
        }
        ExpectWriteFails();
        chmod(DriveRoot().c_str(), 0755);
        chmod(HostPath("Temp").c_str(), 0755);
        return;
    }
    // Root writes whatever the permission bits say: a drive root below a regular file refuses
    // every write in the same way.
    WriteFile(HostPath("blocker"), "");
    SetDriveRoot(HostPath("blocker/drive"));
    ExpectWriteFails();
}

TEST_P(FileWriteFailure, DriveRootMissing) {
    SetDriveRoot(HostPath("missing/drive"));
    ExpectWriteFails();
}

TEST_P(FileWriteFailure, SizeLimitLeavesTheExistingFileWhole) {
    std::string existing =
        GetParam().file == std::string("TimingSet.ini") ? "[TimingSet]\r\n;" : "existing content\n";
    existing.resize(kExisting - 1, '#');
    existing += "\n";
    WriteFile(Target(), existing);
    // Writes past the limit fail with EFBIG instead of raising SIGXFSZ.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous;
    ASSERT_EQ(0, sigaction(SIGXFSZ, &ignore, &previous));
    struct rlimit limit;
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &limit));
    const struct rlimit low = {kExisting, limit.rlim_max};
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &low));
    ExpectWriteFails();
    setrlimit(RLIMIT_FSIZE, &limit);
    sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_EQ(existing, ReadFile(Target()));
    // Nothing of the failed write is left beside the file.
    const std::string folder = Target().substr(0, Target().find_last_of('/'));
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        EXPECT_NE('.', entry.path().filename().string()[0]) << entry.path();
    }
}

INSTANTIATE_TEST_SUITE_P(Files, FileWriteFailure, ::testing::ValuesIn(kWriters), KxCaseName());

}  // namespace
