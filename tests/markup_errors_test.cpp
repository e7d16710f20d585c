// Error reporting: the callback and its data, the default handler, message length and the
// descriptions of the codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "markup_parse_helpers.h"

namespace {

// Keeps what reaches the default handler.
class RecordingParser : public COXParser {
public:
    std::vector<ParseError> handled;
    // Each call pushes to both vectors, so data[i] belongs to the error in handled[i].
    std::vector<unsigned long> data;

protected:
    int DefErrorHandler(unsigned int code, const wchar_t* message, int line, int column,
                        unsigned long value) override {
        handled.push_back({static_cast<int>(code), message, line, column});
        data.push_back(value);
        return 0;
    }
};

TEST(MarkupErrors, WithoutCallbackTheDefaultHandlerReceivesTheError) {
    RecordingParser parser;
    EXPECT_EQ(0, parser.Parse_C(L"<a>"));
    ASSERT_EQ(1u, parser.handled.size());
    // The text is three characters long and columns count from 1, so column 4 is just past its
    // end, where the end tag is found missing.
    EXPECT_EQ((ParseError{107, L"Missing end tag 'a'.", 1, 4}), parser.handled[0]);
    EXPECT_EQ(0ul, parser.data[0]);
}

// The callback is a plain function and leaves its results in these globals. They outlive a test,
// so a test that checks the count must zero it first.
int g_calls = 0;
unsigned long g_data = 0;
std::wstring g_message;
int CountingCallback(int code, const wchar_t* message, int, int, unsigned long data) {
    ++g_calls;
    g_data = data;
    g_message = std::to_wstring(code) + L" " + message;
    return 1;
}

TEST(MarkupErrors, CallbackGetsItsDataAndNullRestoresTheDefaultHandler) {
    RecordingParser parser;
    g_calls = 0;
    parser.SetErrorRptFunction(CountingCallback, 7);
    EXPECT_EQ(0, parser.Parse_C(L"<a x>"));
    EXPECT_EQ(1, g_calls);
    EXPECT_EQ(7ul, g_data);
    EXPECT_EQ(L"106 Unexpected token while parsing attribute (element a, name x).", g_message);
    // A set callback replaces the default handler; the error does not reach both.
    EXPECT_TRUE(parser.handled.empty());

    // The data argument counts even with a null function: the default handler receives 9, while
    // g_calls stays at 1.
    parser.SetErrorRptFunction(nullptr, 9);
    EXPECT_EQ(0, parser.Parse_C(L"<a.b/>"));
    EXPECT_EQ(1, g_calls);
    ASSERT_EQ(1u, parser.handled.size());
    EXPECT_EQ(105, parser.handled[0].code);
    EXPECT_EQ(L"Illegal character (.) encountered while parsing name.", parser.handled[0].message);
    EXPECT_EQ(9ul, parser.data[0]);
}

TEST(MarkupErrors, TheReceiversResultDoesNotChangeTheParse) {
    COXParser parser;
    parser.SetErrorRptFunction(CountingCallback, 0);
    // CountingCallback returns 1 in both parses, yet a stray end tag before the root still gives 1
    // and an unclosed element gives 0.
    EXPECT_EQ(1, parser.Parse_C(L"</x><a/>"));
    EXPECT_EQ(0, parser.Parse_C(L"<a>"));
}

TEST(MarkupErrors, LongMessagesAreCutAt511Characters) {
    RecordingParser parser;
    const std::wstring name(2000, L'n');
    EXPECT_EQ(0, parser.Parse_C((L"<" + name + L">").c_str()));
    ASSERT_EQ(1u, parser.handled.size());
    // The opening text takes 17 characters, leaving room for 494 of the 2000 letters; the closing
    // quote and full stop are cut off.
    const std::wstring expected = (L"Missing end tag '" + name).substr(0, 511);
    EXPECT_EQ(expected, parser.handled[0].message);
}

TEST(MarkupErrors, CodesHaveDescriptions) {
    COXParser parser;
    // The last three rows are codes without a description of their own: zero, one past the highest
    // listed code, and a negative.
    const std::pair<int, const wchar_t*> table[] = {
        {101, L"NULL buffer passed in"},
        {102, L"Unexpected end of buffer"},
        {103, L"Out of memory"},
        {104, L"Unable to retrieve a token"},
        {105, L"Illegal characters encountered in token"},
        {106, L"Unexpected token type"},
        {107, L"Missing end tag"},
        {108, L"Bad entity string"},
        {109, L"Bad integer value"},
        {110, L"Missing end bracket in tag"},
        {120, L"Document is empty"},
        {201, L"Unexpected end tag"},
        {0, L"Unknown Error"},
        {202, L"Unknown Error"},
        {-1, L"Unknown Error"},
    };
    for (const auto& row : table) {
        // Compares the characters, not the pointers, and prints the code when a row fails.
        EXPECT_STREQ(row.second, parser.TranslateErrorCode(row.first)) << row.first;
    }
}

}  // namespace
