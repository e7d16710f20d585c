// kxbase_bench_peers: parses, writes and measures the memory of real and generated documents
// with kxbase and each peer library found at build time, and prints one report.
//
//   kxbase_bench_peers [--rounds N] [--min-time SECONDS] [--scale X] [--only NAME]...
//                      [--output DIR] [--tmpfs-output DIR] [--save-documents DIR] [--extra FILE]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "Contender.h"
#include "Documents.h"
#include "IsolatedMeasure.h"
#include "Measure.h"
#include "Report.h"

namespace kxbench {
namespace {

// An empty string means the option was not given. The two output folders then get defaults that
// main deletes at the end, while saveDocuments and extraRows switch their step off.
struct Options {
    MeasureSettings settings;
    double scale = 1.0;
    std::vector<std::string> only;
    std::string outputDirectory;
    std::string tmpfsDirectory;
    std::string saveDocuments;
    std::string extraRows;
};

const char kUsage[] =
    "usage: kxbase_bench_peers [options]\n"
    "  --rounds N            rounds per figure, the median is reported (default 5)\n"
    "  --min-time SECONDS    measured time of each round at least (default 0.3)\n"
    "  --scale X             size of the generated documents (1: a 20 MB mixed one)\n"
    "  --only NAME           measure only documents whose name contains NAME (repeatable)\n"
    "  --output DIR          where the write measurements put their files (default: temp)\n"
    "  --tmpfs-output DIR    where the tmpfs write measurements put theirs (default: a folder\n"
    "                        in /dev/shm when it is a tmpfs; none: no tmpfs column)\n"
    "  --save-documents DIR  also save the generated documents there\n"
    "  --extra FILE          tab-separated rows (program, benchmark, figures) to append\n";

// Reads the arguments as pairs of name and value, so a name without a value, an unknown name or a
// request for help returns false and makes main print the usage. A repeated option overrides the
// earlier one, except --only, which accumulates.
bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        if (name == "--help" || name == "-h" || i + 1 >= argc) {
            return false;
        }
        std::string value = argv[++i];
        if (name == "--rounds") {
            // atoi gives 0 for text that is not a number, so "abc" and "-3" both become one round;
            // with none, no contender would be measured.
            options.settings.rounds = std::max(1, std::atoi(value.c_str()));
        } else if (name == "--min-time") {
            // With 0, which is also what unreadable text gives, a round ends after a single
            // iteration, because the loops in Measure.cpp test the time at their end.
            options.settings.minSeconds = std::atof(value.c_str());
        } else if (name == "--scale") {
            options.scale = std::atof(value.c_str());
        } else if (name == "--only") {
            options.only.push_back(value);
        } else if (name == "--output") {
            options.outputDirectory = value;
        } else if (name == "--tmpfs-output") {
            options.tmpfsDirectory = value;
        } else if (name == "--save-documents") {
            options.saveDocuments = value;
        } else if (name == "--extra") {
            options.extraRows = value;
        } else {
            return false;
        }
    }
    // Rejects zero, and with it unreadable text, as well as negative values, which
    // GenerateDocuments could not convert to a size.
    return options.scale > 0;
}

// Matches any part of the name, and one match is enough: "gen-" selects all the generated
// documents, "nested" selects gen-nested.
bool Selected(const Options& options, const Document& document) {
    if (options.only.empty()) {
        return true;
    }
    for (const auto& part : options.only) {
        if (document.name.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The filter runs after everything has been loaded and generated, so --only shortens the measuring
// but not this step. Documents keep their order, installed ones first, which is also the row order
// of the report.
std::vector<Document> CollectDocuments(const Options& options, std::vector<std::string>& notes) {
    std::vector<Document> all = LoadInstalledDocuments(notes);
    for (auto& generated : GenerateDocuments(options.scale)) {
        all.push_back(std::move(generated));
    }
    std::vector<Document> selected;
    for (auto& document : all) {
        if (Selected(options, document)) {
            selected.push_back(std::move(document));
        }
    }
    return selected;
}

// Recognises generated documents by the origin GenerateDocuments gives them. The caller passes the
// selected documents, so --only limits what is saved too. Binary mode writes the bytes unchanged.
void SaveGenerated(const std::vector<Document>& documents, const std::string& directory) {
    std::filesystem::create_directories(directory);
    for (const auto& document : documents) {
        if (document.origin == "generated") {
            std::ofstream(directory + "/" + document.name + ".xml", std::ios::binary)
                << document.bytes;
        }
    }
}

// A figure whose value is the median of the rounds' values.
Figure MedianFigure(Figure figure, const std::vector<double>& values) {
    // Only the value is replaced; the flags stay those of the outcome passed in. If that outcome
    // failed, the figure remains a failure even when earlier rounds delivered values.
    if (figure.ok && !values.empty()) {
        figure.value = MedianOf(values);
    }
    return figure;
}

// The rounds go round the contenders: round r of every contender runs close in time to round r
// of the others, so that a machine whose speed drifts during the run (clock changes, other
// load) moves the figures of one round alike, and the medians compare like with like. Each
// round runs in a child process of its own; a contender that fails is not measured again.
DocumentResults MeasureDocument(RunResults& run, const Document& document,
                                const std::string& outputDirectory,
                                const std::string& tmpfsDirectory) {
    const size_t count = run.contenders.size();
    MeasureSettings oneRound = run.settings;
    // Each call below measures one round, and the median over the rounds is taken here instead.
    // run.settings stays untouched because the report prints its round count.
    oneRound.rounds = 1;
    std::vector<ContenderOutcome> outcomes(count);
    std::vector<std::vector<double>> parseRates(count), releaseShares(count), writeRates(count),
        tmpfsRates(count);
    for (int round = 0; round < run.settings.rounds; ++round) {
        std::fprintf(stderr, "  round %d of %d\n", round + 1, run.settings.rounds);
        for (size_t i = 0; i < count; ++i) {
            Contender& contender = *run.contenders[i];
            // The outcomes belong to this document, so a contender that fails here still gets its
            // turn on the next one.
            if (round > 0 && !outcomes[i].error.empty()) {
                continue;
            }
            // Including the contender's name gives each contender its own file for the same
            // document.
            const std::string file = "/" + document.name + "." + contender.Name() + ".xml";
            WritePaths paths{outputDirectory + file,
                             tmpfsDirectory.empty() ? std::string() : tmpfsDirectory + file};
            ContenderOutcome outcome = MeasureIsolated(contender, document, paths, oneRound);
            // The first outcome supplies the flags, memory figure and element count. A later one
            // replaces it only when it carries an error, so a contender that passes round 1 and
            // fails in round 3 is reported with the error and flags of round 3.
            if (round == 0 || !outcome.error.empty()) {
                outcomes[i] = outcome;
            }
            // Values are collected figure by figure, since one can succeed in a round where
            // another does not. Rates of 90, 110, 100, 95 and 105 over five rounds give a median
            // of 100.
            if (outcome.parse.ok) {
                parseRates[i].push_back(outcome.parse.value);
            }
            if (outcome.release.ok) {
                releaseShares[i].push_back(outcome.release.value);
            }
            if (outcome.write.ok) {
                writeRates[i].push_back(outcome.write.value);
            }
            if (outcome.writeTmpfs.ok) {
                tmpfsRates[i].push_back(outcome.writeTmpfs.value);
            }
        }
    }
    DocumentResults results;
    for (size_t i = 0; i < count; ++i) {
        const ContenderOutcome& outcome = outcomes[i];
        // Pushing in contender order is what lets the report use a contender's index in each of
        // these vectors.
        results.parse.push_back(MedianFigure(outcome.parse, parseRates[i]));
        results.release.push_back(MedianFigure(outcome.release, releaseShares[i]));
        results.write.push_back(MedianFigure(outcome.write, writeRates[i]));
        results.writeTmpfs.push_back(MedianFigure(outcome.writeTmpfs, tmpfsRates[i]));
        // Memory and element count come from the one outcome kept above and are not medians.
        results.memory.push_back(outcome.memory);
        results.elements.push_back(outcome.elements);
        results.errors.push_back(outcome.error);
        if (!outcome.error.empty()) {
            std::fprintf(stderr, "  %-12s fail\n", run.contenders[i]->Name());
        }
    }
    return results;
}

std::string OutputDirectory(const Options& options) {
    std::string directory = options.outputDirectory;
    if (directory.empty()) {
        // The process id keeps runs that overlap in time from sharing a folder, which matters
        // because main deletes this one.
        directory = (std::filesystem::temp_directory_path() /
                     ("kxbase_bench_peers." + std::to_string(::getpid())))
                        .string();
    }
    std::filesystem::create_directories(directory);
    return directory;
}

// The folder of the tmpfs write measurements, made; empty when there is none.
std::string TmpfsDirectory(const Options& options) {
    std::string directory = options.tmpfsDirectory;
    if (directory == "none") {
        return std::string();
    }
    if (directory.empty()) {
        struct statfs file_system;
        // The default is used only if /dev/shm exists and really is a tmpfs; otherwise the column
        // would show another file system's speed under that name. A folder named by the user is
        // not checked.
        if (::statfs("/dev/shm", &file_system) != 0 || file_system.f_type != TMPFS_MAGIC) {
            return std::string();
        }
        directory = "/dev/shm/kxbase_bench_peers." + std::to_string(::getpid());
    }
    std::filesystem::create_directories(directory);
    return directory;
}

}  // namespace
}  // namespace kxbench

int main(int argc, char** argv) {
    using namespace kxbench;
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    InstallPeerAllocators();

    RunResults run;
    run.settings = options.settings;
    run.documents = CollectDocuments(options, run.notes);
    if (!options.saveDocuments.empty()) {
        SaveGenerated(run.documents, options.saveDocuments);
    }
    // The report takes contender 0 as kxbase and divides its figures by those of the others, so
    // this call has to come first.
    AddKxbaseContenders(run.contenders);
    AddPeerContenders(run.contenders);
    AddReferenceContenders(run.contenders);

    std::string outputDirectory = OutputDirectory(options);
    std::string tmpfsDirectory = TmpfsDirectory(options);
    for (const auto& document : run.documents) {
        std::fprintf(stderr, "%s (%zu bytes)\n", document.name.c_str(), document.bytes.size());
        // One result is added per document in the same order, which the report needs to pair them
        // by index.
        run.results.push_back(MeasureDocument(run, document, outputDirectory, tmpfsDirectory));
    }
    // Tests the option rather than the path, so a folder the user named is never deleted, only the
    // one made for this run.
    if (options.outputDirectory.empty()) {
        std::filesystem::remove_all(outputDirectory);
    }
    // The second test covers a default that was not available, where the path is empty. With
    // "none" the option itself is not empty, so nothing is removed.
    if (options.tmpfsDirectory.empty() && !tmpfsDirectory.empty()) {
        std::filesystem::remove_all(tmpfsDirectory);
    }
    std::vector<ExtraRow> extraRows;
    if (!options.extraRows.empty()) {
        extraRows = ReadExtraRows(options.extraRows);
    }
    // The report goes to stdout and progress to stderr, so the report can be redirected on its
    // own. Contenders that fail appear in its notes and do not change the exit status.
    PrintReport(run, extraRows, stdout);
    return 0;
}
