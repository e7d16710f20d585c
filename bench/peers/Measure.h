// Timing and memory figures of one contender on one document.
#pragma once

#include <string>
#include <vector>

#include "Contender.h"

namespace kxbench {

struct MeasureSettings {
    int rounds = 5;           // the figure is the median of this many rounds
    double minSeconds = 0.3;  // each round runs until its measured time reaches this
};

// A figure, or a failure whose reason is the contender's Error().
struct Figure {
    bool measured = false;  // false: not applicable (no cell)
    bool ok = false;
    double value = 0;
};

// The median of values (not empty).
double MedianOf(std::vector<double> values);

// MB/s (10^6 document bytes per second) of Parse: building the tree, not destroying it.
Figure MeasureParse(Contender& contender, const Document& document,
                    const MeasureSettings& settings);
// Time Release takes to destroy the tree of a Parse, as a share of the time that Parse took
// (parseRate, the MB/s MeasureParse gave).
Figure MeasureRelease(Contender& contender, const Document& document, double parseRate,
                      const MeasureSettings& settings);
// MB/s of Write of the document's tree to path (the document's bytes per second).
Figure MeasureWrite(Contender& contender, const Document& document, const std::string& path,
                    const MeasureSettings& settings);
// Heap bytes the tree holds per document byte; *elements gets the tree's element count.
Figure MeasureMemory(Contender& contender, const Document& document, long* elements);

}  // namespace kxbench
