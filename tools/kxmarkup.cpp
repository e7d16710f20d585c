// kxmarkup: checks markup files, writes them back in the library's layout, and shows the tree the
// parser builds from them.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "MarkupOutput.h"
#include "ToolSupport.h"
#include "markup/OXParser.h"

using namespace KxTool;

namespace {

constexpr int kEmptyDocument = 120;  // the parser's code for a document with nothing in it

const char kUsage[] =
    "Usage: kxmarkup [OPTION]... COMMAND FILE...\n"
    "Check, format or show markup files with the kxbase parser.\n"
    "\n"
    "Commands:\n"
    "  check FILE...        parse each file and print what it finds on standard error\n"
    "  format FILE [-o OUT] parse FILE and write its tree with the library's writer to\n"
    "                       standard output or to OUT\n"
    "  tree FILE            print the tree, one node a line, indented by depth\n"
    "\n"
    "Options:\n"
    "  -o, --output OUT     the file that format writes (- for standard "
    "output)\n"
    "  --xml                read and write standard XML 1.0 (the parser's standard XML mode)\n"
    "                       instead of the library's lenient dialect\n" KXTOOL_COMMON_OPTIONS_HELP
    "\n"
    "FILE - reads standard input. File names are names of this system, taken as they are: a\n"
    "name such as C:notes.xml is a file of the current directory.\n"
    "\n"
    "Problems are printed as FILE:LINE:COLUMN: error: MESSAGE [CODE] for one that stopped the\n"
    "parse, and as FILE:LINE:COLUMN: warning: MESSAGE [CODE] for one the parser read past (a\n"
    "bad entity reference, a stray end tag, an empty document).\n"
    "\n"
    "A regular OUT is replaced only when the whole file is written, keeping its mode and, where\n"
    "permitted, its owner and group; a symbolic link keeps leading to the file it names, which\n"
    "is replaced; a device, FIFO or socket is written into as it is.\n"
    "\n"
    "Exit status: 0 when nothing was reported, 1 when an error was (or a warning, unless\n"
    "--warnings-ok is given), 2 for bad usage or a file that cannot be read or written.\n";

struct Options {
    std::string command;
    std::vector<std::string> files;
    // The default "-" cannot be told from a "-" given by the user, which is why ReadOptions tracks
    // the use of -o in a flag of its own.
    std::string output = "-";
    std::string codePage;
    bool standardXml = false;  // --xml
};

// ---- parsing with the problems printed as compilers print them

enum class Outcome { kParsed, kFailed, kUnreadable };

// Receives the parser's reports of one file. Only the last report of a parse that fails is the
// one that stopped it: each report is held until the next one, or the end, tells which it is.
class ParseReporter {
public:
    explicit ParseReporter(const std::string& file) : m_file(file) {}

    // Plain function for the parser's callback; data carries the address of the reporter that
    // ParseOne registered. The message is converted to a string of the reporter's own, since it is
    // held after this call returns.
    static int Receive(int code, const wchar_t* message, int line, int column, unsigned long data) {
        reinterpret_cast<ParseReporter*>(data)->Hold(code, Utf8(message), line, column);
        return 0;
    }

    // Prints the report still held, as an error when the parse failed.
    void Finish(bool parsed) {
        // After reports A and B, A was already printed as a warning when B arrived. B is printed
        // here, as an error if the parse failed and as a warning if it went through.
        if (m_held) {
            Print(parsed ? Severity::kWarning : Severity::kError);
        }
    }
    bool Unreadable() const { return m_unreadable; }

private:
    void Hold(int code, std::string message, int line, int column) {
        if (code == 101) {  // only a file that cannot be read gives this code
            // "Unable to read file '...': REASON.": the reason for the tools' own wording.
            const size_t colon = message.rfind(": ");
            std::string reason = colon == std::string::npos ? message : message.substr(colon + 2);
            if (!reason.empty() && reason.back() == '.') {
                reason.pop_back();
            }
            // Nothing is held for this code. ParseOne sees the flag and returns before Finish, so
            // the problem is not printed a second time as a parse error.
            m_unreadable = true;
            PrintCannotRead(m_file, reason);
            return;
        }
        // Another report has come, so the held one did not stop the parse and can go out as a
        // warning. This must happen before the fields below are overwritten.
        if (m_held) {
            Print(Severity::kWarning);
        }
        m_held = true;
        m_code = code;
        m_message = std::move(message);
        m_line = line;
        m_column = column;
    }
    void Print(Severity severity) {
        PrintDiagnostic(ShownName(m_file), m_line, m_column, severity, m_message, m_code);
        // Cleared so that neither Finish nor the next Hold prints the same report again.
        m_held = false;
    }

    std::string m_file;
    bool m_unreadable = false;
    bool m_held = false;
    int m_code = 0;
    std::string m_message;
    int m_line = 0;
    int m_column = 0;
};

// Parses one file and prints its problems; the tree stays in the caller's parser, to be used only
// after kParsed. The caller sets the XML mode beforehand.
Outcome ParseOne(COXParser& parser, const std::string& file) {
    std::wstring path;
    // ParseFile takes a path, so standard input is named by its device. Messages keep using the
    // name the user gave.
    if (!LibraryPath(file == "-" ? "/dev/stdin" : file, path)) {
        PrintCannotRead(file, "its name is not valid UTF-8");
        return Outcome::kUnreadable;
    }
    ParseReporter reporter(file);
    // The callback's data is an unsigned long, so the reporter's address travels as a number and
    // Receive casts it back.
    parser.SetErrorRptFunction(ParseReporter::Receive, reinterpret_cast<unsigned long>(&reporter));
    const int parsed = parser.ParseFile(path.c_str());
    // The reporter is local while the parser outlives this call, so the callback is taken away
    // before its address goes stale.
    parser.SetErrorRptFunction(nullptr, 0);
    if (reporter.Unreadable()) {
        return Outcome::kUnreadable;
    }
    // Only a result of exactly 1 counts as a parse that succeeded, here and in the returned
    // outcome.
    reporter.Finish(parsed == 1);
    // Prints a warning but still returns kParsed, so format and tree carry on with the empty tree;
    // the exit status learns of the warning through ReportedStatus in main.
    if (parsed == 1 && parser.IsEmpty()) {
        // The parser takes an empty text as an empty tree; for a file that is a problem.
        PrintDiagnostic(ShownName(file), 1, 1, Severity::kWarning,
                        Utf8(parser.TranslateErrorCode(kEmptyDocument)), kEmptyDocument);
    }
    return parsed == 1 ? Outcome::kParsed : Outcome::kFailed;
}

int StatusOf(Outcome outcome) {
    switch (outcome) {
        case Outcome::kParsed:
            return kExitOk;
        case Outcome::kFailed:
            return kExitFound;
        // Stands for kUnreadable, which shares the status of bad usage.
        default:
            return kExitUsage;
    }
}

int RunCheck(const Options& options) {
    int status = kExitOk;
    for (const std::string& file : options.files) {
        // A fresh parser for each file keeps the tree and state of one from reaching the next.
        COXParser parser;
        parser.SetStandardXml(options.standardXml);
        const int fileStatus = StatusOf(ParseOne(parser, file));
        // Keeps the gravest status and goes on to the remaining files: results of 1, 2 and 0 end
        // as 2.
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
        // Gives types without a case of their own a neutral name, so AppendTree has a word to
        // print for every node.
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
                    // The values that reach this are below 0x20 or equal to 0x7F, so two hex
                    // digits suffice: 7 becomes \x07. That is four characters and the terminator,
                    // within the eight reserved.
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
        // Integers are written bare and other values quoted, as in width=12 name="a", so the
        // output shows how the parser typed the attribute.
        if (attribute.GetAttributeType() == ATTR_INTEGER) {
            out += std::to_string(attribute.GetIntValue());
        } else {
            AppendQuoted(out, attribute.GetStringValue());
        }
    }
}

// Writes the node before its children, two spaces for each level, so a node at depth 2 starts
// after four spaces. It calls itself once a child, so the call stack grows with the nesting of the
// document.
void AppendTree(std::string& out, COXParserObject& object, int depth) {
    out.append(static_cast<size_t>(depth) * 2, ' ');
    const int type = object.GetType();
    out += TypeName(type);
    out += ' ';
    // Only elements have a name, attributes and children to show; the type test is also what makes
    // the downcast below valid.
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
    // ReadOptions has made sure that tree and format have exactly one file, so files[0] exists.
    const Outcome outcome = ParseOne(parser, options.files[0]);
    if (outcome != Outcome::kParsed) {
        return StatusOf(outcome);
    }
    std::string out;
    COXParserElement& root = *parser.Root();
    // The root is only the parser's container for the top-level nodes, so its children are printed
    // at depth 0 and it gets no line itself. For an empty document the output is empty.
    for (int index = 0; index < root.NumObjects(); ++index) {
        AppendTree(out, *root.Object(index), 0);
    }
    if (!WriteStandardOutput(out)) {
        return kExitUsage;
    }
    return kExitOk;
}

// ---- format

int RunFormat(const Options& options) {
    // The output is made ready first: one that cannot be written is told before a long parse.
    MarkupOutput output;
    std::string reason;
    if (!output.Open(options.output, reason)) {
        PrintCannotWrite(options.output, reason);
        return kExitUsage;
    }
    COXParser parser;
    parser.SetStandardXml(options.standardXml);
    const Outcome outcome = ParseOne(parser, options.files[0]);
    // A failed parse returns without calling Write, so no partial tree is written; output is
    // released as it goes out of scope.
    if (outcome != Outcome::kParsed) {
        return StatusOf(outcome);
    }
    if (!output.Write(parser, reason)) {
        PrintCannotWrite(options.output, reason);
        return kExitUsage;
    }
    return kExitOk;
}

// ---- command line

// Reads the command line into options; returns kGoOn, else the exit status.
int ReadOptions(int argc, char** argv, Options& options) {
    bool hasOutput = false;
    // The options of kxmarkup's own, one branch each.
    auto readOwnOption = [&](const std::string& arg, int& index) {
        if (arg == "--xml") {
            options.standardXml = true;
            return kGoOn;
        }
        if (arg == "-o" || IsOption(arg, "--output")) {
            if (!TakeOptionValue(arg, arg == "-o" ? "-o" : "--output", index, argc, argv,
                                 options.output) ||
                options.output.empty()) {
                return UsageError("option '" + arg + "' needs a file name");
            }
            hasOutput = true;
            return kGoOn;
        }
        return kNotOwnOption;
    };
    CommandLine line;
    const int status = ReadCommandLine(argc, argv, kUsage, line, readOwnOption);
    if (status != kGoOn) {
        return status;
    }
    const std::vector<std::string>& operands = line.operands;
    // Copied out because the CommandLine is local to this function, while main selects the code
    // page later.
    options.codePage = line.codePage;
    if (operands.empty()) {
        return UsageError("no command given");
    }
    options.command = operands[0];
    options.files.assign(operands.begin() + 1, operands.end());
    // The command is checked before the files, so a mistyped command is named even when no file
    // follows it. main relies on only these three getting through.
    if (options.command != "check" && options.command != "format" && options.command != "tree") {
        return UsageError("unknown command '" + options.command + "'");
    }
    if (options.files.empty()) {
        return UsageError("'" + options.command + "' needs a file");
    }
    // Only check loops over its files; the other two read files[0] alone, so "tree a b" is refused
    // rather than b being silently ignored.
    if (options.command != "check" && options.files.size() > 1) {
        return UsageError("'" + options.command + "' takes one file");
    }
    // Tests the flag rather than options.output, so that even "check -o - FILE" is refused.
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
        // Done before any command runs, so that parsing and writing find the code page already
        // chosen.
        status = SelectCodePage(options.codePage);
    }
    if (status != kGoOn) {
        return status;
    }
    try {
        if (options.command == "check") {
            status = RunCheck(options);
        } else if (options.command == "tree") {
            status = RunTree(options);
        } else {
            status = RunFormat(options);
        }
    } catch (const std::bad_alloc&) {
        // Caught so that the stack unwinds: an unfinished temporary is removed on the way.
        PrintError("out of memory");
        return kExitUsage;
    }
    // Combines what the command returned with what the printed problems call for, the larger
    // winning: a file that parsed with a counted warning gives 1, not 0.
    return std::max(status, ReportedStatus());
}
