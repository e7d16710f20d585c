// kxleaks: summarises the leak report of a memory log written by the kxbase memory tracker,
// grouping the leaked blocks by the source position that allocated them.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "KxLeakStacks.h"
#include "ToolSupport.h"
#include "platform/KxSystemInternal.h"

using namespace KxTool;

namespace {

const char kUsage[] =
    "Usage: kxleaks [OPTION]... LOGFILE\n"
    "List the leaks of the last leak report in a kxbase memory log (KXtestMemory.log in the\n"
    "folder Temp of the drive root): each leaked block as FILE(LINE):(SERIAL), the sites with\n"
    "most blocks first, then the total. LOGFILE - reads standard input.\n"
    "\n"
    "Options:\n"
    "  --by-site            one line a site instead: its count of blocks and its lowest and\n"
    "                       highest serial\n"
    "  --stacks             then the call stack of each leak, from the stack file beside\n"
    "                       the log (KXtestMemoryStacks.log, written when the program ran\n"
    "                       with KXBASE_TRACK_STACKS=1), with file and line where addr2line\n"
    "                       finds them\n" KXTOOL_COMMON_OPTIONS_HELP
    "\n"
    "Problems of the log itself (a report cut off, a total that does not match its list) are\n"
    "printed as LOGFILE:LINE:COLUMN: warning: MESSAGE.\n"
    "\n"
    "Exit status: 0 when the report lists no leak and nothing was reported, 1 when it lists\n"
    "leaks (or a warning was printed, unless --warnings-ok is given), 2 for bad usage, a file\n"
    "that cannot be read, or a log without a leak report.\n";

// The fixed lines and the leak line ending of the tracker's report.
const wchar_t kReportStart[] = L"开始打印泄露地址";
const wchar_t kReportEnd[] = L"结束打印泄露地址";
const wchar_t kTotalStart[] = L"总发现";
const wchar_t kTotalEnd[] = L"处内存泄露!";
const wchar_t kLeakEnd[] = L" Debug内存管理器异常：内存没有释放!";

// Key that groups blocks in LeakReport::sites: two leak lines with the same file text and line
// number fall into one entry. line has no default, so it may be read only after ReadLeakLine has
// returned true.
struct Site {
    std::wstring file;
    long line;
    // Orders by file, then numerically by line, so a.cpp(9) comes before a.cpp(12). SortedSites
    // leaves sites with equal counts in this order.
    bool operator<(const Site& other) const {
        return file != other.file ? file < other.file : line < other.line;
    }
};

struct SiteLeaks {
    // Holds at least one serial for a site in the map, since ReadReports creates the entry and
    // appends to it in one step; FormatSites relies on that for front() and back().
    std::vector<long> serials;  // in the report's order
};

struct LeakReport {
    std::map<Site, SiteLeaks> sites;
    // Blocks over all sites, counted up with each serial stored, and compared with statedTotal in
    // CheckReport.
    long leaks = 0;
    long statedTotal = -1;  // the report's own total line; -1 when missing
    // Set by the end line alone; a report followed by a new start line, or by the end of the log,
    // keeps false.
    bool ended = false;
    long startLine = 0;  // line numbers in the log, from 1
    long totalLine = 0;
};

// How the report is shown.
struct Options {
    bool bySite = false;
    bool stacks = false;
};

bool EndsWith(const std::wstring& text, const wchar_t* suffix) {
    const size_t length = std::wcslen(suffix);
    // The size test comes first because the subtraction is unsigned and would wrap for a text
    // shorter than the suffix.
    return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

// The whole of text as a decimal number (an optional '-' for signed ones).
bool ReadNumber(const std::wstring& text, bool allowSign, long& value) {
    size_t start = allowSign && !text.empty() && text[0] == L'-' ? 1 : 0;
    // Refuses an empty text and a lone '-', where start equals the size. At most ten digits pass,
    // not counting the sign, which keeps the sum below within a 64-bit long.
    if (start == text.size() || text.size() - start > 10) {
        return false;
    }
    long number = 0;
    for (size_t i = start; i < text.size(); ++i) {
        if (!KxIsDigit(text[i])) {
            return false;
        }
        number = number * 10 + (text[i] - L'0');
    }
    value = start == 1 ? -number : number;
    return true;
}

// "FILE(LINE):(SERIAL) ADDRESS Debug...": read from the right, since the file name may hold
// anything, parentheses included.
bool ReadLeakLine(const std::wstring& text, Site& site, long& serial) {
    if (!EndsWith(text, kLeakEnd)) {
        return false;
    }
    // kLeakEnd begins with a space, so cutting it off leaves the address as the last word of rest.
    const std::wstring rest = text.substr(0, text.size() - std::wcslen(kLeakEnd));
    const size_t space = rest.rfind(L' ');
    long address = 0;
    // The address is parsed only to prove the shape of the line and is then dropped. The test of
    // space against 1 must stand before rest[space - 1], which would otherwise index before the
    // start of the text.
    if (space == std::wstring::npos || !ReadNumber(rest.substr(space + 1), true, address) ||
        space < 1 || rest[space - 1] != L')') {
        return false;
    }
    const size_t serialOpen = rest.rfind(L'(', space - 1);
    // At least "():" must stand before the serial's parenthesis, so an index below 3 cannot belong
    // to a leak line; the test also keeps serialOpen - 2 from wrapping. The closing parenthesis is
    // at space - 1, which makes the serial's length space - 2 - serialOpen.
    if (serialOpen == std::wstring::npos || serialOpen < 3 ||
        !ReadNumber(rest.substr(serialOpen + 1, space - 2 - serialOpen), false, serial) ||
        rest.compare(serialOpen - 2, 2, L"):") != 0) {
        return false;
    }
    const size_t lineClose = serialOpen - 2;
    const size_t lineOpen = rest.rfind(L'(', lineClose);
    // The nearest '(' to the left of lineClose opens the line number, so in "a(1).cpp(12)" the
    // earlier pair stays part of the file name.
    if (lineOpen == std::wstring::npos ||
        !ReadNumber(rest.substr(lineOpen + 1, lineClose - lineOpen - 1), true, site.line)) {
        return false;
    }
    site.file = rest.substr(0, lineOpen);
    return true;
}

// Leaves the report alone unless the whole line fits, so ReadReports may offer it any line found
// after a list.
void ReadTotalLine(const std::wstring& text, long line, LeakReport& report) {
    const size_t startLength = std::wcslen(kTotalStart);
    const size_t endLength = std::wcslen(kTotalEnd);
    long total = 0;
    // Asking for more than both fixed parts together guarantees at least one character between
    // them and keeps the two from overlapping. With 3 and 6 fixed characters, a line of 11 leaves
    // 2 for the number, such as "12".
    if (text.size() > startLength + endLength && text.compare(0, startLength, kTotalStart) == 0 &&
        EndsWith(text, kTotalEnd) &&
        ReadNumber(text.substr(startLength, text.size() - startLength - endLength), false, total)) {
        report.statedTotal = total;
        report.totalLine = line;
    }
}

// Every leak report of the log, in order; a report runs from its start line to its end line and
// the total line after it.
std::vector<LeakReport> ReadReports(const std::wstring& log) {
    std::vector<LeakReport> reports;
    // True between a start line and its end line. Leak lines count only while it is true and total
    // lines only while it is false, so reports.back() exists wherever it is used.
    bool inList = false;
    long line = 0;
    for (std::wstring& text : SplitLines(log)) {
        ++line;
        // Drops the carriage return of a CRLF log, which would defeat the exact comparisons and
        // the suffix tests below.
        if (!text.empty() && text.back() == L'\r') {
            text.pop_back();
        }
        Site site;
        long serial = 0;
        // Tested whatever inList is: a start line inside an open list begins a new report and
        // leaves the earlier one with ended false. Lines in a list that do not parse as leaks are
        // skipped.
        if (text == kReportStart) {
            reports.emplace_back();
            reports.back().startLine = line;
            inList = true;
        } else if (inList && text == kReportEnd) {
            reports.back().ended = true;
            inList = false;
        } else if (inList && ReadLeakLine(text, site, serial)) {
            reports.back().sites[site].serials.push_back(serial);
            ++reports.back().leaks;
        } else if (!inList && !reports.empty() && reports.back().statedTotal < 0) {
            ReadTotalLine(text, line, reports.back());
        }
    }
    return reports;
}

std::wstring DecodeLog(const std::string& bytes) {
    // A UTF-8 byte order mark is skipped, since decoded it would cling to the first line and spoil
    // its comparison. For fewer than three bytes compare looks at what there is and finds a
    // difference.
    size_t skip = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    const int length = static_cast<int>(bytes.size() - skip);
    // The first call only measures, the second fills a string of exactly that size. A result of 0,
    // as for an empty or undecodable text, gives an empty string and skips the second call.
    const int needed = MultiByteToWideChar(CP_ACP, 0, bytes.data() + skip, length, nullptr, 0);
    std::wstring log(needed > 0 ? static_cast<size_t>(needed) : 0, L'\0');
    if (needed > 0) {
        MultiByteToWideChar(CP_ACP, 0, bytes.data() + skip, length, &log[0], needed);
    }
    return log;
}

std::string Plural(long count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string SiteName(const Site& site) {
    return Utf8(site.file) + "(" + std::to_string(site.line) + ")";
}

// The sites of the report, each with its serials in ascending order, most blocks first.
std::vector<std::pair<Site, SiteLeaks>> SortedSites(const LeakReport& report) {
    // Copies the entries out of the map, whose keys are const and whose order is fixed, so that
    // they can be rearranged; the report itself stays as read.
    std::vector<std::pair<Site, SiteLeaks>> sites(report.sites.begin(), report.sites.end());
    for (auto& entry : sites) {
        std::sort(entry.second.serials.begin(), entry.second.serials.end());
    }
    // A stable sort keeps sites with equal counts in the map's order of file and line, which makes
    // the output the same on every run.
    std::stable_sort(sites.begin(), sites.end(), [](const auto& a, const auto& b) {
        return a.second.serials.size() > b.second.serials.size();
    });
    return sites;
}

// One line a block: the text a leak line of the log begins with.
std::string FormatBlocks(const std::vector<std::pair<Site, SiteLeaks>>& sites) {
    std::string out;
    for (const auto& entry : sites) {
        const std::string site = SiteName(entry.first);
        for (long serial : entry.second.serials) {
            out += site + ":(" + std::to_string(serial) + ")\n";
        }
    }
    return out;
}

// One line a site: its count of blocks and the range of their serials.
std::string FormatSites(const std::vector<std::pair<Site, SiteLeaks>>& sites) {
    std::vector<std::string> serials;
    // The starting widths are the lengths of the headings "count" and "serials". As they only
    // grow, the subtractions in row cannot go below zero.
    size_t countWidth = 5;
    size_t serialWidth = 7;
    for (const auto& entry : sites) {
        const std::vector<long>& numbers = entry.second.serials;
        const std::string lowest = std::to_string(numbers.front());
        serials.push_back(numbers.front() == numbers.back()
                              ? lowest
                              : lowest + "-" + std::to_string(numbers.back()));
        countWidth = std::max(countWidth, std::to_string(numbers.size()).size());
        serialWidth = std::max(serialWidth, serials.back().size());
    }
    std::string out;
    // Counts are aligned right and serials left: a count of 12 in a column of 5 gets three spaces
    // in front. The site comes last and needs no padding.
    auto row = [&](const std::string& count, const std::string& serial, const std::string& site) {
        out += std::string(countWidth - count.size(), ' ') + count + "  " + serial +
               std::string(serialWidth - serial.size(), ' ') + "  " + site + "\n";
    };
    row("count", "serials", "allocation site");
    for (size_t i = 0; i < sites.size(); ++i) {
        row(std::to_string(sites[i].second.serials.size()), serials[i], SiteName(sites[i].first));
    }
    return out;
}

std::string FormatReport(const LeakReport& report, const Options& options) {
    if (report.leaks == 0) {
        // The log cannot tell whether the tracker was recording: with recording off every
        // report looks like this one.
        return "no leaks: the leak report lists no block. A report written with recording off "
               "always lists none: the tracker records blocks only when the file "
               "C:\\Temp\\PrintMem.log exists as it starts.\n";
    }
    const auto sites = SortedSites(report);
    return (options.bySite ? FormatSites(sites) : FormatBlocks(sites)) +
           "total: " + Plural(report.leaks, "leak", "leaks") + " at " +
           Plural(static_cast<long>(sites.size()), "site", "sites") + "\n";
}

// Prints what is odd about the report itself.
void CheckReport(const LeakReport& report, const std::string& shownLog) {
    // A report that never ended has no total to compare, because ReadReports looks for one only
    // after the end line. A missing total, -1, is passed over; a stated 5 against 4 parsed leak
    // lines is reported at the total line.
    if (!report.ended) {
        PrintDiagnostic(shownLog, static_cast<int>(report.startLine), 1, Severity::kWarning,
                        "the last leak report is cut off");
    } else if (report.statedTotal >= 0 && report.statedTotal != report.leaks) {
        PrintDiagnostic(shownLog, static_cast<int>(report.totalLine), 1, Severity::kWarning,
                        "the report counts " + std::to_string(report.statedTotal) +
                            " leaks but lists " + std::to_string(report.leaks));
    }
}

int Summarise(const std::string& logFile, const Options& options, bool codePageGiven) {
    std::string bytes;
    std::string reason;
    if (!ReadInput(logFile, bytes, reason)) {
        PrintCannotRead(logFile, reason);
        return kExitUsage;
    }
    // DecodeLog passes the length on as an int, so a log whose size does not fit is turned away
    // before decoding.
    if (bytes.size() >= static_cast<size_t>(INT_MAX)) {
        PrintCannotRead(logFile, "File too large");
        return kExitUsage;
    }
    const std::vector<LeakReport> reports = ReadReports(DecodeLog(bytes));
    const std::string shownLog = ShownName(logFile);
    if (reports.empty()) {
        PrintError(
            "'" + shownLog + "' holds no leak report" +
            (codePageGiven ? "" : " (for a log in a legacy code page, name it with --code-page)"));
        return kExitUsage;
    }
    // Only the last report is checked and shown; the earlier ones are merely counted for the
    // heading line.
    const LeakReport& report = reports.back();
    CheckReport(report, shownLog);
    std::string out;
    if (reports.size() > 1) {
        out += "the last of " + std::to_string(reports.size()) + " leak reports in the log\n";
    }
    out += FormatReport(report, options);
    if (!WriteStandardOutput(out)) {
        return kExitUsage;
    }
    // The leaks parsed decide the status, not the total the log states. Warnings from CheckReport
    // come in through ReportedStatus in main.
    return report.leaks == 0 ? kExitOk : kExitFound;
}

// --stacks: the stack file beside logFile, symbolised, on standard output. Returns status, or
// kExitUsage when the stack file cannot be read or written out.
int PrintStacks(const std::string& logFile, int status) {
    // Standard input has no path from which StackFileOf could derive the neighbouring file. The
    // summary is already printed by then, yet the exit status becomes that of bad usage.
    if (logFile == "-") {
        PrintError("--stacks reads the stack file beside a log file, not standard input");
        return kExitUsage;
    }
    const std::string stackFile = StackFileOf(logFile);
    std::string bytes;
    std::string reason;
    if (!ReadInput(stackFile, bytes, reason)) {
        PrintCannotRead(stackFile, reason +
                                       " (stacks are recorded when the program runs with "
                                       "KXBASE_TRACK_STACKS=1)");
        return kExitUsage;
    }
    std::string out = "\ncall stacks of the leaked blocks:\n";
    FormatLeakStacks(DecodeLog(bytes), out);
    if (!WriteStandardOutput(out)) {
        return kExitUsage;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    DetachFromDriveRoot();
    SetProgramName("kxleaks");
    Options options;
    // Offered to ReadCommandLine for the options this tool adds; kNotOwnOption hands the argument
    // back. The index parameter is unnamed because neither option takes a value.
    auto readOwnOption = [&options](const std::string& arg, int&) {
        if (arg == "--by-site") {
            options.bySite = true;
            return kGoOn;
        }
        if (arg == "--stacks") {
            options.stacks = true;
            return kGoOn;
        }
        return kNotOwnOption;
    };
    CommandLine line;
    // kGoOn means that no exit status is settled yet. Each later step runs only while it holds, so
    // the first failure is the one returned.
    int status = ReadCommandLine(argc, argv, kUsage, line, readOwnOption);
    if (status == kGoOn && line.operands.size() != 1) {
        status = UsageError(line.operands.empty() ? "no log file given" : "one log file at a time");
    }
    if (status == kGoOn) {
        // Comes before Summarise, whose decoding goes through CP_ACP.
        status = SelectCodePage(line.codePage);
    }
    if (status != kGoOn) {
        return status;
    }
    status = Summarise(line.operands[0], options, !line.codePage.empty());
    // Stacks follow a summary with or without leaks, but not one that failed, where there was no
    // report to go with them.
    if (options.stacks && status != kExitUsage) {
        status = PrintStacks(line.operands[0], status);
    }
    // The statuses rise with gravity, 0, 1, 2, so the larger one wins: a report without leaks that
    // drew a counted warning still ends with 1.
    return std::max(status, ReportedStatus());
}
