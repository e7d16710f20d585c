/*
 * Checks how SplitCString cuts text at a separator, with a table of small cases and two large
 * inputs. Each test goes through the Split helper, which copies the resulting CStringArray into a
 * vector of std::wstring for gtest to compare. Empty pieces before or between separators are kept,
 * but the end of the text right after a separator adds none.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/KXBaseCommonFun.h"

namespace {

struct SplitCase {
    const wchar_t* text;
    const wchar_t* separator;
    std::vector<std::wstring> parts;
};

std::vector<std::wstring> Split(const CString& text, const CString& separator) {
    CStringArray parts;
    // A stale entry: SplitCString has to empty the array first, or each result would start with
    // this string.
    parts.Add(L"left over from before");
    KXBaseCommonFun::SplitCString(text, parts, separator);
    std::vector<std::wstring> result;
    for (int i = 0; i < parts.GetSize(); ++i) {
        result.emplace_back(parts[i].GetString(), parts[i].GetLength());
    }
    return result;
}

class SplitTable : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTable, GivesTheParts) {
    const SplitCase& c = GetParam();
    EXPECT_EQ(Split(c.text, c.separator), c.parts);
}

// The search resumes after each match: "a---b" is cut at index 1 and leaves "-b". An empty
// separator never matches, so the text comes back whole.
INSTANTIATE_TEST_SUITE_P(
    Separators, SplitTable,
    ::testing::Values(
        SplitCase{L"a,b,c", L",", {L"a", L"b", L"c"}}, SplitCase{L"a,,b", L",", {L"a", L"", L"b"}},
        SplitCase{L",a", L",", {L"", L"a"}}, SplitCase{L"a,b,", L",", {L"a", L"b"}},
        SplitCase{L"abc", L",", {L"abc"}}, SplitCase{L"", L",", {L""}},
        SplitCase{L",", L",", {L""}}, SplitCase{L",,", L",", {L"", L""}},
        SplitCase{L"a--b", L"--", {L"a", L"b"}}, SplitCase{L"a---b", L"--", {L"a", L"-b"}},
        SplitCase{L"--", L"--", {L""}}, SplitCase{L"aab", L"ab", {L"a"}},
        SplitCase{L"xabababy", L"abab", {L"x", L"aby"}}, SplitCase{L"ab", L"abc", {L"ab"}},
        SplitCase{L"中文，文本，", L"，", {L"中文", L"文本"}}, SplitCase{L"a,b", L"", {L"a,b"}},
        SplitCase{L"", L"", {L""}}));

TEST(SplitCString, StaysLinearOnRepetitiveText) {
    // A separator whose prefixes repeat in the text makes a naive search quadratic.
    const std::wstring text(200000, L'a');
    // The b never occurs in the text, so everything must come back as one part.
    const std::wstring separator = std::wstring(1000, L'a') + L"b";
    const std::vector<std::wstring> parts = Split(text.c_str(), separator.c_str());
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].size(), text.size());
}

TEST(SplitCString, ManyParts) {
    std::wstring text;
    for (int i = 0; i < 10000; ++i) {
        text += std::to_wstring(i) + L";";
    }
    const std::vector<std::wstring> parts = Split(text.c_str(), L";");
    // The final semicolon adds no part, hence 10000 and not 10001.
    ASSERT_EQ(parts.size(), 10000u);
    EXPECT_EQ(parts[9999], L"9999");
}

}  // namespace
