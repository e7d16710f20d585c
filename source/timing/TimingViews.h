/// \file
/// KxTimingViews: the timing statistics (CRecord) as JSON and as one HTML page, in UTF-8, for a
/// build to compare runs and for people to look at. COutPutMessage::PrintJson and PrintHtml
/// write them to "C:\Temp\timing.json" and "C:\Temp\timing.html".
///
/// Both hold the same tables as the text report, in its order, with its millisecond figures and
/// beside them the runs' nanosecond clock in microseconds:
///
///   {"heading": "测试日期<年月日>:...", "time": "2021-03-07T09:05:30",
///    "count": 4, "total_ms": 130, "mean_ms": 32, "total_us": 130000.000, "mean_us": 32500.000,
///    "tables": [{"name": "T", "count": 3, "total_ms": 100, "mean_ms": 20, "share_ms": 76.9,
///                "total_us": ..., "mean_us": ..., "share_us": ...,
///                "functions": [{"name": "A", "add_up": true, "total_timer": false, "count": 2,
///                               "total_ms": 40, "mean_ms": 20, "longest_ms": 20,
///                               "share_ms": 40.0, "total_us": ..., "mean_us": ...,
///                               "longest_us": ..., "share_us": ...}, ...]}, ...]}
///
/// count, total, mean and share are those of the text report (total: the sum of the add-up runs,
/// or the longest run; share: of the table's time, for a table of the whole); longest is the
/// longest single run. The page has one section per table and a row per function with count,
/// total, mean and a bar for its share; clicking a column heading sorts by it, and a page address
/// ending in "#sort=<column>" (name, count, total, mean, share) sorts every table so on loading.
/// Total timers are marked. The page needs nothing from the network.
#pragma once

#include <string>

#include "../platform/KxExport.h"

namespace KxTimingViews {

/// The current tables (every thread's runs gathered in) as JSON; "" when no memory is left.
KXBASE_API std::string Json();
/// The same as a self-contained HTML page; "" when no memory is left.
KXBASE_API std::string Html();

}  // namespace KxTimingViews
