// Measures one contender on one document in a child process, so that a library that crashes,
// aborts or hangs on a document gives failed cells instead of ending the run.
#pragma once

#include <string>

#include "Contender.h"
#include "Measure.h"

namespace kxbench {

struct ContenderOutcome {
    Figure parse;
    Figure write;
    Figure memory;
    long elements = -1;
    std::string error;  // the first failure, or empty
};

// Memory, parse and write figures; writePath is the file the write measurement uses.
ContenderOutcome MeasureIsolated(Contender& contender, const Document& document,
                                 const std::string& writePath, const MeasureSettings& settings);

}  // namespace kxbench
