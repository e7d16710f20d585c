// What the benchmark programs share: a private drive C, a fresh memory tracker and the timing of
// two operations side by side.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "memory/KXMemoryManager.h"

namespace kxbench {

// A fresh temporary folder, made on first use and removed with its content when the program
// ends; drive C points at it, so that no benchmark touches the user's drive root.
inline const std::string& DriveRoot() {
    struct Folder {
        Folder() {
            path = (std::filesystem::temp_directory_path() / "kxbase-bench-XXXXXX").string();
            if (mkdtemp(path.data()) == nullptr) {
                std::perror("mkdtemp");
                std::exit(1);
            }
            setenv("KXBASE_DRIVE_C", path.c_str(), 1);
        }
        ~Folder() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
        std::string path;
    };
    static const Folder folder;
    return folder.path;
}

// A new tracker, with record-memory mode on exactly when recordMode is set.
inline CKXMemoryManager* StartTracker(bool recordMode) {
    const std::filesystem::path marker =
        std::filesystem::path(DriveRoot()) / "Temp" / "PrintMem.log";
    std::filesystem::create_directories(marker.parent_path());
    if (recordMode) {
        std::ofstream(marker.string()).flush();
    } else {
        std::error_code ignored;
        std::filesystem::remove(marker, ignored);
    }
    CKXMemoryManager::Release();
    return CKXMemoryManager::Instance();
}

// Runs first and then second in each iteration and reports their mean times as the counters
// <firstName>_ms and <secondName>_ms and their ratio as <secondName>_over_<firstName>, so that
// the ratio holds on a noisy machine. Each returns false when it failed.
template <typename First, typename Second>
void TimeSideBySide(benchmark::State& state, const std::string& firstName, First first,
                    const std::string& secondName, Second second) {
    using Clock = std::chrono::steady_clock;
    Clock::duration firstTime{}, secondTime{};
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        const bool firstDone = first();
        const Clock::time_point middle = Clock::now();
        const bool secondDone = second();
        secondTime += Clock::now() - middle;
        firstTime += middle - start;
        if (!firstDone || !secondDone) {
            state.SkipWithError((firstName + " or " + secondName + " failed").c_str());
            break;
        }
    }
    const auto milliseconds = [&](Clock::duration time) {
        return std::chrono::duration<double, std::milli>(time).count() / state.iterations();
    };
    state.counters[firstName + "_ms"] = milliseconds(firstTime);
    state.counters[secondName + "_ms"] = milliseconds(secondTime);
    state.counters[secondName + "_over_" + firstName] =
        std::chrono::duration<double>(secondTime).count() /
        std::chrono::duration<double>(firstTime).count();
}

}  // namespace kxbench
