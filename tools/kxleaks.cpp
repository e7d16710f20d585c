// kxleaks: summarises the leak report of a memory log written by the kxbase memory tracker,
// grouping the leaked blocks by the source position that allocated them.
#include <algorithm>
#include <climits>
#include <cstdio>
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
    "folder Temp of the drive root), grouped by allocation site, most first, with their count\n"
    "and their lowest and highest serial, then the total.\n"
    "\n"
    "Options:\n"
    "  --code-page NAME  the encoding the log was written in (an iconv name such as GBK;\n"
    "                    default UTF-8)\n"
    "  --stacks          then the call stack of each leak, from the stack file beside the log\n"
    "                    (KXtestMemoryStacks.log, written when the program ran with\n"
    "                    KXBASE_TRACK_STACKS=1), with file and line where addr2line finds them\n"
    "  -h, --help        show this help and exit\n"
    "  --version         show the version and exit\n"
    "\n"
    "Exit status: 0 when the report lists no leak, 1 when it lists leaks, 2 for bad usage, a\n"
    "file that cannot be read, or a log without a leak report.\n";

// The fixed lines and the leak line ending of the tracker's report.
const wchar_t kReportStart[] = L"开始打印泄露地址";
const wchar_t kReportEnd[] = L"结束打印泄露地址";
const wchar_t kTotalStart[] = L"总发现";
const wchar_t kTotalEnd[] = L"处内存泄露!";
const wchar_t kLeakEnd[] = L" Debug内存管理器异常：内存没有释放!";

struct Site {
    std::wstring file;
    long line;
    bool operator<(const Site& other) const {
        return file != other.file ? file < other.file : line < other.line;
    }
};

struct SiteLeaks {
    long count = 0;
    long lowestSerial = LONG_MAX;
    long highestSerial = LONG_MIN;
};

struct LeakReport {
    std::map<Site, SiteLeaks> sites;
    long leaks = 0;
    long statedTotal = -1;  // the report's own total line; -1 when missing
    bool ended = false;
};

bool EndsWith(const std::wstring& text, const wchar_t* suffix) {
    const size_t length = std::wcslen(suffix);
    return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

// The whole of text as a decimal number (an optional '-' for signed ones).
bool ReadNumber(const std::wstring& text, bool allowSign, long& value) {
    size_t start = allowSign && !text.empty() && text[0] == L'-' ? 1 : 0;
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
    const std::wstring rest = text.substr(0, text.size() - std::wcslen(kLeakEnd));
    const size_t space = rest.rfind(L' ');
    long address = 0;
    if (space == std::wstring::npos || !ReadNumber(rest.substr(space + 1), true, address) ||
        space < 1 || rest[space - 1] != L')') {
        return false;
    }
    const size_t serialOpen = rest.rfind(L'(', space - 1);
    if (serialOpen == std::wstring::npos || serialOpen < 3 ||
        !ReadNumber(rest.substr(serialOpen + 1, space - 2 - serialOpen), false, serial) ||
        rest.compare(serialOpen - 2, 2, L"):") != 0) {
        return false;
    }
    const size_t lineClose = serialOpen - 2;
    const size_t lineOpen = rest.rfind(L'(', lineClose);
    if (lineOpen == std::wstring::npos ||
        !ReadNumber(rest.substr(lineOpen + 1, lineClose - lineOpen - 1), true, site.line)) {
        return false;
    }
    site.file = rest.substr(0, lineOpen);
    return true;
}

void ReadTotalLine(const std::wstring& text, LeakReport& report) {
    const size_t startLength = std::wcslen(kTotalStart);
    const size_t endLength = std::wcslen(kTotalEnd);
    long total = 0;
    if (text.size() > startLength + endLength && text.compare(0, startLength, kTotalStart) == 0 &&
        EndsWith(text, kTotalEnd) &&
        ReadNumber(text.substr(startLength, text.size() - startLength - endLength), false, total)) {
        report.statedTotal = total;
    }
}

// Every leak report of the log, in order; a report runs from its start line to its end line and
// the total line after it.
std::vector<LeakReport> ReadReports(const std::wstring& log) {
    std::vector<LeakReport> reports;
    bool inList = false;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find(L'\n', start);
        end = end == std::wstring::npos ? log.size() : end;
        std::wstring text = log.substr(start, end - start);
        start = end + 1;
        if (!text.empty() && text.back() == L'\r') {
            text.pop_back();
        }
        Site site;
        long serial = 0;
        if (text == kReportStart) {
            reports.emplace_back();
            inList = true;
        } else if (inList && text == kReportEnd) {
            reports.back().ended = true;
            inList = false;
        } else if (inList && ReadLeakLine(text, site, serial)) {
            SiteLeaks& leaks = reports.back().sites[site];
            ++leaks.count;
            leaks.lowestSerial = std::min(leaks.lowestSerial, serial);
            leaks.highestSerial = std::max(leaks.highestSerial, serial);
            ++reports.back().leaks;
        } else if (!inList && !reports.empty() && reports.back().statedTotal < 0) {
            ReadTotalLine(text, reports.back());
        }
    }
    return reports;
}

std::wstring DecodeLog(const std::string& bytes) {
    size_t skip = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    const int length = static_cast<int>(bytes.size() - skip);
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

std::string FormatReport(const LeakReport& report) {
    std::vector<std::pair<Site, SiteLeaks>> sites(report.sites.begin(), report.sites.end());
    std::stable_sort(sites.begin(), sites.end(),
                     [](const auto& a, const auto& b) { return a.second.count > b.second.count; });
    std::vector<std::string> serials;
    size_t countWidth = 5;
    size_t serialWidth = 7;
    for (const auto& entry : sites) {
        const SiteLeaks& leaks = entry.second;
        serials.push_back(leaks.lowestSerial == leaks.highestSerial
                              ? std::to_string(leaks.lowestSerial)
                              : std::to_string(leaks.lowestSerial) + "-" +
                                    std::to_string(leaks.highestSerial));
        countWidth = std::max(countWidth, std::to_string(leaks.count).size());
        serialWidth = std::max(serialWidth, serials.back().size());
    }
    std::string out;
    auto row = [&](const std::string& count, const std::string& serial, const std::string& site) {
        out += std::string(countWidth - count.size(), ' ') + count + "  " + serial +
               std::string(serialWidth - serial.size(), ' ') + "  " + site + "\n";
    };
    row("count", "serials", "allocation site");
    for (size_t i = 0; i < sites.size(); ++i) {
        const Site& site = sites[i].first;
        row(std::to_string(sites[i].second.count), serials[i],
            Utf8(site.file) + "(" + std::to_string(site.line) + ")");
    }
    out += "total: " + Plural(report.leaks, "leak", "leaks") + " at " +
           Plural(static_cast<long>(sites.size()), "site", "sites") + "\n";
    return out;
}

int Summarise(const std::string& logFile, bool codePageGiven) {
    std::string bytes;
    std::string reason;
    if (!ReadHostFile(logFile, bytes, reason)) {
        PrintError("cannot read '" + logFile + "': " + reason);
        return kExitUsage;
    }
    if (bytes.size() >= static_cast<size_t>(INT_MAX)) {
        PrintError("cannot read '" + logFile + "': File too large");
        return kExitUsage;
    }
    const std::vector<LeakReport> reports = ReadReports(DecodeLog(bytes));
    if (reports.empty()) {
        PrintError(
            "'" + logFile + "' holds no leak report" +
            (codePageGiven ? "" : " (for a log in a legacy code page, name it with --code-page)"));
        return kExitUsage;
    }
    const LeakReport& report = reports.back();
    if (!report.ended) {
        PrintError("warning: the last leak report of '" + logFile + "' is cut off");
    } else if (report.statedTotal >= 0 && report.statedTotal != report.leaks) {
        PrintError("warning: the report counts " + std::to_string(report.statedTotal) +
                   " leaks but lists " + std::to_string(report.leaks));
    }
    std::string out;
    if (reports.size() > 1) {
        out += "the last of " + std::to_string(reports.size()) + " leak reports in the log\n";
    }
    out += report.leaks == 0 ? std::string("no leaks: the leak report lists no block\n")
                             : FormatReport(report);
    if (!WriteBytes(stdout, out)) {
        PrintError("cannot write to standard output");
        return kExitUsage;
    }
    return report.leaks == 0 ? kExitOk : kExitFound;
}

// --stacks: the stack file beside logFile, symbolised, on standard output. Returns status, or
// kExitUsage when the stack file cannot be read or written out.
int PrintStacks(const std::string& logFile, int status) {
    const std::string stackFile = StackFileOf(logFile);
    std::string bytes;
    std::string reason;
    if (!ReadHostFile(stackFile, bytes, reason)) {
        PrintError("cannot read the stack file '" + stackFile + "': " + reason +
                   " (stacks are recorded when the program runs with KXBASE_TRACK_STACKS=1)");
        return kExitUsage;
    }
    std::string out = "\ncall stacks of the leaked blocks:\n";
    FormatLeakStacks(DecodeLog(bytes), out);
    if (!WriteBytes(stdout, out)) {
        PrintError("cannot write to standard output");
        return kExitUsage;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    DetachFromDriveRoot();
    SetProgramName("kxleaks");
    CommandLine line;
    bool stacks = false;
    int status = ReadCommandLine(argc, argv, kUsage, line, [&stacks](const std::string& arg, int&) {
        if (arg != "--stacks") {
            return kNotOwnOption;
        }
        stacks = true;
        return kGoOn;
    });
    if (status == kGoOn && line.operands.size() != 1) {
        status = UsageError(line.operands.empty() ? "no log file given" : "one log file at a time");
    }
    if (status == kGoOn) {
        status = SelectCodePage(line.codePage);
    }
    if (status == kGoOn) {
        status = Summarise(line.operands[0], !line.codePage.empty());
        if (stacks && status != kExitUsage) {
            status = PrintStacks(line.operands[0], status);
        }
    }
    return status;
}
