// The timing page in a real browser: headless Chromium loads it from disk, sorts it with the
// page's own script (a click on a column heading, asked for by the address "#sort=<column>"),
// and the rendered rows are read back from the page's DOM. A screenshot of the page is left in
// the build folder. Skipped where Chromium is not installed.
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/KxTimingTestEnv.h"

namespace {

class TimingBrowserTest : public KxTimingTestEnv {
protected:
    void SetUp() override {
        KxTimingTestEnv::SetUp();
        if (system("command -v chromium >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "chromium is not installed";
        }
        m_profile = (std::filesystem::temp_directory_path() / "kxbase-chromium-XXXXXX").string();
        ASSERT_NE(mkdtemp(m_profile.data()), nullptr);
        // The runs last on the nanosecond clock what they last on the tick counter.
        KxPlatform::SetNanoClock([] { return static_cast<long long>(s_tick) * 1000000; });
    }
    void TearDown() override {
        KxPlatform::SetNanoClock(nullptr);
        if (!m_profile.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_profile, ignored);
        }
        KxTimingTestEnv::TearDown();
    }

    // Tables T (a total timer and three functions) and U (two functions, one a longest run),
    // written as the page.
    std::string WritePage() {
        Run(L"Whole", 40, true, L"T", true);
        for (int run = 0; run < 3; ++run) {
            Run(L"Alpha", 2);
        }
        Run(L"Beta", 9);
        Run(L"Beta", 9);
        Run(L"gamma", 30);
        Run(L"Delta", 7, true, L"U");
        Run(L"Delta", 7, true, L"U");
        Run(L"Epsilon", 50, false, L"U");
        COutPutMessage report;
        EXPECT_EQ(report.PrintHtml(false), 1);
        return HostPath("Temp/timing.html");
    }

    // Runs headless Chromium on the page with these options and returns what it printed; the
    // run is bounded in time.
    std::string Chromium(const std::string& options, const std::string& address) {
        std::string command =
            "timeout -k 5 120 chromium --headless --no-sandbox --disable-gpu "
            "--no-first-run --no-default-browser-check --user-data-dir='" +
            m_profile + "' " + options + " '" + address + "' 2>/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        std::string output;
        char buffer[4096];
        for (size_t got; (got = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) {
            output.append(buffer, got);
        }
        EXPECT_EQ(pclose(pipe), 0);
        return output;
    }

    // The function names of the rows of each table of a dumped page, in their order.
    static std::vector<std::vector<std::string>> Rows(const std::string& dom) {
        std::vector<std::vector<std::string>> tables;
        for (size_t body = dom.find("<tbody>"); body != std::string::npos;
             body = dom.find("<tbody>", body + 1)) {
            size_t end = dom.find("</tbody>", body);
            tables.emplace_back();
            const std::string marker = " data-name=\"";
            for (size_t at = dom.find(marker, body); at < end; at = dom.find(marker, at + 1)) {
                size_t start = at + marker.size();
                tables.back().push_back(dom.substr(start, dom.find('"', start) - start));
            }
        }
        return tables;
    }

    std::string m_profile;
};

using Tables = std::vector<std::vector<std::string>>;

TEST_F(TimingBrowserTest, RendersEveryRowAndSortsByTheClickedColumn) {
    std::string address = "file://" + WritePage();
    // As written: in name order, capitals first.
    EXPECT_EQ(Rows(Chromium("--dump-dom", address)),
              (Tables{{"Alpha", "Beta", "Whole", "gamma"}, {"Delta", "Epsilon"}}));
    struct Case {
        const char* column;
        Tables order;
    };
    const Case cases[] = {
        {"count", {{"Alpha", "Beta", "Whole", "gamma"}, {"Delta", "Epsilon"}}},
        {"total", {{"Whole", "gamma", "Beta", "Alpha"}, {"Epsilon", "Delta"}}},
        {"mean", {{"Whole", "gamma", "Beta", "Alpha"}, {"Epsilon", "Delta"}}},
        {"share", {{"Whole", "gamma", "Beta", "Alpha"}, {"Epsilon", "Delta"}}},
        {"name", {{"Alpha", "Beta", "Whole", "gamma"}, {"Delta", "Epsilon"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        std::string dom = Chromium("--dump-dom", address + "#sort=" + c.column);
        EXPECT_EQ(Rows(dom), c.order);
        // The clicked heading shows the direction it sorted in.
        std::string heading = std::string("<th data-key=\"") + c.column + "\" data-dir=\"" +
                              (std::string(c.column) == "name" ? "asc" : "desc") + "\"";
        EXPECT_NE(dom.find(heading), std::string::npos);
    }
}

TEST_F(TimingBrowserTest, LeavesAScreenshotInTheBuildFolder) {
    std::string address = "file://" + WritePage() + "#sort=total";
    std::string shot = std::string(KXBASE_ARTEFACT_DIR) + "/timing_page.png";
    std::remove(shot.c_str());
    Chromium("--hide-scrollbars --window-size=1000,700 --screenshot='" + shot + "'", address);
    EXPECT_EQ(ReadFile(shot).compare(0, 8, "\x89PNG\r\n\x1a\n"), 0) << shot;
}

}  // namespace
