// Median-of-rounds timing. Each iteration is timed on its own so that destroying a tree stays
// outside the figure.
#include "Measure.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "AllocationCounter.h"

namespace kxbench {
namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double>(end - start).count();
}

// What one pair of clock readings adds to a timed step. Small documents parse in a microsecond
// or two, so this is subtracted from every iteration.
double ClockOverhead() {
    static const double overhead = [] {
        std::vector<double> samples;
        for (int i = 0; i < 1001; ++i) {
            Clock::time_point start = Clock::now();
            Clock::time_point end = Clock::now();
            samples.push_back(Seconds(start, end));
        }
        return MedianOf(samples);
    }();
    return overhead;
}

// Runs step (timed) and cleanup (untimed) until a round has measured minSeconds; the figure is
// the median throughput over the rounds. A failing step ends the measurement.
template <typename Step, typename Cleanup>
Figure Throughput(size_t bytes, const MeasureSettings& settings, Step step, Cleanup cleanup) {
    Figure figure;
    figure.measured = true;
    std::vector<double> rates;
    for (int round = 0; round < settings.rounds; ++round) {
        double measured = 0;
        long iterations = 0;
        do {
            Clock::time_point start = Clock::now();
            bool ok = step();
            Clock::time_point end = Clock::now();
            cleanup();
            if (!ok) {
                return figure;
            }
            measured += std::max(Seconds(start, end) - ClockOverhead(), 1e-9);
            ++iterations;
        } while (measured < settings.minSeconds);
        rates.push_back(static_cast<double>(bytes) * iterations / measured / 1e6);
    }
    figure.ok = true;
    figure.value = MedianOf(rates);
    return figure;
}

}  // namespace

double MedianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

Figure MeasureParse(Contender& contender, const Document& document,
                    const MeasureSettings& settings) {
    return Throughput(
        document.bytes.size(), settings, [&] { return contender.Parse(document); },
        [&] { contender.Release(); });
}

Figure MeasureRelease(Contender& contender, const Document& document, double parseRate,
                      const MeasureSettings& settings) {
    Figure figure;
    figure.measured = contender.HoldsTree();
    if (!figure.measured || parseRate <= 0) {
        return figure;
    }
    // Parses (untimed) and releases (timed) until a round has taken minSeconds in all: a release
    // takes a fraction of a parse, so timing the releases alone up to minSeconds would take long.
    std::vector<double> perRelease;
    for (int round = 0; round < settings.rounds; ++round) {
        const Clock::time_point roundStart = Clock::now();
        double measured = 0;
        long iterations = 0;
        do {
            if (!contender.Parse(document)) {
                return figure;
            }
            Clock::time_point start = Clock::now();
            contender.Release();
            Clock::time_point end = Clock::now();
            measured += std::max(Seconds(start, end) - ClockOverhead(), 1e-9);
            ++iterations;
        } while (Seconds(roundStart, Clock::now()) < settings.minSeconds);
        perRelease.push_back(measured / iterations);
    }
    const double perParse = static_cast<double>(document.bytes.size()) / (parseRate * 1e6);
    figure.ok = true;
    figure.value = MedianOf(perRelease) / perParse;
    return figure;
}

Figure MeasureWrite(Contender& contender, const Document& document, const std::string& path,
                    const MeasureSettings& settings) {
    if (!contender.CanWrite()) {
        return Figure();
    }
    Figure figure;
    figure.measured = true;
    if (contender.Parse(document)) {
        figure = Throughput(
            document.bytes.size(), settings, [&] { return contender.Write(path); }, [] {});
    }
    contender.Release();
    std::remove(path.c_str());
    return figure;
}

Figure MeasureMemory(Contender& contender, const Document& document, long* elements) {
    Figure figure;
    figure.measured = contender.HoldsTree();
    *elements = -1;
    if (!figure.measured) {
        return figure;
    }
    CountingScope scope;
    figure.ok = contender.Parse(document);
    if (figure.ok) {
        figure.value = static_cast<double>(scope.LiveBytes()) / document.bytes.size();
        *elements = contender.ElementCount();
    }
    contender.Release();
    return figure;
}

}  // namespace kxbench
