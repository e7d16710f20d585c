/*
 * Checks how a path with a drive letter becomes a host path, through MapPath as wide text and
 * KxNativePath as UTF-8. The root of a drive comes from SetDriveRoot first, then from its
 * KXBASE_DRIVE_ variable, and for drive C otherwise from a folder under XDG_STATE_HOME or HOME.
 * These settings belong to the whole process, so the tests hold a SavedVariable for the variables
 * they change and clear a root they have set.
 */
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/KxFileInternal.h"
#include "platform/KxPlatform.h"
#include "platform/KxSystemInternal.h"
#include "support/KxSavedVariable.h"
#include "support/KxTestEnv.h"

namespace {

// Widens byte by byte, which is right for ASCII only; a UTF-8 sequence would become several wrong
// characters. The paths passed in must therefore be plain ASCII.
std::wstring Wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

class PlatformPaths : public KxTestEnv {};

TEST_F(PlatformPaths, MapsDrivePathsUnderTheRootOfTheirDrive) {
    const std::wstring root = Wide(DriveRoot());
    // The drive letter matches in either case and both kinds of slash are accepted. "C:Temp\\x",
    // without a slash after the colon, also lands under the root. A path without a drive letter
    // stays as it is, backslashes included, and "1:" does not count as a drive.
    struct Case {
        const wchar_t* path;
        std::wstring expected;
    } cases[] = {
        {L"C:\\Temp\\KXtestMemory.log", root + L"/Temp/KXtestMemory.log"},
        {L"c:\\TimingSet.ini", root + L"/TimingSet.ini"},
        {L"C:/Temp/a/b.txt", root + L"/Temp/a/b.txt"},
        {L"C:\\Temp\\", root + L"/Temp/"},
        {L"C:", root},
        {L"C:Temp\\x", root + L"/Temp/x"},
        {L"relative\\name", L"relative\\name"},
        {L"/already/host/path", L"/already/host/path"},
        {L"", L""},
        {L"1:\\x", L"1:\\x"},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(std::wstring(KxPlatform::MapPath(item.path)), item.expected) << item.path;
    }
    EXPECT_EQ(std::wstring(KxPlatform::MapPath(nullptr)), L"");
}

TEST_F(PlatformPaths, DriveRootSetByTheHostComesFirstAndNullRestoresTheEnvironment) {
    // An empty result means that no root had been set by the host. The trailing slash given here
    // is not doubled when a path is mapped.
    EXPECT_EQ(std::wstring(KxPlatform::SetDriveRoot(L'c', L"/srv/drive/")), L"");
    EXPECT_EQ(std::wstring(KxPlatform::MapPath(L"C:\\x.log")), L"/srv/drive/x.log");
    // The previous root comes back exactly as it was given, trailing slash included.
    EXPECT_EQ(std::wstring(KxPlatform::SetDriveRoot(L'C', nullptr)), L"/srv/drive/");
    EXPECT_EQ(std::wstring(KxPlatform::MapPath(L"C:\\x.log")), Wide(DriveRoot()) + L"/x.log");
    // '?' is not a drive letter, so the call has no earlier root to return.
    EXPECT_EQ(std::wstring(KxPlatform::SetDriveRoot(L'?', L"/nowhere")), L"");
}

TEST_F(PlatformPaths, FileSystemRootAsDriveRoot) {
    // A root made only of slashes has to shrink to one: E:\tmp\x becomes /tmp/x, not //tmp/x, and
    // the bare drive still gives "/" and not an empty path.
    KxPlatform::SetDriveRoot(L'E', L"//");
    EXPECT_EQ(std::wstring(KxPlatform::MapPath(L"E:")), L"/");
    EXPECT_EQ(std::wstring(KxPlatform::MapPath(L"E:\\")), L"/");
    EXPECT_EQ(std::wstring(KxPlatform::MapPath(L"E:\\tmp\\x")), L"/tmp/x");
    EXPECT_EQ(std::wstring(KxPlatform::MapPath(L"E:tmp")), L"/tmp");
    KxPlatform::SetDriveRoot(L'E', nullptr);
}

TEST_F(PlatformPaths, EnvironmentIsReadAtEachMapping) {
    SavedVariable saved("KXBASE_DRIVE_D");
    setenv("KXBASE_DRIVE_D", "/first", 1);
    EXPECT_EQ(std::wstring(KxPlatform::MapPath(L"d:\\f")), L"/first/f");
    // A root remembered from the first mapping would still give /first here.
    setenv("KXBASE_DRIVE_D", "/second", 1);
    EXPECT_EQ(std::wstring(KxPlatform::MapPath(L"D:\\f")), L"/second/f");
}

TEST_F(PlatformPaths, DefaultRootIsMadePrivateUnderTheStateDirectory) {
    SavedVariable savedDrive("KXBASE_DRIVE_C");
    SavedVariable savedState("XDG_STATE_HOME");
    SavedVariable savedHome("HOME");
    unsetenv("KXBASE_DRIVE_C");

    // This folder does not exist yet; the mapping has to make it along with the folders below it.
    setenv("XDG_STATE_HOME", HostPath("state").c_str(), 1);
    std::string expected = HostPath("state/kxbase/drive_c");
    EXPECT_EQ(KxNativePath(L"C:\\Temp\\PrintMem.log"), expected + "/Temp/PrintMem.log");
    struct stat info;
    ASSERT_EQ(stat(expected.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask drops the file type bits and leaves the permissions, which must admit the owner
    // alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    unsetenv("XDG_STATE_HOME");
    setenv("HOME", HostPath("home").c_str(), 1);
    // Unlike the state folder, the home folder has to exist beforehand, since nothing is made
    // under a missing home.
    ASSERT_EQ(mkdir(HostPath("home").c_str(), 0700), 0);
    expected = HostPath("home/.local/state/kxbase/drive_c");
    EXPECT_EQ(KxNativePath(L"c:\\TimingSet.ini"), expected + "/TimingSet.ini");
    EXPECT_TRUE(FileExists(expected));
}

// Missing folders the drives would lie in: nothing is made, and the debug output names each
// missing folder once.
class PlatformMissingFolders : public KxTestEnv {
protected:
    void SetUp() override {
        KxTestEnv::SetUp();
        // The saved-variable members are constructed before SetUp runs, so they exist before the
        // base class or these lines touch the environment.
        unsetenv("KXBASE_DRIVE_C");
        unsetenv("XDG_STATE_HOME");
    }

    // The debug output of a run that met the missing folder (what names it) of drive C.
    static std::vector<std::wstring> MissingLines(const std::wstring& what,
                                                  const std::string& folder) {
        // The list holds a single line, so comparing it with the whole debug output also shows
        // that nothing was reported twice.
        return {L"kxbase: " + what + L" \"" + Wide(folder) +
                L"\" does not exist: files on drive C: are not written\n"};
    }

    SavedVariable m_savedDrive{"KXBASE_DRIVE_C"};
    SavedVariable m_savedState{"XDG_STATE_HOME"};
    SavedVariable m_savedHome{"HOME"};
};

TEST_F(PlatformMissingFolders, NothingIsMadeUnderAHomeThatDoesNotExist) {
    const std::string home = HostPath("no-such-home");
    setenv("HOME", home.c_str(), 1);
    EXPECT_FALSE(CreateDirectoryW(L"C:\\Temp\\", nullptr));
    CFile log;
    EXPECT_FALSE(log.Open(L"C:\\Temp\\KXtestMemory.log", CFile::modeCreate));
    // The mapped path is returned even though its root is missing. This is the third call to meet
    // the missing home, yet one line of output is expected.
    EXPECT_EQ(KxNativePath(L"C:\\x"), home + "/.local/state/kxbase/drive_c/x");
    EXPECT_FALSE(FileExists(home));
    EXPECT_EQ(DebugLines(), MissingLines(L"the home folder", home));
}

TEST_F(PlatformMissingFolders, DriveRootFromTheEnvironmentThatDoesNotExistIsNamedOnce) {
    const std::string root = HostPath("no-such-root");
    setenv("KXBASE_DRIVE_C", root.c_str(), 1);
    EXPECT_FALSE(CreateDirectoryW(L"C:\\Temp\\", nullptr));
    EXPECT_EQ(KxNativePath(L"C:\\Temp\\PrintMem.log"), root + "/Temp/PrintMem.log");
    EXPECT_FALSE(FileExists(root));
    EXPECT_EQ(DebugLines(), MissingLines(L"KXBASE_DRIVE_C", root));
    // An existing root says nothing.
    DebugLines().clear();
    setenv("KXBASE_DRIVE_C", DriveRoot().c_str(), 1);
    EXPECT_TRUE(CreateDirectoryW(L"C:\\Temp\\", nullptr));
    EXPECT_TRUE(DebugLines().empty());
}

TEST_F(PlatformMissingFolders, HousekeepingDoesNotMakeTheDefaultRoot) {
    const std::string home = HostPath("home");
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    setenv("HOME", home.c_str(), 1);
    const std::string root = home + "/.local/state/kxbase/drive_c";
    {
        // While this object lives, looking up the default root must not create it. Its scope ends
        // before the same CreateDirectoryW call is repeated, which then makes the root and the
        // folder.
        KxDefaultRootUntouched untouched;
        EXPECT_FALSE(CreateDirectoryW(L"C:\\Temp\\", nullptr));
        EXPECT_FALSE(FileExists(home + "/.local"));
    }
    EXPECT_TRUE(CreateDirectoryW(L"C:\\Temp\\", nullptr));
    EXPECT_TRUE(FileExists(root + "/Temp"));
    EXPECT_TRUE(DebugLines().empty());
}

TEST_F(PlatformPaths, NativePathIsUtf8) {
    // The two Chinese characters take three bytes each and the accented letter two, so a
    // conversion through another encoding would not match.
    EXPECT_EQ(KxNativePath(L"C:\\日志\\é.log"),
              DriveRoot() + "/\xE6\x97\xA5\xE5\xBF\x97/\xC3\xA9.log");
    EXPECT_EQ(KxNativePath(nullptr), "");
}

}  // namespace
