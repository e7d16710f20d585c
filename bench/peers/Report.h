// The report of one run: throughput, ratios of kxbase to each peer, geometric means, memory
// per byte, rows passed in from other benchmark programs, and notes on failures.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Contender.h"
#include "Measure.h"

namespace kxbench {

// The figures of every contender (in contender order) on one document.
struct DocumentResults {
    std::vector<Figure> parse;
    std::vector<Figure> release;  // time to destroy the tree per time to parse it
    std::vector<Figure> write;
    std::vector<Figure> writeTmpfs;
    std::vector<Figure> memory;
    std::vector<long> elements;
    std::vector<std::string> errors;  // the first failure of each contender, or empty
};

struct RunResults {
    std::vector<Document> documents;
    std::vector<std::unique_ptr<Contender>> contenders;
    std::vector<DocumentResults> results;  // one per document
    std::vector<std::string> notes;
    MeasureSettings settings;
};

// One line per benchmark of another program: program, benchmark and its figures, read from a
// file of tab-separated lines.
struct ExtraRow {
    std::string program;
    std::string benchmark;
    std::string figures;
};
std::vector<ExtraRow> ReadExtraRows(const std::string& path);

void PrintReport(const RunResults& run, const std::vector<ExtraRow>& extraRows, FILE* out);

}  // namespace kxbench
