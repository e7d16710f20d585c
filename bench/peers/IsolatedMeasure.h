// Measures one contender on one document in a child process, so that a library that crashes,
// aborts or hangs on a document gives failed cells instead of ending the run.
#pragma once

#include <string>

#include "Contender.h"
#include "Measure.h"

namespace kxbench {

struct ContenderOutcome {
    Figure parse;
    Figure release;  // the share of the parse time that destroying the tree takes
    Figure write;
    Figure writeTmpfs;  // the write to a file in tmpfs, where no disk hides the writer's cost
    Figure memory;
    long elements = -1;
    std::string error;  // the first failure, or empty
};

// The files the write measurements use; an empty path is not measured.
struct WritePaths {
    std::string disk;
    std::string tmpfs;
};

// Memory, parse, release and write figures.
ContenderOutcome MeasureIsolated(Contender& contender, const Document& document,
                                 const WritePaths& writePaths, const MeasureSettings& settings);

}  // namespace kxbench
