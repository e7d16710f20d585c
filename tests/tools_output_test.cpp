// kxmarkup format -o: what it writes through (a FIFO, a device, a symbolic link), what it keeps
// of the file it replaces, and that no temporary is left behind by a refused write or a signal;
// standard output written as the document is written.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/KxTestEnv.h"

namespace {

const char kDocument[] = "<doc a=\"1\"><p>text &amp; more</p><q/></doc>";
const char kFormatted[] =
    "<doc a=\"1\">\r\n   <p>\r\n      text &amp; more\r\n   </p>\r\n   <q/>\r\n</doc>\r\n";

constexpr uid_t kNobody = 65534;

struct Outcome {
    int status = -1;  // the exit status, or 128 + the signal that ended the tool
    std::string err;
};

// Reads fd to its end.
std::string ReadAll(int fd) {
    std::string bytes;
    char chunk[65536];
    ssize_t got;
    while ((got = read(fd, chunk, sizeof chunk)) != 0) {
        if (got > 0) {
            bytes.append(chunk, static_cast<size_t>(got));
        } else if (errno != EINTR) {
            break;
        }
    }
    return bytes;
}

int StatusOf(int waitStatus) {
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

class ToolsOutputTest : public KxTestEnv {
protected:
    void SetUp() override {
        KxTestEnv::SetUp();
        // Readable by the unprivileged user that the read-only case runs the tool as.
        chmod(DriveRoot().c_str(), 0755);
        WriteFile(HostPath("doc.xml"), kDocument);
        chmod(HostPath("doc.xml").c_str(), 0644);
    }

    // Starts kxmarkup with args in the case's folder, its standard input, output and error on
    // the given descriptors; as an unprivileged user when asked and running as root.
    pid_t Start(const std::vector<std::string>& args, int in, int out, int err,
                bool unprivileged = false) {
        std::vector<char*> argv;
        std::string tool = KXBASE_KXMARKUP;
        argv.push_back(&tool[0]);
        std::vector<std::string> copies(args);
        for (std::string& arg : copies) {
            argv.push_back(&arg[0]);
        }
        argv.push_back(nullptr);
        const std::string folder = DriveRoot();
        const std::string temporaryFolder = HostPath("tmp");
        mkdir(temporaryFolder.c_str(), 0777);
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(in, STDIN_FILENO);
            dup2(out, STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            setenv("TMPDIR", temporaryFolder.c_str(), 1);
            const bool dropRoot = unprivileged && geteuid() == 0;
            if (chdir(folder.c_str()) != 0 ||
                (dropRoot &&
                 (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))) {
                _exit(126);
            }
            execv(argv[0], argv.data());
            _exit(127);
        }
        return pid;
    }

    // Runs kxmarkup to its end with an empty standard input; standard output is discarded.
    Outcome Run(const std::vector<std::string>& args, bool unprivileged = false) {
        int in[2];
        int err[2];
        EXPECT_EQ(0, pipe(in));
        EXPECT_EQ(0, pipe(err));
        close(in[1]);
        const int out = open(HostPath("stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const pid_t pid = Start(args, in[0], out, err[1], unprivileged);
        close(in[0]);
        close(out);
        close(err[1]);
        Outcome outcome;
        outcome.err = ReadAll(err[0]);
        close(err[0]);
        int waitStatus = 0;
        waitpid(pid, &waitStatus, 0);
        outcome.status = StatusOf(waitStatus);
        unlink(HostPath("stdout.txt").c_str());
        return outcome;
    }

    // The names in folder (relative to the case's folder), without "." and "..".
    std::set<std::string> Entries(const std::string& folder = ".") const {
        std::set<std::string> names;
        if (DIR* dir = opendir(HostPath(folder).c_str())) {
            while (const dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") {
                    names.insert(name);
                }
            }
            closedir(dir);
        }
        return names;
    }

    // A document of about size bytes.
    static std::string LargeDocument(size_t size) {
        std::string text = "<list>";
        while (text.size() < size) {
            text += "<item n=\"1\">some text &amp; an entity</item>\n";
        }
        return text + "</list>";
    }
};

TEST_F(ToolsOutputTest, FifoIsWrittenIntoAndStaysAFifo) {
    const std::string fifo = HostPath("pipe");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
    std::string received;
    std::thread reader([&] {
        const int fd = open(fifo.c_str(), O_RDONLY);
        received = ReadAll(fd);
        close(fd);
    });
    const Outcome outcome = Run({"format", "doc.xml", "-o", "pipe"});
    reader.join();
    EXPECT_EQ(0, outcome.status) << outcome.err;
    EXPECT_EQ(kFormatted, received);
    struct stat info;
    ASSERT_EQ(0, lstat(fifo.c_str(), &info));
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ((std::set<std::string>{"doc.xml", "pipe", "tmp"}), Entries());
}

TEST_F(ToolsOutputTest, CharacterDeviceIsWrittenIntoNeverReplaced) {
    // Devices of the test's own, with the numbers of the null and the full device.
    const struct {
        const char* name;
        unsigned int minor;
        int status;
        const char* err;
    } cases[] = {
        {"null", 3, 0, ""},
        {"full", 7, 2, "kxmarkup: cannot write 'full': No space left on device\n"},
    };
    for (const auto& c : cases) {
        const std::string path = HostPath(c.name);
        if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, c.minor)) != 0) {
            GTEST_SKIP() << "cannot make a device here: " << std::strerror(errno);
        }
        const Outcome outcome = Run({"format", "doc.xml", "-o", c.name});
        EXPECT_EQ(c.status, outcome.status) << c.name;
        EXPECT_EQ(c.err, outcome.err) << c.name;
        struct stat info;
        ASSERT_EQ(0, lstat(path.c_str(), &info));
        EXPECT_TRUE(S_ISCHR(info.st_mode)) << c.name;
        EXPECT_EQ(makedev(1, c.minor), info.st_rdev) << c.name;
    }
    EXPECT_EQ((std::set<std::string>{"doc.xml", "full", "null", "tmp"}), Entries());
}

TEST_F(ToolsOutputTest, SocketIsNeverReplaced) {
    const std::string path = HostPath("socket");
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
    const Outcome outcome = Run({"format", "doc.xml", "-o", "socket"});
    close(listener);
    EXPECT_EQ(2, outcome.status);
    EXPECT_EQ("kxmarkup: cannot write 'socket': No such device or address\n", outcome.err);
    struct stat info;
    ASSERT_EQ(0, lstat(path.c_str(), &info));
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ((std::set<std::string>{"doc.xml", "socket", "tmp"}), Entries());
}

TEST_F(ToolsOutputTest, SymbolicLinkStaysAndItsTargetIsReplaced) {
    mkdir(HostPath("sub").c_str(), 0755);
    WriteFile(HostPath("sub/target.xml"), "previous");
    const struct {
        const char* link;
        const char* leadsTo;  // relative to the link's folder
        const char* target;   // relative to the case's folder
    } cases[] = {
        {"to-existing", "sub/target.xml", "sub/target.xml"},
        {"to-missing", "sub/new.xml", "sub/new.xml"},
        {"sub/to-sibling", "target.xml", "sub/target.xml"},
        {"to-link", "to-existing", "sub/target.xml"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(0, symlink(c.leadsTo, HostPath(c.link).c_str()));
        WriteFile(HostPath("sub/target.xml"), "previous");
        const Outcome outcome = Run({"format", "doc.xml", "-o", c.link});
        EXPECT_EQ(0, outcome.status) << c.link << outcome.err;
        char leadsTo[256] = {};
        ASSERT_GT(readlink(HostPath(c.link).c_str(), leadsTo, sizeof leadsTo - 1), 0) << c.link;
        EXPECT_STREQ(c.leadsTo, leadsTo);
        EXPECT_EQ(kFormatted, ReadFile(HostPath(c.target))) << c.link;
    }
    EXPECT_EQ((std::set<std::string>{"new.xml", "target.xml", "to-sibling"}), Entries("sub"));
}

TEST_F(ToolsOutputTest, ReplacedFileKeepsModeAndOwner) {
    const std::string out = HostPath("out.xml");
    WriteFile(out, "previous");
    ASSERT_EQ(0, chmod(out.c_str(), 0640));
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(0, chown(out.c_str(), kNobody, kNobody));
    }
    struct stat before;
    ASSERT_EQ(0, stat(out.c_str(), &before));
    const Outcome outcome = Run({"format", "doc.xml", "-o", "out.xml"});
    EXPECT_EQ(0, outcome.status) << outcome.err;
    EXPECT_EQ(kFormatted, ReadFile(out));
    struct stat after;
    ASSERT_EQ(0, stat(out.c_str(), &after));
    EXPECT_NE(before.st_ino, after.st_ino);  // a new file took the old one's place
    EXPECT_EQ(0640u, after.st_mode & 07777);
    EXPECT_EQ(before.st_uid, after.st_uid);
    EXPECT_EQ(before.st_gid, after.st_gid);
}

TEST_F(ToolsOutputTest, ReadOnlyFolderIsReportedAndLeftAsItWas) {
    mkdir(HostPath("locked").c_str(), 0755);
    WriteFile(HostPath("locked/out.xml"), "previous");
    ASSERT_EQ(0, chmod(HostPath("locked").c_str(), 0555));
    // Root may write anywhere: the tool then runs as an unprivileged user.
    const Outcome outcome = Run({"format", "doc.xml", "-o", "locked/out.xml"}, true);
    chmod(HostPath("locked").c_str(), 0755);
    EXPECT_EQ(2, outcome.status);
    EXPECT_EQ("kxmarkup: cannot write 'locked/out.xml': Permission denied\n", outcome.err);
    EXPECT_EQ("previous", ReadFile(HostPath("locked/out.xml")));
    EXPECT_EQ((std::set<std::string>{"out.xml"}), Entries("locked"));
}

// The tool reads a large document from a pipe the test holds open, so that the signal comes
// while the format runs: its temporary exists, the file it would replace is untouched.
TEST_F(ToolsOutputTest, EndingSignalLeavesNoTemporary) {
    WriteFile(HostPath("out.xml"), "previous");
    const std::string firstPart = LargeDocument(8 << 20);
    signal(SIGPIPE, SIG_IGN);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        int in[2];
        ASSERT_EQ(0, pipe(in));
        int err[2];
        ASSERT_EQ(0, pipe(err));
        const pid_t pid = Start({"format", "-", "-o", "out.xml"}, in[0], err[1], err[1]);
        close(in[0]);
        close(err[1]);
        std::thread writer([&] {
            // Fails with a broken pipe once the tool is gone.
            const char* next = firstPart.data();
            size_t left = firstPart.size();
            ssize_t written;
            while (left > 0 && (written = write(in[1], next, left)) > 0) {
                next += written;
                left -= static_cast<size_t>(written);
            }
        });
        // The temporary appears beside out.xml before the input is read.
        bool seen = false;
        for (int tries = 0; tries < 2000 && !seen; ++tries) {
            for (const std::string& name : Entries()) {
                seen = seen || name.rfind(".out.xml.", 0) == 0;
            }
            if (!seen) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        EXPECT_TRUE(seen) << "no temporary beside out.xml";
        kill(pid, signal);
        int waitStatus = 0;
        waitpid(pid, &waitStatus, 0);
        writer.join();
        close(in[1]);
        const std::string printed = ReadAll(err[0]);
        close(err[0]);
        EXPECT_EQ(128 + signal, StatusOf(waitStatus)) << strsignal(signal) << printed;
        EXPECT_EQ((std::set<std::string>{"doc.xml", "out.xml", "tmp"}), Entries())
            << strsignal(signal);
        EXPECT_EQ("previous", ReadFile(HostPath("out.xml")));
    }
}

// The document goes to standard output as the writer makes it: the first bytes arrive while
// the tool still runs (its output is larger than the pipe holds), and no temporary is made.
TEST_F(ToolsOutputTest, StandardOutputIsWrittenAsTheDocumentIsWritten) {
    WriteFile(HostPath("large.xml"), LargeDocument(4 << 20));
    ASSERT_EQ(0, Run({"format", "large.xml", "-o", "expected.xml"}).status);
    for (const char* output : {static_cast<const char*>("-"), static_cast<const char*>(nullptr)}) {
        int out[2];
        ASSERT_EQ(0, pipe(out));
        const int in = open(HostPath("doc.xml").c_str(), O_RDONLY);
        std::vector<std::string> args = {"format", "large.xml"};
        if (output != nullptr) {
            args.insert(args.end(), {"-o", output});
        }
        const pid_t pid = Start(args, in, out[1], STDERR_FILENO);
        close(in);
        close(out[1]);
        std::string received(4096, '\0');
        size_t got = 0;
        while (got < received.size()) {
            const ssize_t now = read(out[0], &received[got], received.size() - got);
            ASSERT_GT(now, 0);
            got += static_cast<size_t>(now);
        }
        int waitStatus = 0;
        EXPECT_EQ(0, waitpid(pid, &waitStatus, WNOHANG)) << "the tool wrote all before its output";
        EXPECT_TRUE(Entries("tmp").empty());
        EXPECT_EQ((std::set<std::string>{"doc.xml", "expected.xml", "large.xml", "tmp"}),
                  Entries());
        received += ReadAll(out[0]);
        close(out[0]);
        waitpid(pid, &waitStatus, 0);
        EXPECT_EQ(0, StatusOf(waitStatus));
        EXPECT_EQ(ReadFile(HostPath("expected.xml")), received);
    }
}

}  // namespace
