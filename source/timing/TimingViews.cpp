/*
 * Copies the timing tables into plain structs and formats that copy as JSON or as an HTML page.
 * The three entry points at the end go through ViewOrNothing to MakeView, which calls TakeTables
 * and then WriteJson or WriteHtml. The tables' lock is held only inside TakeTables, so formatting
 * and file writes do not keep its other users waiting. Both writers append to one TextOut, whose
 * buffer either grows to hold the whole text or, when a file is set, is emptied into that file
 * between functions.
 */
#include "timing/TimingViews.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/KxFileInternal.h"
#include "timing/Record.h"
#include "timing/TimingStoreInternal.h"
#include "timing/TimingViewsInternal.h"

namespace {

// ---- a copy of the tables, taken under their lock

struct FunctionView {
    CString strName;
    CRecord::FunInfo_T info;
    // Copied along with info because it is looked up from the live record, which may be touched
    // only under the lock.
    KxRunExtra extra;
};

struct TableView {
    CString strName;
    DWORD nCount, dwTime, dwAverage;
    unsigned long long nsTime;
    unsigned long long nsAverage;  // of the records other than total timers, as dwAverage
    std::vector<FunctionView> functions;
};

struct TablesView {
    CString strDate;  // the date line of the report's heading
    DWORD nCount, dwTime, dwAverage;
    unsigned long long nsTime;
    std::vector<TableView> tables;
    // Summed over all tables; MakeView sizes the in-memory buffer from it.
    size_t nFunctions;
};

// Integer division that drops the remainder, so 130 over 4 runs gives 32; a count of zero gives 0
// instead of dividing by it.
unsigned long long Mean(unsigned long long total, DWORD count) {
    return count != 0 ? total / count : 0;
}

// The nanosecond time and average of a table as CountTable makes its milliseconds: the sum of
// the records other than total timers and its average, then the (last) total timer's time.
void CountNanoseconds(TableView& table) {
    unsigned long long sum = 0;
    // A flag of its own, because a total timer that measured 0 ns must still replace the sum.
    bool hasTotal = false;
    unsigned long long total = 0;
    for (const FunctionView& function : table.functions) {
        if (function.info.bTotalFun) {
            hasTotal = true;
            total = function.extra.nsTime;
        } else {
            sum += function.extra.nsTime;
        }
    }
    // Needs nCount from CountTable, so that call comes first. With records of 40000 and 20000 ns,
    // nCount 3 and a total timer of 100000 ns, nsAverage is 20000 and nsTime 100000: the average
    // is not nsTime / nCount.
    table.nsAverage = Mean(sum, table.nCount);
    table.nsTime = hasTotal ? total : sum;
}

// The using-declaration makes CountTable callable from TakeTables, which needs no object for it.
struct KxRecordAccess : CRecord {
    using CRecord::CountTable;
};

TablesView TakeTables() {
    // Value-initialised so that the sums below start from zero.
    TablesView view{};
    CString strHeading;
    if (CRecord::GetZbt(strHeading) == 1) {
        int lineEnd = strHeading.Find(L"\r\n");
        // Keeps what follows the first line break. Without a heading or a break the date stays
        // empty, and IsoTime then gives an empty time as well.
        view.strDate = lineEnd >= 0 ? strHeading.Mid(lineEnd + 2) : CString();
    }
    // Held until the return, so the gathering, the sums and the copies all see the same state of
    // the tables.
    std::lock_guard<std::recursive_mutex> lock(KxTimingTables::Lock());
    // Must come before the tables are read, or runs not yet gathered in from other threads would
    // be left out of the view.
    KxTimingTables::Gather();
    CRecord::AllTable_T& tables = KxTimingTables::Tables();
    view.tables.reserve(tables.size());
    for (CRecord::AllTable_T::value_type& table : tables) {
        TableView tableView{table.first, 0, 0, 0, 0, 0, {}};
        KxRecordAccess::CountTable(table.second, tableView.nCount, tableView.dwTime,
                                   tableView.dwAverage);
        tableView.functions.reserve(table.second.size());
        for (const CRecord::FunTable_T::value_type& record : table.second) {
            tableView.functions.push_back(
                FunctionView{record.first, record.second, KxTimingTables::Extra(record.second)});
        }
        CountNanoseconds(tableView);
        view.nFunctions += tableView.functions.size();
        // The whole as CountTable sums all tables, without walking them again.
        view.nCount += tableView.nCount;
        view.dwTime += tableView.dwTime;
        view.nsTime += tableView.nsTime;
        // Moved last, since the sums and the function count above still read tableView.
        view.tables.push_back(std::move(tableView));
    }
    view.dwAverage = view.nCount != 0 ? view.dwTime / view.nCount : 0;
    return view;
}

// Part and whole must be in the same unit. A result above 100 is possible: a table's time can come
// from its total timer alone, and a function's time may exceed that.
double Share(double part, double whole) {
    return whole != 0 ? part / whole * 100.0 : 0.0;
}

// ---- writing text fast: the views of large tables are mostly numbers and names

class TextOut {
public:
    static constexpr size_t kPiece = 1 << 20;

    // Not owned; the file must be open and stay alive for as long as Flush is called. While this
    // is null, Flush does nothing and the buffer keeps the whole text.
    CFile* pFile = nullptr;  // where whole pieces of text go, if anywhere

    // The memory is left uninitialised; only the first m_used bytes ever hold text, and there is
    // no terminating zero.
    explicit TextOut(size_t capacity) : m_buffer(new char[capacity]), m_capacity(capacity) {}

    std::string Text() const { return std::string(m_buffer.get(), m_used); }

    // Hands the text to the file once it is a piece long (or, with all, whatever there is).
    void Flush(bool all) {
        // The writers call this after a complete function, so a piece runs somewhat over kPiece
        // instead of being cut at exactly that size.
        if (pFile != nullptr && (all || m_used >= kPiece)) {
            pFile->Write(m_buffer.get(), static_cast<unsigned int>(m_used));
            // Reached only if Write did not throw. The capacity is kept, so later pieces reuse the
            // same memory.
            m_used = 0;
        }
    }

    template <size_t N>
    TextOut& operator<<(const char (&literal)[N]) {
        // N counts the literal's terminating zero, which must not get into the text.
        Put(literal, N - 1);
        return *this;
    }
    TextOut& operator<<(const std::string& part) {
        Put(part.data(), part.size());
        return *this;
    }
    TextOut& operator<<(char ch) {
        Put(&ch, 1);
        return *this;
    }
    // One of two texts.
    template <size_t N, size_t M>
    TextOut& Choose(bool first, const char (&ifFirst)[N], const char (&otherwise)[M]) {
        // Taking both arrays as parameters keeps their lengths known at compile time; a
        // conditional expression over literals of different lengths would decay to a pointer and
        // lose them.
        if (first) {
            Put(ifFirst, N - 1);
        } else {
            Put(otherwise, M - 1);
        }
        return *this;
    }
    void Unsigned(unsigned long long value) {
        // The largest 64-bit value has 20 digits, so 24 places are enough. Digits are filled in
        // from the back, and the do-while makes zero come out as "0".
        char digits[24];
        int at = 24;
        do {
            digits[--at] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        Put(digits + at, static_cast<size_t>(24 - at));
    }
    // Nanoseconds as microseconds with three decimals.
    void Microseconds(unsigned long long ns) {
        // Integer arithmetic throughout, so no digit is lost to rounding: 1234567 ns gives
        // 1234.567 and 5 ns gives 0.005.
        Unsigned(ns / 1000);
        unsigned int fraction = static_cast<unsigned int>(ns % 1000);
        const char decimals[4] = {'.', static_cast<char>('0' + fraction / 100),
                                  static_cast<char>('0' + fraction / 10 % 10),
                                  static_cast<char>('0' + fraction % 10)};
        Put(decimals, 4);
    }
    // A percentage with one decimal.
    void Percent(double value) {
        // Rounds before splitting, so that a carry reaches the whole part: 76.923 gives 769 tenths
        // and "76.9", 99.96 gives 1000 and "100.0". The value must not be negative, which holds
        // for shares of unsigned figures.
        unsigned long long tenths = static_cast<unsigned long long>(std::llround(value * 10.0));
        Unsigned(tenths / 10);
        const char decimal[2] = {'.', static_cast<char>('0' + tenths % 10)};
        Put(decimal, 2);
    }
    // The UTF-8 of text, with the characters that mark up escaped: JSON string content when
    // json, else HTML text and attribute content.
    void Escaped(const wchar_t* wide, bool json) {
        for (; *wide != 0; ++wide) {
            // Each wchar_t is taken as one whole code point. A negative one becomes a huge
            // unsigned value, which Utf8 replaces.
            std::uint32_t ch = static_cast<std::uint32_t>(*wide);
            // The HTML set includes the quotes because HtmlRow puts names inside a quoted
            // attribute too.
            bool special = json ? ch == '"' || ch == '\\'
                                : ch == '&' || ch == '<' || ch == '>' || ch == '"' || ch == '\'';
            // Plain printable ASCII is tested first as the common case. A tab in HTML matches none
            // of the first three branches and reaches Utf8, which writes it unchanged as one byte.
            if (ch >= 0x20 && ch < 0x80 && !special) {
                *this << static_cast<char>(ch);
            } else if (ch < 0x20 && !(ch == '\t' && !json)) {
                EscapeControl(ch, json);
            } else if (special) {
                EscapeMarkup(ch, json);
            } else {
                Utf8(ch);
            }
        }
    }

private:
    void EscapeMarkup(std::uint32_t ch, bool json) {
        if (json) {
            const char escape[2] = {'\\', static_cast<char>(ch)};
            Put(escape, 2);
            return;
        }
        // Called only for characters Escaped found special, so what is left for the last case is
        // the apostrophe.
        const char* entity = ch == '&'   ? "&amp;"
                             : ch == '<' ? "&lt;"
                             : ch == '>' ? "&gt;"
                             : ch == '"' ? "&quot;"
                                         : "&#39;";
        Put(entity, std::strlen(entity));
    }
    void EscapeControl(std::uint32_t ch, bool json) {
        if (!json) {
            *this << ' ';  // no control character may stand in a page
            return;
        }
        static const char hex[] = "0123456789abcdef";
        // The character is below 0x20, so two hex digits after the fixed zeros are enough: 0x1F
        // ends in 001f.
        const char escape[6] = {'\\', 'u', '0', '0', hex[ch >> 4], hex[ch & 15]};
        Put(escape, 6);
    }
    void Utf8(std::uint32_t ch) {
        // Replaced before the length is chosen, so the replacement is itself encoded, as three
        // bytes.
        if ((ch >= 0xD800 && ch <= 0xDFFF) || ch > 0x10FFFF) {
            ch = 0xFFFD;  // not a character: the replacement character
        }
        char bytes[4];
        size_t count = 0;
        if (ch < 0x80) {
            bytes[count++] = static_cast<char>(ch);
        } else if (ch < 0x800) {
            bytes[count++] = static_cast<char>(0xC0 | (ch >> 6));
            bytes[count++] = static_cast<char>(0x80 | (ch & 0x3F));
        } else if (ch < 0x10000) {
            // For example U+4E2D: the top four bits give E4, the middle six B8 and the low six AD.
            bytes[count++] = static_cast<char>(0xE0 | (ch >> 12));
            bytes[count++] = static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
            bytes[count++] = static_cast<char>(0x80 | (ch & 0x3F));
        } else {
            bytes[count++] = static_cast<char>(0xF0 | (ch >> 18));
            bytes[count++] = static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
            bytes[count++] = static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
            bytes[count++] = static_cast<char>(0x80 | (ch & 0x3F));
        }
        Put(bytes, count);
    }

    // The buffer grows by doubling; small copies of known length are inlined.
    void Put(const char* bytes, size_t count) {
        if (m_used + count > m_capacity) {
            Grow(count);
        }
        std::memcpy(m_buffer.get() + m_used, bytes, count);
        m_used += count;
    }
    void Grow(size_t count) {
        // Doubling keeps the copying cheap over many appends, but one long part may need more:
        // with capacity 8192, 8000 bytes used and 20000 to add, the new size is 28000.
        size_t capacity = m_capacity * 2 > m_used + count ? m_capacity * 2 : m_used + count;
        // Allocated before anything changes, so if this throws the old buffer and its text remain
        // intact.
        std::unique_ptr<char[]> grown(new char[capacity]);
        std::memcpy(grown.get(), m_buffer.get(), m_used);
        m_buffer = std::move(grown);
        m_capacity = capacity;
    }

    std::unique_ptr<char[]> m_buffer;
    size_t m_capacity;
    // Never above m_capacity; Put makes room before it copies.
    size_t m_used = 0;
};

// "2021-03-07T09:05:30" out of the heading's date line, whose numbers come in that order.
std::string IsoTime(const CString& strDate) {
    std::vector<std::string> numbers;
    std::string current;
    for (const wchar_t* at = strDate;; ++at) {
        // Only ASCII digits count; any other character, including the Chinese ones, just ends the
        // current number.
        if (*at >= L'0' && *at <= L'9') {
            current += static_cast<char>(*at);
        } else if (!current.empty()) {
            numbers.push_back(current);
            current.clear();
        }
        // Tested after the number is stored, so that a number at the very end of the text is not
        // lost.
        if (*at == 0) {
            break;
        }
    }
    if (numbers.size() != 6) {
        return std::string();
    }
    // The digits are joined as they stand: leading zeros appear only if the date line has them.
    return numbers[0] + "-" + numbers[1] + "-" + numbers[2] + "T" + numbers[3] + ":" + numbers[4] +
           ":" + numbers[5];
}

// ---- JSON

// The figures shared by the whole, a table and a function: count, total and mean in both units.
void JsonFigures(TextOut& out, DWORD nCount, DWORD dwTime, DWORD dwMean, unsigned long long nsTime,
                 unsigned long long nsMean) {
    // Writes bare members with no comma before or after them, so callers set the punctuation
    // around them.
    out << "\"count\": ";
    out.Unsigned(nCount);
    out << ", \"total_ms\": ";
    out.Unsigned(dwTime);
    out << ", \"mean_ms\": ";
    out.Unsigned(dwMean);
    out << ", \"total_us\": ";
    out.Microseconds(nsTime);
    out << ", \"mean_us\": ";
    out.Microseconds(nsMean);
}

// Starts with a comma and so must follow another member of the same object.
void JsonShares(TextOut& out, double msShare, double usShare) {
    out << ", \"share_ms\": ";
    out.Percent(msShare);
    out << ", \"share_us\": ";
    out.Percent(usShare);
}

void JsonFunction(TextOut& out, const FunctionView& function, const TableView& table) {
    const CRecord::FunInfo_T& info = function.info;
    // The comma between functions is left to WriteJson, which knows which one is first.
    out << "\n        {\"name\": \"";
    out.Escaped(function.strName, true);
    out << "\", \"add_up\": ";
    out.Choose(info.bAddUp, "true", "false") << ", \"total_timer\": ";
    out.Choose(info.bTotalFun, "true", "false") << ", ";
    JsonFigures(out, info.nCount, info.dwTime, static_cast<DWORD>(Mean(info.dwTime, info.nCount)),
                function.extra.nsTime, Mean(function.extra.nsTime, info.nCount));
    out << ", \"longest_ms\": ";
    out.Unsigned(function.extra.dwLongest);
    out << ", \"longest_us\": ";
    out.Microseconds(function.extra.nsLongest);
    JsonShares(
        out, Share(info.dwTime, table.dwTime),
        Share(static_cast<double>(function.extra.nsTime), static_cast<double>(table.nsTime)));
    out << '}';
}

// ---- HTML

const char kPageStart[] = R"(<!DOCTYPE html>
<html lang="zh">
<head>
<meta charset="utf-8">
<title>Timing statistics</title>
<style>
body { font: 14px/1.4 system-ui, sans-serif; margin: 1.5em; color: #222; }
h1 { font-size: 1.4em; margin: 0 0 .2em; }
h2 { font-size: 1.1em; margin: 1.4em 0 .3em; }
p.heading, p.summary { margin: .2em 0; color: #555; }
table { border-collapse: collapse; min-width: 48em; }
th, td { padding: .2em .6em; text-align: right; border-bottom: 1px solid #e4e4e4; }
th:first-child, td:first-child { text-align: left; }
th { cursor: pointer; user-select: none; background: #f4f4f4; white-space: nowrap; }
th[data-dir="asc"]::after { content: " \25B2"; }
th[data-dir="desc"]::after { content: " \25BC"; }
td.share { text-align: left; white-space: nowrap; }
.track { display: inline-block; width: 12em; height: .8em; background: #eceff4;
         vertical-align: middle; margin-right: .4em; }
.bar { display: block; height: 100%; background: #4a7fd0; }
tr.total td { font-weight: bold; }
tr.total .bar { background: #c9873a; }
.mark { font-size: .75em; font-weight: normal; color: #fff; background: #c9873a;
        border-radius: .3em; padding: 0 .4em; margin-left: .5em; }
.mark.longest { background: #8a8f98; }
tfoot td { color: #555; border-bottom: none; }
</style>
</head>
<body>
<h1>Timing statistics</h1>
)";

// Each heading's data-key names the data- attribute that the script reads from the rows, so the
// keys in HtmlTable and the attributes in HtmlRow must match. A first click sorts numbers
// descending and names ascending, a second one reverses that. Only body rows are moved; the footer
// stays in place.
const char kPageEnd[] = R"(<script>
(function () {
  // Sorts the rows of one table by a column; numbers largest first, names in order.
  function sortBy(header) {
    var table = header.closest("table");
    var key = header.getAttribute("data-key");
    var numeric = key !== "name";
    var dir = header.getAttribute("data-dir") === (numeric ? "desc" : "asc")
        ? (numeric ? "asc" : "desc") : (numeric ? "desc" : "asc");
    var body = table.tBodies[0];
    var rows = Array.prototype.slice.call(body.rows);
    rows.sort(function (a, b) {
      var x = a.getAttribute("data-" + key), y = b.getAttribute("data-" + key);
      var order = numeric ? Number(x) - Number(y) : (x < y ? -1 : x > y ? 1 : 0);
      return dir === "asc" ? order : -order;
    });
    rows.forEach(function (row) { body.appendChild(row); });
    table.querySelectorAll("th").forEach(function (th) { th.removeAttribute("data-dir"); });
    header.setAttribute("data-dir", dir);
  }
  document.querySelectorAll("th[data-key]").forEach(function (header) {
    header.addEventListener("click", function () { sortBy(header); });
  });
  // "#sort=total" sorts every table by that column, as a click on its heading does.
  var wanted = /^#sort=(\w+)$/.exec(location.hash);
  if (wanted) {
    document.querySelectorAll("th[data-key='" + wanted[1] + "']").forEach(function (header) {
      header.click();
    });
  }
})();
</script>
</body>
</html>
)";

void HtmlRow(TextOut& out, const FunctionView& function, const TableView& table) {
    const CRecord::FunInfo_T& info = function.info;
    double share =
        Share(static_cast<double>(function.extra.nsTime), static_cast<double>(table.nsTime));
    unsigned long long mean = Mean(function.extra.nsTime, info.nCount);
    out.Choose(info.bTotalFun, "<tr class=\"total\"", "<tr") << " data-name=\"";
    out.Escaped(function.strName, false);
    out << "\" data-count=\"";
    out.Unsigned(info.nCount);
    // The attributes carry plain numbers for sorting, here nanoseconds, while the cells show
    // microseconds.
    out << "\" data-total=\"";
    out.Unsigned(function.extra.nsTime);
    out << "\" data-mean=\"";
    out.Unsigned(mean);
    out << "\" data-share=\"";
    out.Percent(share);
    out << "\"><td>";
    out.Escaped(function.strName, false);
    out.Choose(info.bTotalFun, "<span class=\"mark\">table total</span>", "");
    out.Choose(info.bAddUp, "", "<span class=\"mark longest\">longest run</span>") << "</td><td>";
    out.Unsigned(info.nCount);
    out << "</td><td>";
    out.Microseconds(function.extra.nsTime);
    out << "</td><td>";
    out.Microseconds(mean);
    out << "</td><td class=\"share\"><span class=\"track\"><span class=\"bar\" style=\"width:";
    // Only the bar is capped: a share of 120 fills the track, yet the figure beside it still reads
    // 120.0%.
    out.Percent(share > 100.0 ? 100.0 : share);
    out << "%\"></span></span>";
    out.Percent(share);
    out << "%</td></tr>\n";
}

void HtmlTable(TextOut& out, const TableView& table, const TablesView& view) {
    out << "<section>\n<h2>";
    out.Escaped(table.strName, false);
    out << "</h2>\n<table>\n<thead><tr><th data-key=\"name\">Function</th>"
           "<th data-key=\"count\">Count</th><th data-key=\"total\">Total (µs)</th>"
           "<th data-key=\"mean\">Mean (µs)</th><th data-key=\"share\">Share</th></tr></thead>\n"
           "<tbody>\n";
    for (const FunctionView& function : table.functions) {
        HtmlRow(out, function, table);
        out.Flush(false);
    }
    out << "</tbody>\n<tfoot><tr><td>Table</td><td>";
    out.Unsigned(table.nCount);
    out << "</td><td>";
    out.Microseconds(table.nsTime);
    out << "</td><td>";
    out.Microseconds(table.nsAverage);
    out << "</td><td>";
    // A table's share is of the whole view, whereas the rows above show shares of this table.
    out.Percent(Share(static_cast<double>(table.nsTime), static_cast<double>(view.nsTime)));
    out << "% of all</td></tr></tfoot>\n</table>\n</section>\n";
}

void WriteJson(TextOut& out, const TablesView& view) {
    out << "{\"heading\": \"";
    out.Escaped(view.strDate, true);
    // IsoTime yields only digits and fixed separators, or nothing, so it needs no escaping.
    out << "\", \"time\": \"" << IsoTime(view.strDate) << "\",\n  ";
    JsonFigures(out, view.nCount, view.dwTime, view.dwAverage, view.nsTime,
                Mean(view.nsTime, view.nCount));
    out << ",\n  \"tables\": [";
    for (size_t at = 0; at < view.tables.size(); ++at) {
        const TableView& table = view.tables[at];
        // The comma goes before each table but the first, since JSON allows none after the last.
        out.Choose(at == 0, "\n    {\"name\": \"", ",\n    {\"name\": \"");
        out.Escaped(table.strName, true);
        out << "\", ";
        JsonFigures(out, table.nCount, table.dwTime, table.dwAverage, table.nsTime,
                    table.nsAverage);
        JsonShares(out, Share(table.dwTime, view.dwTime),
                   Share(static_cast<double>(table.nsTime), static_cast<double>(view.nsTime)));
        out << ",\n      \"functions\": [";
        for (size_t function = 0; function < table.functions.size(); ++function) {
            out.Choose(function == 0, "", ",");
            JsonFunction(out, table.functions[function], table);
            // Done per function, not per table, so that even one huge table is written out piece
            // by piece.
            out.Flush(false);
        }
        out << "]}";
    }
    out << "]}\n";
}

void WriteHtml(TextOut& out, const TablesView& view) {
    out << kPageStart << "<p class=\"heading\">";
    out.Escaped(view.strDate, false);
    out << "</p>\n<p class=\"summary\">";
    out.Unsigned(view.nCount);
    out << " runs, ";
    out.Microseconds(view.nsTime);
    out << " µs in all (";
    out.Unsigned(view.dwTime);
    out << " ms), ";
    out.Unsigned(view.tables.size());
    out << " tables</p>\n";
    for (const TableView& table : view.tables) {
        HtmlTable(out, table, view);
    }
    out << kPageEnd;
}

// The view as text, or written to the file path through 1 MiB pieces: either way nothing
// but a piece of the text is ever held.
std::string MakeView(bool html, const wchar_t* path) {
    // Comes before the file is opened: creating the file empties an existing one, which should not
    // happen if taking the copy fails.
    TablesView view = TakeTables();
    CFile file;
    // With a file, two pieces leave room for text added between flushes. In memory it is an
    // estimate, 48192 bytes for 100 functions, and Put grows the buffer if that falls short.
    TextOut out(path != nullptr ? TextOut::kPiece * 2 : view.nFunctions * 400 + 8192);
    if (path != nullptr) {
        if (!file.Open(path, CFile::modeCreate | CFile::modeWrite)) {
            return std::string();
        }
        out.pFile = &file;
    }
    (html ? WriteHtml : WriteJson)(out, view);
    // Writes out the remainder shorter than a piece; without a file it does nothing.
    out.Flush(true);
    if (path != nullptr) {
        file.Close();
        // Any non-empty text would do: KxWriteTimingView tests only for emptiness.
        return "written";
    }
    return out.Text();
}

// MakeView that gives "" for any failure (no memory, or a write failed: the file then holds
// what was written).
std::string ViewOrNothing(bool html, const wchar_t* path) {
    // Catches everything, so no exception leaves the public functions and an empty string is their
    // one sign of failure.
    try {
        return MakeView(html, path);
    } catch (...) {
        return std::string();
    }
}

}  // namespace

std::string KxTimingViews::Json() {
    return ViewOrNothing(false, nullptr);
}

std::string KxTimingViews::Html() {
    return ViewOrNothing(true, nullptr);
}

// The path must not be null, because null selects the in-memory mode.
int KxWriteTimingView(const wchar_t* path, bool html) {
    return ViewOrNothing(html, path).empty() ? 0 : 1;
}
