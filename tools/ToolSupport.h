// What the command-line tools share: their file names, their terminal text and keeping the
// library away from the user's drive root.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace KxTool {

// Exit statuses common to the tools.
constexpr int kExitOk = 0;
constexpr int kExitFound = 1;  // the input was read and has problems (parse errors, leaks)
constexpr int kExitUsage = 2;  // bad usage, or an input that cannot be read or written
constexpr int kGoOn = -1;      // not an exit status: the tool goes on

// Call first in main. The library writes its leak report when the program ends, and the memory
// tracker that report creates empties the memory log of drive C: the tools point drive C at a
// place where nothing can be created, so that running them changes no file of the user's drive
// root (a tool that reads that log must not wipe it). Debug output is dropped.
void DetachFromDriveRoot();

// The name of the program, for messages ("kxmarkup").
void SetProgramName(const char* name);
const char* ProgramName();

// Prints "<program>: <message>" and a line feed on standard error.
void PrintError(const std::string& message);

// A file name from the command line as the library takes it: the wide form of its UTF-8 bytes,
// with "./" in front of a name that begins with a drive letter and a colon ("C:x" is a file of
// the current directory, never a path of the library's drive mapping). False when the name is
// not valid UTF-8, which a wide name could not give back.
bool LibraryPath(const std::string& hostPath, std::wstring& libraryPath);

// Wide text as UTF-8, for the terminal.
std::string Utf8(const std::wstring& text);
std::string Utf8(const wchar_t* text);

// The lines of text, split at each line feed (which they do not keep); a text that does not end
// with one ends with its last line, and an empty text has none.
template <class Text>
std::vector<Text> SplitLines(const Text& text) {
    std::vector<Text> lines;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find(typename Text::value_type('\n'), start);
        end = end == Text::npos ? text.size() : end;
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Writes bytes to standard output; false, after printing why, when the stream reports an error.
bool WriteStandardOutput(const std::string& bytes);

// Reads a whole file of this system, or standard input for "-"; false with a reason ("No such
// file or directory", "Is a directory", ...) when it cannot be read.
bool ReadInput(const std::string& operand, std::string& bytes, std::string& reason);

// ---- what the tools report, in the form editors and build tools read from compilers

// A file operand as messages name it: "<stdin>" for "-", else the name itself.
std::string ShownName(const std::string& operand);

// Prints "<program>: cannot read 'NAME': REASON" (or "cannot write"): the one wording of both
// tools for an input or output they cannot use.
void PrintCannotRead(const std::string& operand, const std::string& reason);
void PrintCannotWrite(const std::string& operand, const std::string& reason);

// A warning is a problem after which the input was still read to its end; an error is one that
// stopped it.
enum class Severity { kWarning, kError };

// Prints "FILE:LINE:COLUMN: error: MESSAGE [CODE]" ("warning:" for a warning; no "[CODE]" when
// code is 0) on standard error, unless --quiet was given, and counts it for ReportedStatus.
void PrintDiagnostic(const std::string& file, int line, int column, Severity severity,
                     const std::string& message, int code = 0);

// kExitFound when an error, or a warning without --warnings-ok, was reported; else kExitOk.
int ReportedStatus();

// Options: IsOption matches "--name" and "--name=value"; TakeOptionValue takes the value of
// either form (the next argument for the second), false when it is missing.
bool IsOption(const std::string& arg, const std::string& name);
bool TakeOptionValue(const std::string& arg, const std::string& name, int& index, int argc,
                     char** argv, std::string& value);

// Prints "<program>: <message> (see '<program> --help')"; returns kExitUsage.
int UsageError(const std::string& message);

// Makes name (an iconv name) the narrow code page when it is not empty; returns kGoOn, or the
// usage error's status when the code page is unknown.
int SelectCodePage(const std::string& name);

// What every tool's command line holds besides its own options.
struct CommandLine {
    std::vector<std::string> operands;
    std::string codePage;  // empty: UTF-8
};

// The help text of the options ReadCommandLine reads, for a tool's usage text.
#define KXTOOL_COMMON_OPTIONS_HELP                                                       \
    "  -q, --quiet          print no diagnostic lines (the exit status still tells)\n"   \
    "  --warnings-ok        exit with 0 when only warnings were reported\n"              \
    "  --code-page NAME     the encoding of input without a byte-order mark (an iconv\n" \
    "                       name such as GBK; default UTF-8)\n"                          \
    "  -h, --help           show this help and exit\n"                                   \
    "  --version            show the version and exit\n"

// A tool's own options, for an option argument the shared reader does not know: returns kGoOn
// when it took the option (and its value, advancing index), kNotOwnOption when it is none of its
// own, else the exit status to end with (after printing why).
constexpr int kNotOwnOption = -2;
using OwnOptionReader = std::function<int(const std::string& arg, int& index)>;

// Reads argv: operands, "--" (the rest are operands), -h and --help (print usage), --version,
// --code-page NAME, -q or --quiet and --warnings-ok (which set how PrintDiagnostic and
// ReportedStatus work); every other option goes to readOwnOption (none when it is empty).
// Returns kGoOn, or the exit status when the tool is done (help, version, a usage error).
int ReadCommandLine(int argc, char** argv, const char* usage, CommandLine& line,
                    const OwnOptionReader& readOwnOption = nullptr);

}  // namespace KxTool
