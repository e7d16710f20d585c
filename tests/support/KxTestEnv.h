// Test fixture: a private drive root per test case, and capture of what the library shows
// through the platform hooks (debug output, message boxes, shell opens).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

class KxTestEnv : public ::testing::Test {
public:
    // What the hooks received since SetUp, in order.
    static std::vector<std::wstring>& DebugLines();
    static std::vector<std::wstring>& MessageBoxes();
    static std::vector<std::wstring>& ShellOpens();

protected:
    void SetUp() override;
    void TearDown() override;

    // The drive root of this case (a fresh temporary folder) and a path inside it.
    const std::string& DriveRoot() const { return m_root; }
    std::string HostPath(const std::string& relative) const { return m_root + "/" + relative; }

    // File helpers on host paths.
    static std::string ReadFile(const std::string& hostPath);  // "" when absent
    static void WriteFile(const std::string& hostPath, const std::string& bytes);
    static bool FileExists(const std::string& hostPath);

private:
    std::string m_root;
};

// Names each case of a parameterised suite by the name field of its parameter, with spaces as
// underscores: INSTANTIATE_TEST_SUITE_P(Group, Suite, ::testing::ValuesIn(kCases), KxCaseName()).
struct KxCaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        std::string name = info.param.name;
        for (char& ch : name) {
            ch = ch == ' ' ? '_' : ch;
        }
        return name;
    }
};
