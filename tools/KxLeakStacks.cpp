#include "KxLeakStacks.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "ToolSupport.h"

extern char** environ;

namespace KxTool {

namespace {

// One frame line of the stack file: "\t#N\tMODULE+0xOFFSET[\tFUNCTION]".
struct Frame {
    std::string index;     // "#N"
    std::string module;    // path of the module
    std::string offset;    // "0x..."
    std::string function;  // as the tracker named it; may be empty
};

bool ReadFrame(const std::string& line, Frame& frame) {
    if (line.size() < 3 || line[0] != '\t' || line[1] != '#') {
        return false;
    }
    size_t indexEnd = line.find('\t', 1);
    if (indexEnd == std::string::npos) {
        return false;
    }
    size_t locationEnd = line.find('\t', indexEnd + 1);
    std::string location =
        line.substr(indexEnd + 1, locationEnd == std::string::npos ? std::string::npos
                                                                   : locationEnd - indexEnd - 1);
    size_t plus = location.rfind("+0x");
    frame.index = line.substr(1, indexEnd - 1);
    frame.module = plus == std::string::npos ? std::string() : location.substr(0, plus);
    frame.offset = plus == std::string::npos ? location : location.substr(plus + 1);
    frame.function =
        locationEnd == std::string::npos ? std::string() : line.substr(locationEnd + 1);
    return true;
}

// Where a frame's call lies: the functions inlined there, innermost first, the last being the
// frame's own function.
struct Call {
    std::string function;
    std::string fileLine;
};
using Place = std::vector<Call>;

// Runs addr2line on one module's offsets; false when it cannot be run. Its output gives for each
// address a line with the address, then two lines per function inlined at it and one for the
// function itself: the name, then FILE:LINE (?? for what it does not know).
bool RunAddr2line(const std::string& module, const std::vector<std::string>& offsets,
                  std::vector<Place>& places) {
    std::vector<std::string> arguments = {"addr2line", "-a", "-f", "-C", "-i", "-e", module};
    arguments.insert(arguments.end(), offsets.begin(), offsets.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(&argument[0]);
    }
    argv.push_back(nullptr);
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    int spawned = posix_spawnp(&child, "addr2line", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t got; spawned == 0 && (got = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        output.append(buffer, static_cast<size_t>(got));
    }
    close(pipeFds[0]);
    int status = 0;
    if (spawned != 0 || waitpid(child, &status, 0) < 0 || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return false;
    }
    const std::vector<std::string> lines = SplitLines(output);
    for (size_t at = 0; at < lines.size();) {
        if (lines[at].compare(0, 2, "0x") != 0) {
            return false;
        }
        places.emplace_back();
        for (++at; at + 1 < lines.size() && lines[at].compare(0, 2, "0x") != 0; at += 2) {
            size_t note = lines[at + 1].find(" (discriminator");
            places.back().push_back(Call{lines[at], lines[at + 1].substr(0, note)});
        }
    }
    return places.size() == offsets.size();
}

// The places of every frame, by module and offset; frames addr2line cannot place are absent.
std::map<std::pair<std::string, std::string>, Place> Symbolise(const std::vector<Frame>& frames) {
    std::map<std::string, std::set<std::string>> byModule;
    for (const Frame& frame : frames) {
        if (!frame.module.empty()) {
            byModule[frame.module].insert(frame.offset);
        }
    }
    std::map<std::pair<std::string, std::string>, Place> places;
    constexpr size_t kPerRun = 256;  // keeps each command line short
    for (const auto& module : byModule) {
        std::vector<std::string> offsets(module.second.begin(), module.second.end());
        for (size_t start = 0; start < offsets.size(); start += kPerRun) {
            std::vector<std::string> some(
                offsets.begin() + start,
                offsets.begin() + std::min(offsets.size(), start + kPerRun));
            std::vector<Place> found;
            if (!RunAddr2line(module.first, some, found)) {
                break;
            }
            for (size_t at = 0; at < some.size(); ++at) {
                places[{module.first, some[at]}] = found[at];
            }
        }
    }
    return places;
}

std::string BaseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "    #N FUNCTION at FILE:LINE (MODULE+0xOFFSET)", preceded by a line for each function inlined
// there ("    #N FUNCTION at FILE:LINE (inlined)", the index only on the first line).
std::string FormatFrame(const Frame& frame, const Place* place) {
    std::string text;
    std::string lead = "    " + frame.index + " ";
    const size_t calls = place ? place->size() : 0;
    for (size_t at = 0; at < std::max<size_t>(calls, 1); ++at) {
        std::string function = at < calls ? (*place)[at].function : "??";
        if (at + 1 >= calls && function == "??") {
            function = frame.function.empty() ? "??" : frame.function;
        }
        text += lead + function;
        if (at < calls && (*place)[at].fileLine.compare(0, 2, "??") != 0) {
            text += " at " + (*place)[at].fileLine;
        }
        if (at + 1 < calls) {
            text += " (inlined)\n";
        }
        lead = std::string(lead.size(), ' ');
    }
    std::string location =
        frame.module.empty() ? frame.offset : BaseName(frame.module) + "+" + frame.offset;
    return text + " (" + location + ")\n";
}

}  // namespace

std::string StackFileOf(const std::string& logFile) {
    size_t slash = logFile.rfind('/');
    size_t dot = logFile.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot == (slash == std::string::npos ? 0 : slash + 1)) {
        return logFile + "Stacks";
    }
    return logFile.substr(0, dot) + "Stacks" + logFile.substr(dot);
}

void FormatLeakStacks(const std::wstring& stackFileText, std::string& out) {
    std::vector<std::string> lines;
    for (const std::wstring& line : SplitLines(stackFileText)) {
        lines.push_back(Utf8(line));
    }
    // Each line read once: the frames in order, and for each line whether it is the next one.
    std::vector<Frame> frames;
    std::vector<bool> isFrame(lines.size());
    for (size_t at = 0; at < lines.size(); ++at) {
        Frame frame;
        if (ReadFrame(lines[at], frame)) {
            frames.push_back(std::move(frame));
            isFrame[at] = true;
        }
    }
    const auto places = Symbolise(frames);
    auto frame = frames.begin();
    for (size_t at = 0; at < lines.size(); ++at) {
        if (!isFrame[at]) {
            out += lines[at] + "\n";
            continue;
        }
        auto place = places.find({frame->module, frame->offset});
        out += FormatFrame(*frame, place == places.end() ? nullptr : &place->second);
        ++frame;
    }
}

}  // namespace KxTool
