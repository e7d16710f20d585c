#include "MarkupOutput.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "markup/OXParser.h"
#include "platform/KxSystemInternal.h"

namespace KxTool {

namespace {

// ---- the temporary to remove when a signal ends the program

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// A copy of the temporary's path, read by the signal handler; set and cleared with the ending
// signals blocked.
char* volatile g_removeOnSignal = nullptr;

void RemoveAndEnd(int signal) {
    if (char* path = g_removeOnSignal) {
        unlink(path);
    }
    // The handler was reset to the default action: the signal ends the program once this
    // handler returns, with the status a shell reports for it.
    raise(signal);
}

// Blocks the ending signals for its lifetime.
class EndingSignalsBlocked {
public:
    EndingSignalsBlocked() {
        sigset_t blocked;
        sigemptyset(&blocked);
        for (int signal : kEndingSignals) {
            sigaddset(&blocked, signal);
        }
        sigprocmask(SIG_BLOCK, &blocked, &m_previous);
    }
    ~EndingSignalsBlocked() { sigprocmask(SIG_SETMASK, &m_previous, nullptr); }
    EndingSignalsBlocked(const EndingSignalsBlocked&) = delete;
    EndingSignalsBlocked& operator=(const EndingSignalsBlocked&) = delete;

private:
    sigset_t m_previous;
};

// Sets path (empty: none) as the file to remove on an ending signal; the handlers are put in
// place with the first one, except for a signal the program was started to ignore.
void RemoveOnSignal(const std::string& path) {
    static bool handlersSet = false;
    EndingSignalsBlocked blocked;
    std::free(g_removeOnSignal);
    g_removeOnSignal = path.empty() ? nullptr : strdup(path.c_str());
    if (handlersSet || path.empty()) {
        return;
    }
    handlersSet = true;
    for (int signal : kEndingSignals) {
        struct sigaction action;
        sigaction(signal, nullptr, &action);
        if (action.sa_handler == SIG_IGN) {
            continue;
        }
        std::memset(&action, 0, sizeof action);
        action.sa_handler = RemoveAndEnd;
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }
}

// ---- the file a name stands for

// name with every symbolic link of its last part followed: the file that writing through the
// link writes (which may not exist yet). False with errno set for a loop or a failed look-up.
bool FollowLinks(const std::string& name, std::string& target) {
    target = name;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info;
        if (lstat(target.c_str(), &info) != 0) {
            return errno == ENOENT;
        }
        if (!S_ISLNK(info.st_mode)) {
            return true;
        }
        std::string link(static_cast<size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
        const ssize_t length = readlink(target.c_str(), &link[0], link.size());
        if (length < 0) {
            return false;
        }
        link.resize(static_cast<size_t>(length));
        const size_t slash = target.rfind('/');
        const bool relative = link.empty() || link[0] != '/';
        target = relative && slash != std::string::npos ? target.substr(0, slash + 1) + link : link;
    }
    errno = ELOOP;
    return false;
}

int OpenForWriting(const std::string& path) {
    return KxOpenRetrying(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
}

}  // namespace

MarkupOutput::~MarkupOutput() {
    if (m_fd >= 0 && m_kind != Kind::kStream) {
        close(m_fd);
    }
    if (!m_temporary.empty()) {
        unlink(m_temporary.c_str());
        RemoveOnSignal(std::string());
    }
}

bool MarkupOutput::Open(const std::string& name, std::string& reason) {
    if (name == "-") {
        m_kind = Kind::kStream;
        m_fd = STDOUT_FILENO;
        return true;
    }
    struct stat info;
    const bool exists = stat(name.c_str(), &info) == 0;
    if (!exists && errno != ENOENT) {
        reason = std::strerror(errno);
        return false;
    }
    if (exists && S_ISDIR(info.st_mode)) {
        reason = std::strerror(EISDIR);
        return false;
    }
    if (exists && !S_ISREG(info.st_mode)) {
        // A device, FIFO or socket is written as it is: never truncated, unlinked or renamed.
        // Opened by name, so that links the system resolves itself (/dev/stdout) work too.
        m_fd = OpenForWriting(name);
        if (m_fd < 0) {
            reason = std::strerror(errno);
            return false;
        }
        m_kind = Kind::kDirect;
        return true;
    }
    // A regular file, or none yet (a link may lead to one that does not exist).
    std::string target;
    if (!FollowLinks(name, target)) {
        reason = std::strerror(errno);
        return false;
    }
    return OpenTemporary(target, exists, info, reason);
}

bool MarkupOutput::OpenTemporary(const std::string& target, bool exists, const struct stat& info,
                                 std::string& reason) {
    std::string temporary;
    {
        // No signal between the making of the file and its registration for removal.
        EndingSignalsBlocked blocked;
        m_fd = KxCreateTemporaryBeside(target, m_target, temporary);
        if (m_fd < 0) {
            reason = std::strerror(errno);
            return false;
        }
        m_temporary = temporary;
        RemoveOnSignal(m_temporary);
    }
    m_kind = Kind::kReplace;
    mode_t mode = 0;
    if (exists) {
        // Owner first: a change of owner clears the set-user-ID and set-group-ID bits. Where the
        // owner cannot be kept (another user's file) the group may still be; where neither can,
        // the new file is this user's, as an editor would leave it.
        const bool kept = fchown(m_fd, info.st_uid, info.st_gid) == 0 ||
                          fchown(m_fd, static_cast<uid_t>(-1), info.st_gid) == 0;
        static_cast<void>(kept);
        mode = info.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    if (fchmod(m_fd, mode) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    return true;
}

bool MarkupOutput::Write(COXParser& parser, std::string& reason) {
    COXParserElement& root = *parser.Root();
    if (root.NumObjects() > 0) {
        HANDLE file = KxCreateHandleOnDescriptor(m_fd);
        if (file == INVALID_HANDLE_VALUE) {
            reason = std::strerror(errno);
            return false;
        }
        if (parser.IsStandardXml()) {
            if (!parser.WriteStandardXml(file)) {
                // A failed write shows at the close; else the tree was not written at all.
                const bool closed = CloseHandle(file);
                reason =
                    closed ? "the tree cannot be written as standard XML" : std::strerror(errno);
                return false;
            }
        } else {
            for (int index = 0; index < root.NumObjects(); ++index) {
                parser.WriteObject(file, root.Object(index), 0);
            }
        }
        // The handle reports the first failed write, or a failed close.
        if (!CloseHandle(file)) {
            reason = std::strerror(errno);
            return false;
        }
    }
    return Finish(reason);
}

bool MarkupOutput::Finish(std::string& reason) {
    if (m_kind == Kind::kStream) {
        return true;
    }
    const int fd = m_fd;
    m_fd = -1;
    if (!KxCloseReporting(fd)) {
        reason = std::strerror(errno);
        return false;
    }
    if (m_kind == Kind::kReplace) {
        EndingSignalsBlocked blocked;
        if (rename(m_temporary.c_str(), m_target.c_str()) != 0) {
            reason = std::strerror(errno);
            return false;
        }
        m_temporary.clear();
        RemoveOnSignal(std::string());
    }
    return true;
}

}  // namespace KxTool
