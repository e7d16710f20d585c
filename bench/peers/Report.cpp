/*
 * Turns a finished run into plain-text tables on one output stream. PrintReport fixes the order of
 * the tables and hands the table functions a pointer to one of the vectors in DocumentResults, so
 * the same code serves parse, release, write and memory figures. Rows are documents and columns
 * are contenders. This relies on run.results running parallel to run.documents, and on the vectors
 * inside each result following the order of run.contenders. A table with no applicable column is
 * left out, and failures are collected as notes at the end.
 */
#include "Report.h"

#include <cmath>
#include <cstring>
#include <fstream>

#include "TextTable.h"

namespace kxbench {
namespace {

// Indexes run.contenders and the vectors of DocumentResults alike, so it holds only while main
// adds the kxbase contenders before the others.
const size_t kKxbase = 0;  // kxbase is always the first contender

std::string Format(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.*f", decimals, value);
    return text;
}

// Keeps about three significant digits from 1 upwards: 123.4 prints as 123, 12.34 as 12.3 and
// 1.234 as 1.23. The limits are tested before rounding, so 99.96 prints as 100.0.
std::string Throughput(double value) {
    return Format(value, value >= 100 ? 0 : value >= 10 ? 1 : 2);
}

// A figure that does not apply gives a dash and one that was tried without success gives "fail";
// the value is formatted only when ok is set.
std::string Cell(const Figure& figure, std::string (*format)(double)) {
    if (!figure.measured) {
        return "-";
    }
    return figure.ok ? format(figure.value) : "fail";
}

std::string Ratio(double value) {
    return Format(value, 2);
}
std::string PerByte(double value) {
    return Format(value, 2);
}
// Takes a share, not a percentage: 0.25 prints as 25%, and 0.083 keeps a decimal and prints as
// 8.3%.
std::string Percent(double value) {
    return Format(value * 100, value >= 0.1 ? 0 : 1) + "%";
}

// Units are decimal, matching the 10^6 bytes of the MB/s figures: 2500000 bytes print as 2.5 MB
// and 45300 as 45.3 kB.
std::string Size(size_t bytes) {
    return bytes >= 1000000 ? Format(bytes / 1e6, 1) + " MB" : Format(bytes / 1e3, 1) + " kB";
}

using FigureList = std::vector<Figure> DocumentResults::*;

// Geometric mean of the values of column over the documents where it succeeded.
std::string GeometricMean(const RunResults& run, FigureList list, size_t column,
                          std::string (*format)(double)) {
    // Summing logarithms avoids a running product that could overflow: 2 and 8 give exp((ln 2 + ln
    // 8) / 2) = 4.
    double logSum = 0;
    int count = 0;
    for (const auto& results : run.results) {
        const Figure& figure = (results.*list)[column];
        // Zero and negative values have no finite logarithm, so they are left out of both the sum
        // and the count.
        if (figure.ok && figure.value > 0) {
            logSum += std::log(figure.value);
            ++count;
        }
    }
    return count == 0 ? "-" : format(std::exp(logSum / count));
}

// Tests measured rather than ok, so a contender that failed on every document keeps its column and
// shows the failures.
bool HasColumn(const RunResults& run, FigureList list, size_t column) {
    for (const auto& results : run.results) {
        if ((results.*list)[column].measured) {
            return true;
        }
    }
    return false;
}

// The indexes come out ascending. Header, rows and means all walk this same list, which keeps the
// cells under the right names.
std::vector<size_t> Columns(const RunResults& run, FigureList list) {
    std::vector<size_t> columns;
    for (size_t column = 0; column < run.contenders.size(); ++column) {
        if (HasColumn(run, list, column)) {
            columns.push_back(column);
        }
    }
    return columns;
}

// The header row: title, then the names of the contenders in columns.
std::vector<std::string> Header(const RunResults& run, const char* title,
                                const std::vector<size_t>& columns) {
    std::vector<std::string> header{title};
    for (size_t column : columns) {
        header.push_back(run.contenders[column]->Name());
    }
    return header;
}

// Prints table with a last row, below a rule, of the geometric means of its columns.
void PrintWithMeans(TextTable& table, const std::vector<std::string>& means, FILE* out) {
    std::vector<std::string> row{"geometric mean"};
    row.insert(row.end(), means.begin(), means.end());
    // The rule has to be added before the row, because the table ties a rule to the row that comes
    // next.
    table.AddRule();
    table.AddRow(row);
    table.Print(out);
    std::fprintf(out, "\n");
}

void PrintFigures(const RunResults& run, FigureList list, const char* title,
                  std::string (*format)(double), FILE* out) {
    std::vector<size_t> columns = Columns(run, list);
    // Happens for the tmpfs figures, for instance, when no contender has one.
    if (columns.empty()) {
        return;
    }
    TextTable table(Header(run, title, columns));
    for (size_t doc = 0; doc < run.documents.size(); ++doc) {
        std::vector<std::string> row{run.documents[doc].name};
        for (size_t column : columns) {
            row.push_back(Cell((run.results[doc].*list)[column], format));
        }
        table.AddRow(row);
    }
    std::vector<std::string> means;
    for (size_t column : columns) {
        means.push_back(GeometricMean(run, list, column, format));
    }
    PrintWithMeans(table, means, out);
}

// kxbase's figure divided by each other contender's, per document and as a geometric mean
// (above 1: kxbase is faster; for memory, above 1: kxbase holds more).
void PrintRatios(const RunResults& run, FigureList list, const char* title, FILE* out) {
    std::vector<size_t> columns;
    for (size_t column : Columns(run, list)) {
        // The kxbase column would only compare itself with itself, and reference contenders are
        // shown in the figure tables but not as peers.
        if (column != kKxbase && !run.contenders[column]->IsReference()) {
            columns.push_back(column);
        }
    }
    if (columns.empty() || !HasColumn(run, list, kKxbase)) {
        return;
    }
    TextTable table(Header(run, title, columns));
    std::vector<double> logSums(columns.size(), 0);
    std::vector<int> counts(columns.size(), 0);
    for (size_t doc = 0; doc < run.documents.size(); ++doc) {
        const DocumentResults& results = run.results[doc];
        const Figure& ours = (results.*list)[kKxbase];
        std::vector<std::string> row{run.documents[doc].name};
        for (size_t i = 0; i < columns.size(); ++i) {
            const Figure& theirs = (results.*list)[columns[i]];
            // Both values must be positive, since the ratio is divided by one and its logarithm
            // needs the other. If either side does not apply, the dash wins over "fail". Skipping
            // the rest of the loop body keeps the document out of this column's mean without
            // affecting the other columns.
            if (!ours.ok || !theirs.ok || theirs.value <= 0 || ours.value <= 0) {
                row.push_back(!ours.measured || !theirs.measured ? "-" : "fail");
                continue;
            }
            // For example, 300 MB/s against 150 gives 2.00. Ratios of 2.00 and 0.50 on two
            // documents then average to 1.00, where an arithmetic mean would give 1.25.
            double ratio = ours.value / theirs.value;
            logSums[i] += std::log(ratio);
            ++counts[i];
            row.push_back(Ratio(ratio));
        }
        table.AddRow(row);
    }
    std::vector<std::string> means;
    for (size_t i = 0; i < columns.size(); ++i) {
        means.push_back(counts[i] == 0 ? "-" : Ratio(std::exp(logSums[i] / counts[i])));
    }
    PrintWithMeans(table, means, out);
}

void PrintDocuments(const RunResults& run, FILE* out) {
    TextTable table({"document", "size", "source"});
    for (const auto& document : run.documents) {
        table.AddRow({document.name, Size(document.bytes.size()), document.origin});
    }
    table.Print(out);
    std::fprintf(out, "\n");
}

void PrintExtraRows(const std::vector<ExtraRow>& rows, FILE* out) {
    if (rows.empty()) {
        return;
    }
    TextTable table({"program", "benchmark", "figures"});
    // The figures are free text, which right alignment would make hard to read.
    table.AlignLeft();
    for (const auto& row : rows) {
        table.AddRow({row.program, row.benchmark, row.figures});
    }
    std::fprintf(out, "Other benchmarks (Google Benchmark: time per iteration, rates, counters)\n");
    table.Print(out);
    std::fprintf(out, "\n");
}

// Failures with their reasons, and documents whose kxbase and pugixml trees differ in size.
void PrintNotes(const RunResults& run, FILE* out) {
    // Works on a copy because run is const; notes gathered while the documents were collected come
    // before the failures.
    std::vector<std::string> notes = run.notes;
    for (size_t doc = 0; doc < run.documents.size(); ++doc) {
        const DocumentResults& results = run.results[doc];
        for (size_t column = 0; column < run.contenders.size(); ++column) {
            if (!results.errors[column].empty()) {
                notes.push_back(std::string(run.contenders[column]->Name()) + " on " +
                                run.documents[doc].name + ": " + results.errors[column]);
            }
        }
        for (size_t column = 1; column < run.contenders.size(); ++column) {
            bool pugixml = std::strcmp(run.contenders[column]->Name(), "pugixml") == 0;
            long ours = results.elements[kKxbase];
            long theirs = results.elements[column];
            // MeasureMemory leaves the count at -1 when it has no tree to count, so a negative
            // number means unknown and is not compared.
            if (pugixml && ours >= 0 && theirs >= 0 && ours != theirs) {
                notes.push_back("kxbase on " + run.documents[doc].name + ": " +
                                std::to_string(ours) + " elements, pugixml " +
                                std::to_string(theirs));
            }
        }
    }
    if (notes.empty()) {
        return;
    }
    std::fprintf(out, "Notes\n");
    for (const auto& note : notes) {
        std::fprintf(out, "- %s\n", note.c_str());
    }
    std::fprintf(out, "\n");
}

}  // namespace

// A file that cannot be opened yields no rows, since the first getline already fails. Lines with
// fewer than two tabs are skipped. Further tabs stay in the last field: "p", "b", "12 ns" and "80
// MB/s" joined by tabs give the figures "12 ns", a tab and "80 MB/s".
std::vector<ExtraRow> ReadExtraRows(const std::string& path) {
    std::vector<ExtraRow> rows;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        size_t first = line.find('\t');
        // A missing first tab is carried over as npos, so the one test below covers both tabs.
        size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
        if (second != std::string::npos) {
            rows.push_back({line.substr(0, first), line.substr(first + 1, second - first - 1),
                            line.substr(second + 1)});
        }
    }
    return rows;
}

// The settings in the heading are those of the whole run, not the single-round copy that
// MeasureDocument passes on. Release times get no ratio table, as they are already relative to
// each contender's own parse.
void PrintReport(const RunResults& run, const std::vector<ExtraRow>& extraRows, FILE* out) {
    std::fprintf(out,
                 "kxbase beside its peers: median of %d rounds of at least %.2f s each; "
                 "MB/s = 10^6 document bytes per second\n\n",
                 run.settings.rounds, run.settings.minSeconds);
    PrintDocuments(run, out);
    PrintFigures(run, &DocumentResults::parse, "parse MB/s", Throughput, out);
    PrintRatios(run, &DocumentResults::parse, "parse kxbase/peer", out);
    PrintFigures(run, &DocumentResults::release, "release/parse time", Percent, out);
    PrintFigures(run, &DocumentResults::write, "write MB/s", Throughput, out);
    PrintRatios(run, &DocumentResults::write, "write kxbase/peer", out);
    PrintFigures(run, &DocumentResults::writeTmpfs, "write MB/s, tmpfs", Throughput, out);
    PrintRatios(run, &DocumentResults::writeTmpfs, "write kxbase/peer, tmpfs", out);
    PrintFigures(run, &DocumentResults::memory, "tree bytes/byte", PerByte, out);
    PrintRatios(run, &DocumentResults::memory, "memory kxbase/peer", out);
    PrintExtraRows(extraRows, out);
    PrintNotes(run, out);
}

}  // namespace kxbench
