// Where kxmarkup writes a document, chosen so that nothing is replaced that was not asked for:
// standard output; a regular file (or a new one), made as a temporary beside it that takes its
// place only when complete; or a device, FIFO or socket, written straight into.
#pragma once

#include <sys/stat.h>

#include <string>

class COXParser;

namespace KxTool {

class MarkupOutput {
public:
    MarkupOutput() = default;
    MarkupOutput(const MarkupOutput&) = delete;
    MarkupOutput& operator=(const MarkupOutput&) = delete;
    // Removes a temporary that did not take its target's place.
    ~MarkupOutput();

    // Gets ready to write name ("-" is standard output). A symbolic link stands for the file it
    // leads to, which is replaced while the link stays. A temporary gets the mode of the file it
    // replaces and, where the system permits, its owner and group, and is removed when the
    // program is ended by SIGINT, SIGTERM or SIGHUP. False with a reason when name cannot be
    // written.
    bool Open(const std::string& name, std::string& reason);

    // Writes the children of the parser's root with the library's writer, then puts the output
    // in place (the temporary is renamed over its target). False with a reason when a write,
    // the close or the rename fails; the target is then as it was.
    bool Write(COXParser& parser, std::string& reason);

private:
    enum class Kind { kNone, kStream, kReplace, kDirect };

    bool OpenTemporary(const std::string& target, bool exists, const struct stat& info,
                       std::string& reason);
    bool Finish(std::string& reason);

    Kind m_kind = Kind::kNone;
    int m_fd = -1;
    std::string m_target;     // the file a temporary replaces
    std::string m_temporary;  // the temporary; empty when there is none to remove
};

}  // namespace KxTool
