// kxmarkup: checks markup files, writes them back in the library's layout, and shows the tree the
// parser builds from them.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ToolSupport.h"
#include "markup/OXParser.h"

using namespace KxTool;

namespace {

const char kUsage[] =
    "Usage: kxmarkup [OPTION]... COMMAND FILE...\n"
    "Check, format or show markup files with the kxbase parser.\n"
    "\n"
    "Commands:\n"
    "  check FILE...        parse each file and print every error as\n"
    "                       FILE:LINE:COLUMN: error CODE: MESSAGE on standard error\n"
    "  format FILE [-o OUT] parse FILE and write its tree with the library's writer to OUT\n"
    "                       (replaced only when the whole file was written) or to standard\n"
    "                       output\n"
    "  tree FILE            print the tree, one node a line, indented by depth\n"
    "\n"
    "Options:\n"
    "  -o, --output OUT     the file that format writes\n"
    "  --xml                read and write standard XML 1.0 (the parser's standard XML mode)\n"
    "                       instead of the library's lenient dialect\n"
    "  --code-page NAME     the encoding of files without a byte-order mark (an iconv name\n"
    "                       such as GBK; default UTF-8)\n"
    "  -h, --help           show this help and exit\n"
    "  --version            show the version and exit\n"
    "\n"
    "FILE - reads standard input. File names are names of this system, taken as they are: a\n"
    "name such as C:notes.xml is a file of the current directory.\n"
    "\n"
    "Exit status: 0 when every file parsed, 1 when a file did not parse, 2 for bad usage or a\n"
    "file that cannot be read or written.\n";

struct Options {
    std::string command;
    std::vector<std::string> files;
    std::string output;  // empty: standard output
    std::string codePage;
    bool standardXml = false;  // --xml
};

// ---- parsing with the errors printed as compilers print them

enum class Outcome { kParsed, kFailed, kUnreadable };

struct ErrorPrinter {
    std::string shownName;  // the file as messages name it
    bool unreadable = false;
};

int PrintParseError(int code, const wchar_t* message, int line, int column, unsigned long data) {
    ErrorPrinter& printer = *reinterpret_cast<ErrorPrinter*>(data);
    std::fflush(stdout);
    if (code == 101) {  // only a file that cannot be read gives this code
        printer.unreadable = true;
        PrintError(Utf8(message));
    } else {
        std::fprintf(stderr, "%s:%d:%d: error %d: %s\n", printer.shownName.c_str(), line, column,
                     code, Utf8(message).c_str());
    }
    return 0;
}

Outcome ParseOne(COXParser& parser, const std::string& file) {
    ErrorPrinter printer;
    printer.shownName = file == "-" ? "<stdin>" : file;
    std::wstring path;
    if (!LibraryPath(file == "-" ? "/dev/stdin" : file, path)) {
        PrintError("file name is not valid UTF-8: " + file);
        return Outcome::kUnreadable;
    }
    parser.SetErrorRptFunction(PrintParseError, reinterpret_cast<unsigned long>(&printer));
    const int parsed = parser.ParseFile(path.c_str());
    parser.SetErrorRptFunction(nullptr, 0);
    if (printer.unreadable) {
        return Outcome::kUnreadable;
    }
    return parsed == 1 ? Outcome::kParsed : Outcome::kFailed;
}

int StatusOf(Outcome outcome) {
    switch (outcome) {
        case Outcome::kParsed:
            return kExitOk;
        case Outcome::kFailed:
            return kExitFound;
        default:
            return kExitUsage;
    }
}

int RunCheck(const Options& options) {
    int status = kExitOk;
    for (const std::string& file : options.files) {
        COXParser parser;
        parser.SetStandardXml(options.standardXml);
        const int fileStatus = StatusOf(ParseOne(parser, file));
        status = fileStatus > status ? fileStatus : status;
    }
    return status;
}

// ---- tree

const char* TypeName(int type) {
    switch (type) {
        case OBJ_CDATA:
            return "cdata";
        case OBJ_COMMENT:
            return "comment";
        case OBJ_ELEMENT:
            return "element";
        case OBJ_MARKUP:
            return "markup";
        case OBJ_TEXT:
            return "text";
        case OBJ_PROCINST:
            return "instruction";
        case OBJ_RAWTEXT:
            return "raw-text";
        default:
            return "object";
    }
}

// text in double quotes, with backslash escapes for the quote, the backslash and control
// characters, so that every node stays on its line.
void AppendQuoted(std::string& out, const wchar_t* text) {
    std::wstring quoted = L"\"";
    for (const wchar_t* p = text; *p != 0; ++p) {
        switch (*p) {
            case L'"':
                quoted += L"\\\"";
                break;
            case L'\\':
                quoted += L"\\\\";
                break;
            case L'\n':
                quoted += L"\\n";
                break;
            case L'\r':
                quoted += L"\\r";
                break;
            case L'\t':
                quoted += L"\\t";
                break;
            default:
                if (*p < 0x20 || *p == 0x7F) {
                    wchar_t escape[8];
                    std::swprintf(escape, 8, L"\\x%02X", static_cast<unsigned int>(*p));
                    quoted += escape;
                } else {
                    quoted += *p;
                }
        }
    }
    quoted += L'"';
    out += Utf8(quoted);
}

void AppendAttributes(std::string& out, COXParserElement& element) {
    for (int index = 0; index < element.NumAttributes(); ++index) {
        COXAttribute& attribute = *element.Attribute(index);
        out += ' ';
        out += Utf8(attribute.GetName());
        out += '=';
        if (attribute.GetAttributeType() == ATTR_INTEGER) {
            out += std::to_string(attribute.GetIntValue());
        } else {
            AppendQuoted(out, attribute.GetStringValue());
        }
    }
}

void AppendTree(std::string& out, COXParserObject& object, int depth) {
    out.append(static_cast<size_t>(depth) * 2, ' ');
    const int type = object.GetType();
    out += TypeName(type);
    out += ' ';
    if (type != OBJ_ELEMENT) {
        AppendQuoted(out, object.GetText());
        out += '\n';
        return;
    }
    auto& element = static_cast<COXParserElement&>(object);
    out += Utf8(element.GetName());
    AppendAttributes(out, element);
    out += '\n';
    for (int index = 0; index < element.NumObjects(); ++index) {
        AppendTree(out, *element.Object(index), depth + 1);
    }
}

int RunTree(const Options& options) {
    COXParser parser;
    parser.SetStandardXml(options.standardXml);
    const Outcome outcome = ParseOne(parser, options.files[0]);
    if (outcome != Outcome::kParsed) {
        return StatusOf(outcome);
    }
    std::string out;
    COXParserElement& root = *parser.Root();
    for (int index = 0; index < root.NumObjects(); ++index) {
        AppendTree(out, *root.Object(index), 0);
    }
    if (!WriteBytes(stdout, out)) {
        PrintError(std::string("cannot write to standard output: ") + std::strerror(errno));
        return kExitUsage;
    }
    return kExitOk;
}

// ---- format

// A temporary file beside target (or in the temporary folder for standard output), which the
// writer fills before it takes the target's place.
class TemporaryOutput {
public:
    ~TemporaryOutput() {
        if (!m_path.empty()) {
            unlink(m_path.c_str());
        }
    }
    // Creates the file with the permissions the target has, or a new file would get.
    bool Create(const std::string& target) {
        std::string folder = TemporaryFolder(target);
        m_path = folder + "/.kxmarkup-XXXXXX";
        const int fd = mkstemp(&m_path[0]);
        if (fd < 0) {
            m_path.clear();
            return false;
        }
        fchmod(fd, TargetMode(target));
        close(fd);
        return true;
    }
    const std::string& Path() const { return m_path; }
    // Moves the file over target; false with errno set when that fails.
    bool Replace(const std::string& target) {
        if (rename(m_path.c_str(), target.c_str()) != 0) {
            return false;
        }
        m_path.clear();
        return true;
    }
    // Copies the file to standard output; false when a read or write fails.
    bool CopyTo(std::FILE* stream) const {
        std::FILE* in = std::fopen(m_path.c_str(), "rb");
        if (in == nullptr) {
            return false;
        }
        char chunk[65536];
        bool ok = true;
        while (size_t got = std::fread(chunk, 1, sizeof(chunk), in)) {
            ok = ok && std::fwrite(chunk, 1, got, stream) == got;
        }
        ok = ok && !std::ferror(in) && std::fflush(stream) == 0;
        std::fclose(in);
        return ok;
    }

private:
    static std::string TemporaryFolder(const std::string& target) {
        if (target.empty()) {
            const char* folder = getenv("TMPDIR");
            return folder != nullptr && *folder != 0 ? folder : "/tmp";
        }
        const size_t slash = target.rfind('/');
        if (slash == std::string::npos) {
            return ".";
        }
        return slash == 0 ? "/" : target.substr(0, slash);
    }
    static mode_t TargetMode(const std::string& target) {
        struct stat info;
        if (!target.empty() && stat(target.c_str(), &info) == 0) {
            return info.st_mode & 07777;
        }
        const mode_t mask = umask(0);
        umask(mask);
        return 0666 & ~mask;
    }

    std::string m_path;
};

int RunFormat(const Options& options) {
    const std::string& target = options.output;
    struct stat info;
    if (!target.empty() && stat(target.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        PrintError("cannot write '" + target + "': Is a directory");
        return kExitUsage;
    }
    COXParser parser;
    parser.SetStandardXml(options.standardXml);
    const Outcome outcome = ParseOne(parser, options.files[0]);
    if (outcome != Outcome::kParsed) {
        return StatusOf(outcome);
    }
    const std::string shownTarget = target.empty() ? "standard output" : "'" + target + "'";
    TemporaryOutput temporary;
    std::wstring libraryPath;
    if (!temporary.Create(target)) {
        PrintError("cannot create a temporary file for " + shownTarget + ": " +
                   std::strerror(errno));
        return kExitUsage;
    }
    if (!LibraryPath(temporary.Path(), libraryPath)) {
        PrintError("cannot write " + shownTarget + ": its folder name is not valid UTF-8");
        return kExitUsage;
    }
    // An empty tree makes an empty file; the writer itself refuses to write one.
    if (parser.Root()->NumObjects() > 0 && parser.WriteFile(libraryPath.c_str()) != 1) {
        PrintError("cannot write " + shownTarget + ": the writer failed (disk full?)");
        return kExitUsage;
    }
    const bool done = target.empty() ? temporary.CopyTo(stdout) : temporary.Replace(target);
    if (!done) {
        PrintError("cannot write " + shownTarget + ": " + std::strerror(errno));
        return kExitUsage;
    }
    return kExitOk;
}

// ---- command line

// Reads the command line into options; returns kGoOn, else the exit status.
int ReadOptions(int argc, char** argv, Options& options) {
    bool hasOutput = false;
    auto readOutputOption = [&](const std::string& arg, int& index) {
        if (arg == "--xml") {
            options.standardXml = true;
            return kGoOn;
        }
        if (arg != "-o" && !IsOption(arg, "--output")) {
            return kNotOwnOption;
        }
        if (!TakeOptionValue(arg, arg == "-o" ? "-o" : "--output", index, argc, argv,
                             options.output) ||
            options.output.empty()) {
            return UsageError("option '" + arg + "' needs a file name");
        }
        hasOutput = true;
        return kGoOn;
    };
    CommandLine line;
    const int status = ReadCommandLine(argc, argv, kUsage, line, readOutputOption);
    if (status != kGoOn) {
        return status;
    }
    const std::vector<std::string>& operands = line.operands;
    options.codePage = line.codePage;
    if (operands.empty()) {
        return UsageError("no command given");
    }
    options.command = operands[0];
    options.files.assign(operands.begin() + 1, operands.end());
    if (options.command != "check" && options.command != "format" && options.command != "tree") {
        return UsageError("unknown command '" + options.command + "'");
    }
    if (options.files.empty()) {
        return UsageError("'" + options.command + "' needs a file");
    }
    if (options.command != "check" && options.files.size() > 1) {
        return UsageError("'" + options.command + "' takes one file");
    }
    if (hasOutput && options.command != "format") {
        return UsageError("option '-o' belongs to 'format'");
    }
    return kGoOn;
}

}  // namespace

int main(int argc, char** argv) {
    DetachFromDriveRoot();
    SetProgramName("kxmarkup");
    Options options;
    int status = ReadOptions(argc, argv, options);
    if (status == kGoOn) {
        status = SelectCodePage(options.codePage);
    }
    if (status != kGoOn) {
        return status;
    }
    if (options.command == "check") {
        return RunCheck(options);
    }
    if (options.command == "tree") {
        return RunTree(options);
    }
    return RunFormat(options);
}
