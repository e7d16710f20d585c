/*
 * Forks a child for each pair of contender and document, lets it take all the figures, and carries
 * them back through a pipe as one fixed-size message. The parent reads that message, then waits
 * for the child, and accepts the figures only if the message is complete and the child exited with
 * status 0. Otherwise it builds an outcome of failed cells from the child's status. If no pipe or
 * child can be created, the same measurements run in the calling process.
 */
#include "IsolatedMeasure.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kxbench {
namespace {

// A contender that takes longer than this on one document is taken to hang.
const unsigned kTimeLimitSeconds = 600;

// What the child sends back through the pipe: plain data of fixed size.
struct OutcomeMessage {
    // The struct crosses the pipe as raw bytes, so its fields must hold no pointers or owning
    // objects. That is why the error is a character array here and a std::string in
    // ContenderOutcome. Both ends run the same program image, so the layout matches.
    Figure parse;
    Figure release;
    Figure write;
    Figure writeTmpfs;
    Figure memory;
    long elements;
    char error[1024];
};

ContenderOutcome MeasureHere(Contender& contender, const Document& document,
                             const WritePaths& writePaths, const MeasureSettings& settings) {
    ContenderOutcome outcome;
    contender.Prepare(document);
    outcome.memory = MeasureMemory(contender, document, &outcome.elements);
    outcome.parse = MeasureParse(contender, document, settings);
    // The release figure is a share of the parse time, so it needs a parse that succeeded.
    if (outcome.parse.ok) {
        outcome.release = MeasureRelease(contender, document, outcome.parse.value, settings);
    }
    outcome.write = MeasureWrite(contender, document, writePaths.disk, settings);
    if (!writePaths.tmpfs.empty()) {
        outcome.writeTmpfs = MeasureWrite(contender, document, writePaths.tmpfs, settings);
    }
    // A figure that was not measured is no failure, so a contender that cannot write leaves the
    // error empty.
    bool failed = (outcome.parse.measured && !outcome.parse.ok) ||
                  (outcome.write.measured && !outcome.write.ok) ||
                  (outcome.writeTmpfs.measured && !outcome.writeTmpfs.ok);
    if (failed) {
        outcome.error = contender.Error();
    }
    return outcome;
}

// Moves size bytes with transfer (read or write), again after an interruption; false when the
// other end fails or ends first.
template <class Byte, class Transfer>
bool TransferAll(int fd, Byte* bytes, size_t size, Transfer transfer) {
    // A pipe may pass on fewer bytes than asked. If 500 of 1200 bytes move, the pointer advances
    // by 500 and the next round asks for 700. A result of 0 from read means that the writer has
    // closed its end.
    while (size > 0) {
        ssize_t moved = transfer(fd, bytes, size);
        if (moved < 0 && errno == EINTR) {
            continue;
        }
        if (moved <= 0) {
            return false;
        }
        bytes += moved;
        size -= static_cast<size_t>(moved);
    }
    return true;
}

bool WriteAll(int fd, const void* data, size_t size) {
    return TransferAll(fd, static_cast<const char*>(data), size, ::write);
}

bool ReadAll(int fd, void* data, size_t size) {
    return TransferAll(fd, static_cast<char*>(data), size, ::read);
}

[[noreturn]] void RunChild(int fd, Contender& contender, const Document& document,
                           const WritePaths& writePaths, const MeasureSettings& settings) {
    ContenderOutcome outcome = MeasureHere(contender, document, writePaths, settings);
    // The values must follow the field order of OutcomeMessage, as several share one type and a
    // swap would still compile.
    OutcomeMessage message{outcome.parse,
                           outcome.release,
                           outcome.write,
                           outcome.writeTmpfs,
                           outcome.memory,
                           outcome.elements,
                           {}};
    // Longer errors are cut to 1023 characters plus the terminator.
    std::snprintf(message.error, sizeof(message.error), "%s", outcome.error.c_str());
    // _exit skips the exit handlers and static destructors inherited from the parent. The status
    // tells the parent whether the whole message was written.
    _exit(WriteAll(fd, &message, sizeof(message)) ? 0 : 1);
}

// Every cell failed, with the reason the child gave none.
ContenderOutcome Crashed(Contender& contender, int status) {
    ContenderOutcome outcome;
    outcome.parse.measured = true;
    outcome.write.measured = contender.CanWrite();
    outcome.writeTmpfs.measured = contender.CanWrite();
    outcome.release.measured = contender.HoldsTree();
    outcome.memory.measured = contender.HoldsTree();
    // A child stopped by the time limit ends up here as well, because the default action of
    // SIGALRM kills the process.
    outcome.error = WIFSIGNALED(status)
                        ? "crashed with signal " + std::to_string(WTERMSIG(status)) + " (" +
                              strsignal(WTERMSIG(status)) + ")"
                        : "measurement ended with status " + std::to_string(WEXITSTATUS(status));
    return outcome;
}

}  // namespace

ContenderOutcome MeasureIsolated(Contender& contender, const Document& document,
                                 const WritePaths& writePaths, const MeasureSettings& settings) {
    int fds[2];
    // Flushed before the fork, so that the child does not inherit pending output and print it a
    // second time.
    std::fflush(nullptr);
    if (::pipe(fds) != 0) {
        return MeasureHere(contender, document, writePaths, settings);
    }
    pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return MeasureHere(contender, document, writePaths, settings);
    }
    if (child == 0) {
        ::close(fds[0]);
        ::alarm(kTimeLimitSeconds);
        // Does not return, so the child never reaches the parent's code below.
        RunChild(fds[1], contender, document, writePaths, settings);
    }
    ::close(fds[1]);
    // The parent has closed its own write end by now; if it were still open, the read below would
    // not see the end of the pipe after a crash and would block forever.
    OutcomeMessage message;
    // Reading comes before waiting, because a child blocked on a full pipe could not exit while
    // the parent waited for it.
    bool received = ReadAll(fds[0], &message, sizeof(message));
    ::close(fds[0]);
    int status = 0;
    // Repeated when a signal interrupts the wait, so that the child is reaped and status is filled
    // in.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!received || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return Crashed(contender, status);
    }
    message.error[sizeof(message.error) - 1] = '\0';
    return {message.parse,  message.release,  message.write, message.writeTmpfs,
            message.memory, message.elements, message.error};
}

}  // namespace kxbench
