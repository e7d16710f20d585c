// The library's module entry, the extension-module chain, and loading and unloading the library.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "KxWindowsCompat.h"
#include "module/KXModule.h"
#include "platform/KxExtensionModule.h"
#include "platform/KxModuleEntry.h"
#include "support/KxMemoryTestEnv.h"

// Exercises the library's entry routine, the chain of extension modules with its class
// registration, and real load and unload cycles. The in-process tests use the copy of the library
// already loaded here, so a test that sends it a process detach ends with a process attach, which
// puts its chain entry back for later tests. The load and unload tests build an environment, fork,
// run the helper with its output captured, and judge the unload from that text and from the files
// left behind. LoggingEntry and its test communicate through two namespace-level variables, which
// the test resets before each use.
extern char** environ;

namespace {

// DllMain lies inside the library, so the module containing its address is the library itself; no
// file name is needed.
HINSTANCE LibraryHandle() {
    return KxModuleHandleOf(reinterpret_cast<const void*>(&DllMain));
}

// The value is only an identity to store and compare; no module has to exist at that address.
HINSTANCE FakeModule(unsigned long value) {
    return reinterpret_cast<HINSTANCE>(value);
}

// Counts to the end of the chain rather than stopping at a match, so a module linked twice gives 2
// and an absent one 0.
int ChainEntriesOf(HINSTANCE module) {
    int count = 0;
    for (CDynLinkLibrary* entry = AfxGetFirstDynLinkLibrary(); entry; entry = entry->m_pNextDLL) {
        count += entry->m_hModule == module;
    }
    return count;
}

using ModuleEntryTest = KxMemoryTestEnv;

TEST_F(ModuleEntryTest, LoadedLibraryIsInTheChainOnce) {
    ASSERT_NE(LibraryHandle(), nullptr);
    // The test's own code must lie in another module. Were the library linked into the test
    // program, both handles would be equal and the chain checks would prove nothing about loading.
    EXPECT_NE(LibraryHandle(), KxModuleHandleOf(reinterpret_cast<const void*>(&LibraryHandle)));
    EXPECT_EQ(ChainEntriesOf(LibraryHandle()), 1);
}

TEST_F(ModuleEntryTest, ThreadReasonsChangeNothing) {
    // 7 is outside the four reasons Windows defines; it must be accepted with 1 just like the
    // thread reasons.
    for (DWORD reason : {DLL_THREAD_ATTACH, DLL_THREAD_DETACH, DWORD(7)}) {
        EXPECT_EQ(DllMain(LibraryHandle(), reason, nullptr), 1);
    }
    EXPECT_EQ(ChainEntriesOf(LibraryHandle()), 1);
    // A process detach creates the tracker and writes its report, so a missing tracker and a
    // missing log show that none of that ran here.
    EXPECT_EQ(KxTrackerProbe::Current(), nullptr);
    EXPECT_FALSE(FileExists(MemoryLogPath()));
}

TEST_F(ModuleEntryTest, DetachReportsThenRemovesOnlyTheLibrarysEntries) {
    AFX_EXTENSION_MODULE other = {};
    // A second module in the chain shows that the detach selects entries by module instead of
    // emptying the chain.
    HINSTANCE otherHandle = FakeModule(0x1234000);
    ASSERT_EQ(AfxInitExtensionModule(other, otherHandle), 1);
    // The pointer is not kept: construction links the entry into the chain, and
    // AfxTermExtensionModule at the end of the test takes it out again.
    new CDynLinkLibrary(other);
    StartTracker(true)->AddMemoryInfo(Address(0x10), "host.cpp", 3);

    EXPECT_EQ(DllMain(LibraryHandle(), DLL_PROCESS_DETACH, nullptr), 1);
    EXPECT_EQ(ChainEntriesOf(LibraryHandle()), 0);
    EXPECT_EQ(ChainEntriesOf(otherHandle), 1);
    EXPECT_EQ(MemoryLog(), LeakReport(LeakLine("host.cpp", 3, 1, 0x10), 1));

    // Restores the library's entry. Without this, later tests in the same process that expect
    // exactly one entry would count 0.
    EXPECT_EQ(DllMain(LibraryHandle(), DLL_PROCESS_ATTACH, nullptr), 1);
    EXPECT_EQ(ChainEntriesOf(LibraryHandle()), 1);
    AfxTermExtensionModule(other);
    EXPECT_EQ(ChainEntriesOf(otherHandle), 0);
    EXPECT_EQ(other.hModule, nullptr);
}

TEST_F(ModuleEntryTest, DetachCreatesAnUnusedTrackerWithAnEmptyReport) {
    // With junk in both logs, an emptied file can be told from one that was left alone.
    WriteFile(MemoryLogPath(), "junk");
    WriteFile(SqlLogPath(), "junk");
    // Precondition: with a tracker already present, the detach would have none to create and the
    // checks below would show nothing.
    ASSERT_EQ(KxTrackerProbe::Current(), nullptr);
    EXPECT_EQ(DllMain(LibraryHandle(), DLL_PROCESS_DETACH, nullptr), 1);
    EXPECT_NE(KxTrackerProbe::Current(), nullptr);
    EXPECT_EQ(MemoryLog(), LeakReport("", 0));
    EXPECT_EQ(SqlLog(), "");
    EXPECT_EQ(DllMain(LibraryHandle(), DLL_PROCESS_ATTACH, nullptr), 1);
}

TEST(ExtensionModuleTest, ModuleTakesOverTheClassesItsStaticsRegister) {
    // Static storage is needed because the registry hands back the very address it was given, and
    // the host class is still registered when the test returns.
    static AFX_CLASS_REGISTRATION hostClass = {"CHostClass", nullptr};
    static AFX_CLASS_REGISTRATION moduleClass = {"CModuleClass", nullptr};
    AfxRegisterClass(&hostClass);

    AFX_EXTENSION_MODULE module = {};
    // Opens the loading phase: classes registered from here until AfxInitExtensionModule are
    // collected for the new module, apart from the host's.
    AfxExtensionRawHook(DLL_PROCESS_ATTACH);
    EXPECT_EQ(AfxFindRegisteredClass("CHostClass"), nullptr);  // put aside while loading
    AfxRegisterClass(&moduleClass);
    ASSERT_EQ(AfxInitExtensionModule(module, FakeModule(0x5678000)), 1);
    EXPECT_EQ(module.pFirstSharedClass, &moduleClass);
    EXPECT_EQ(AfxFindRegisteredClass("CHostClass"), &hostClass);
    // The class now belongs to the module, but lookup reaches it only once a CDynLinkLibrary for
    // that module is in the chain.
    EXPECT_EQ(AfxFindRegisteredClass("CModuleClass"), nullptr);

    new CDynLinkLibrary(module);
    EXPECT_EQ(AfxFindRegisteredClass("CModuleClass"), &moduleClass);
    AfxTermExtensionModule(module);
    EXPECT_EQ(AfxFindRegisteredClass("CModuleClass"), nullptr);
    // A null name is a valid query that matches no class.
    EXPECT_EQ(AfxFindRegisteredClass(nullptr), nullptr);
}

TEST(ExtensionModuleTest, InitFailsWithoutAModuleHandle) {
    // Lookup is by name, so the names differ from those of the previous test, whose host class
    // stays registered for the life of the process.
    static AFX_CLASS_REGISTRATION hostClass = {"CHostOfAFailedLoad", nullptr};
    static AFX_CLASS_REGISTRATION moduleClass = {"CClassOfAFailedLoad", nullptr};
    AfxRegisterClass(&hostClass);
    AfxExtensionRawHook(DLL_PROCESS_ATTACH);
    AfxRegisterClass(&moduleClass);

    AFX_EXTENSION_MODULE module = {};
    // The host's classes are already put aside at this point, so even a refused init has to end
    // the loading phase and bring them back.
    EXPECT_EQ(AfxInitExtensionModule(module, nullptr), 0);
    EXPECT_EQ(module.bInitialized, 0);
    // The host's classes are back; those of the refused module are gone with it.
    EXPECT_EQ(AfxFindRegisteredClass("CHostOfAFailedLoad"), &hostClass);
    EXPECT_EQ(AfxFindRegisteredClass("CClassOfAFailedLoad"), nullptr);
    AfxTermExtensionModule(module);  // owns nothing: the chain stays
    EXPECT_EQ(ChainEntriesOf(LibraryHandle()), 1);
}

// Entry routines that log the reasons they are called with.
std::vector<DWORD> g_reasons;
enum class Outcome { Succeed, Fail, Throw };
// The entry routine's signature has no room for a test argument, so the wanted behaviour is passed
// here. It must be set before the caller is constructed, since the attach runs during
// construction.
Outcome g_attachOutcome;

BOOL LoggingEntry(HINSTANCE, DWORD reason, void*) {
    // Logged before anything can fail, so a call that returns 0 or throws is still counted.
    g_reasons.push_back(reason);
    if (reason == DLL_PROCESS_ATTACH && g_attachOutcome != Outcome::Succeed) {
        if (g_attachOutcome == Outcome::Throw) {
            throw std::runtime_error("attach");
        }
        return 0;
    }
    // In the Throw case the detach throws as well, so the test passes only if KxModuleEntryCaller
    // lets neither exception escape.
    if (reason == DLL_PROCESS_DETACH && g_attachOutcome == Outcome::Throw) {
        throw std::runtime_error("detach");
    }
    return 1;
}

TEST(ModuleEntryCallerTest, FailedAttachRunsTheDetachAtOnce) {
    for (Outcome outcome : {Outcome::Succeed, Outcome::Fail, Outcome::Throw}) {
        g_reasons.clear();
        g_attachOutcome = outcome;
        {
            // The inner scope destroys the caller before the final check. After a successful
            // attach the detach comes from that destruction; after a failed one it must not be
            // repeated there, or the log would hold three reasons instead of two.
            KxModuleEntryCaller caller(LoggingEntry, FakeModule(0x1000));
            EXPECT_EQ(caller.IsAttached(), outcome == Outcome::Succeed);
            if (outcome == Outcome::Succeed) {
                EXPECT_EQ(g_reasons, std::vector<DWORD>{DLL_PROCESS_ATTACH});
            }
        }
        EXPECT_EQ(g_reasons, (std::vector<DWORD>{DLL_PROCESS_ATTACH, DLL_PROCESS_DETACH}));
    }
}

// ---- loading and unloading the library in a child process

struct ChildResult {
    // Stays -1 if the pipe cannot be made. WIFEXITED is false for that value, so the tests' first
    // assertion fails instead of taking it for a clean exit.
    int status = -1;
    std::string output;
};

// A child process is used because the test process keeps its own copy of the library loaded. Child
// and test share the case's drive root through KXBASE_DRIVE_C, which lets the test read the
// child's logs afterwards.
class LoadUnloadTest : public KxMemoryTestEnv {
protected:
    // Runs the load-and-unload helper in mode, with its standard output and error captured.
    ChildResult RunHelper(const char* mode) { return RunHelperIn(mode, HelperEnvironment()); }

    // Runs the helper with the library's default drive root: no KXBASE_DRIVE_C, no
    // XDG_STATE_HOME, and HOME set to home.
    ChildResult RunHelperAtHome(const char* mode, const std::string& home) {
        std::vector<std::string> variables;
        for (std::string& variable : HelperEnvironment()) {
            // Each length must equal that of its literal. The "=" is part of the match, so a
            // variable whose name merely starts with HOME is kept.
            if (variable.compare(0, 15, "KXBASE_DRIVE_C=") != 0 &&
                variable.compare(0, 15, "XDG_STATE_HOME=") != 0 &&
                variable.compare(0, 5, "HOME=") != 0) {
                variables.push_back(variable);
            }
        }
        variables.push_back("HOME=" + home);
        return RunHelperIn(mode, variables);
    }

    // Taken by value because envp holds pointers into these strings; they must stay alive and
    // unmoved until the child has called execve.
    ChildResult RunHelperIn(const char* mode, std::vector<std::string> variables) {
        std::vector<char*> envp;
        for (std::string& variable : variables) {
            envp.push_back(variable.data());
        }
        envp.push_back(nullptr);
        std::string helper = KXBASE_LOAD_HELPER;
        std::string library = KXBASE_LIBRARY_FILE;
        std::string modeText = mode;
        char* argv[] = {helper.data(), library.data(), modeText.data(), nullptr};
        return RunCapturingOutput(argv, envp.data());
    }

    // This process's environment with this case's drive root and debug output on standard error.
    std::vector<std::string> HelperEnvironment() const {
        // Debug output goes to standard error because that is captured, which lets the tests place
        // the report between the helper's markers.
        std::vector<std::string> variables = {"KXBASE_DRIVE_C=" + DriveRoot(),
                                              "KXBASE_DEBUG_OUTPUT=stderr"};
        // Options already set are kept: "verbosity=1" becomes "verbosity=1:detect_leaks=0", while
        // an unset or empty variable gives just "detect_leaks=0" without a leading colon.
        const char* sanitizer = getenv("ASAN_OPTIONS");
        // The tracker is never destroyed: after dlclose it is unreachable by design.
        variables.push_back(std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") +
                            (sanitizer && *sanitizer ? ":" : "") + "detect_leaks=0");
        // The names set above are skipped so that they do not occur twice, and other KXBASE_
        // settings of the calling shell cannot influence the child.
        for (char** entry = environ; *entry; ++entry) {
            if (std::strncmp(*entry, "KXBASE_", 7) != 0 &&
                std::strncmp(*entry, "ASAN_OPTIONS=", 13) != 0) {
                variables.emplace_back(*entry);
            }
        }
        return variables;
    }

    static ChildResult RunCapturingOutput(char** argv, char** envp) {
        ChildResult result;
        int pipeFds[2];
        if (pipe(pipeFds) != 0) {
            return result;
        }
        pid_t child = fork();
        if (child == 0) {
            // Both streams share one pipe, so the helper's markers and the library's debug lines
            // arrive in the order they were written.
            dup2(pipeFds[1], STDOUT_FILENO);
            dup2(pipeFds[1], STDERR_FILENO);
            close(pipeFds[0]);
            close(pipeFds[1]);
            execve(argv[0], argv, envp);
            // Reached only if execve fails. _exit skips the exit handlers and stdio buffers
            // inherited from the test process, and 127 fails the exit status check.
            _exit(127);
        }
        // The parent's write end has to be closed before reading, otherwise read would never see
        // the end of the output.
        close(pipeFds[1]);
        char buffer[4096];
        // Reading to the end comes before waitpid: a child that filled the pipe would block on
        // writing while the parent blocked on waiting.
        for (ssize_t got; (got = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
            result.output.append(buffer, static_cast<std::size_t>(got));
        }
        close(pipeFds[0]);
        waitpid(child, &result.status, 0);
        return result;
    }

    // The output between two markers.
    static std::string Between(const std::string& text, const std::string& first,
                               const std::string& second) {
        std::size_t start = text.find(first);
        std::size_t end = text.find(second);
        // The replacement text contains no report line, so missing or reversed markers make the
        // occurrence counts 0 and the test fail.
        if (start == std::string::npos || end == std::string::npos || end < start) {
            return "<markers missing>";
        }
        // For "a[x]mid[y]" start is 1 and end is 7, so 7 - 1 - 3 = 3 characters are taken from
        // position 4: "mid".
        return text.substr(start + first.size(), end - start - first.size());
    }
};

TEST_F(LoadUnloadTest, UnusedTrackerIsCreatedAtUnloadWithAnEmptyReport) {
    WriteFile(MemoryLogPath(), "junk");
    WriteFile(SqlLogPath(), "junk");
    ChildResult child = RunHelper("plain");
    ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.output;
    // Nothing is written at load: the tracker does not exist yet.
    EXPECT_NE(child.output.find("[loaded; memory log: junk]\n"), std::string::npos) << child.output;
    std::string atUnload = Between(child.output, "[closing]\n", "[closed]\n");
    EXPECT_EQ(Occurrences(atUnload, "总发现0处内存泄露!"), 1) << child.output;
    // This prefix begins the total line whatever the number, so counting it over the whole output
    // also catches a second report outside the closing phase.
    EXPECT_EQ(Occurrences(child.output, "总发现"), 1) << child.output;
    EXPECT_NE(child.output.find("[unloaded]"), std::string::npos) << child.output;
    EXPECT_EQ(MemoryLog(), LeakReport("", 0));
    EXPECT_EQ(SqlLog(), "");
}

TEST_F(LoadUnloadTest, BlocksLeftByTheHostAreReportedOnceAtUnload) {
    // The marker file switches recording on; it has to exist before the child creates its tracker,
    // and its content may be empty.
    WriteFile(MarkerPath(), "");
    ChildResult child = RunHelper("leak");
    ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.output;
    std::string atUnload = Between(child.output, "[closing]\n", "[closed]\n");
    // Addresses are printed in decimal: 0x1230 is 4096 + 512 + 48 = 4656.
    EXPECT_EQ(Occurrences(atUnload, "helper.cpp(42):(1) 4656 Debug内存管理器异常：内存没有释放!"),
              1)
        << child.output;
    EXPECT_EQ(Occurrences(child.output, "总发现"), 1) << child.output;
    EXPECT_EQ(MemoryLog(), LeakReport(LeakLine("helper.cpp", 42, 1, 0x1230), 1));
}

// The library's own sites are named by their paths in the source tree.
TEST_F(LoadUnloadTest, LibrarysOwnBlockIsReportedWithItsSourceTreePath) {
    WriteFile(MarkerPath(), "");
    ChildResult child = RunHelper("timing");
    ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.output;
    std::string atUnload = Between(child.output, "[closing]\n", "[closed]\n");
    // The leading newline ties the path to the start of a line, so an absolute path ending in the
    // same text would not match. The line number is left open, so edits to that source do not
    // break the test.
    EXPECT_EQ(Occurrences(atUnload, "\nsource/timing/TimingSet.cpp("), 1) << child.output;
    EXPECT_EQ(Occurrences(atUnload, "总发现1处内存泄露!"), 1) << child.output;
    EXPECT_EQ(Occurrences(child.output, "总发现"), 1) << child.output;
    EXPECT_EQ(Occurrences(MemoryLog(), "\nsource/timing/TimingSet.cpp("), 1) << MemoryLog();
}

// The unload sequence still sees what the host set through the hooks after the load, although
// the library's statics made after the load are gone by then.
TEST_F(LoadUnloadTest, DriveRootSetThroughTheHookHoldsAtUnload) {
    ChildResult child = RunHelper("rooted");
    ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.output;
    EXPECT_EQ(Occurrences(Between(child.output, "[closing]\n", "[closed]\n"), "总发现0处内存泄露!"),
              1)
        << child.output;
    // The debug text alone would not show where the file went; this reads it from the case's drive
    // root.
    EXPECT_EQ(MemoryLog(), LeakReport("", 0));
}

// A program that never records and never writes a file leaves nothing in the default root.
TEST_F(LoadUnloadTest, RunWithoutRecordingLeavesNoFilesInTheDefaultRoot) {
    const std::string home = HostPath("home");
    // The home folder must exist here, because a missing one also prevents files, for the
    // different reason tested below.
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    ChildResult child = RunHelperAtHome("plain", home);
    ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.output;
    EXPECT_NE(child.output.find("[unloaded]"), std::string::npos) << child.output;
    // With XDG_STATE_HOME unset, state files belong below .local in the home folder by convention,
    // so its absence shows that nothing was written there.
    EXPECT_FALSE(FileExists(home + "/.local")) << child.output;
}

// With a home folder that does not exist, nothing is made and one line says where files are lost.
TEST_F(LoadUnloadTest, MissingHomeIsNamedOnceAndNotMade) {
    const std::string home = HostPath("no-such-home");
    ChildResult child = RunHelperAtHome("plain", home);
    ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.output;
    EXPECT_EQ(Occurrences(child.output, "kxbase: the home folder \"" + home +
                                            "\" does not exist: files on drive C: are not "
                                            "written\n"),
              1)
        << child.output;
    // The bare prefix is counted too, so a repeated or different message from the library also
    // fails the test.
    EXPECT_EQ(Occurrences(child.output, "kxbase: "), 1) << child.output;
    EXPECT_FALSE(FileExists(home));
}

}  // namespace
