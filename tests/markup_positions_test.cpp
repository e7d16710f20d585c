// Error positions after the reader stepped back over a line end: the column is the one of the
// line returned to, never negative.
#include "markup_parse_helpers.h"

namespace {

struct PositionCase {
    const wchar_t* text;
    int line;
    int column;
};

class MarkupErrorPosition : public ParserFixture,
                            public ::testing::WithParamInterface<PositionCase> {};

TEST_P(MarkupErrorPosition, ColumnOfTheLineSteppedBackTo) {
    Parse(GetParam().text);
    ASSERT_FALSE(m_errors.empty());
    EXPECT_EQ(GetParam().line, m_errors.front().line);
    EXPECT_EQ(GetParam().column, m_errors.front().column);
}

INSTANTIATE_TEST_SUITE_P(LookAheadOverLineEnds, MarkupErrorPosition,
                         ::testing::Values(PositionCase{L"<a/\n/>", 1, 3},
                                           PositionCase{L"<b>\r\n<a/\r\n/>", 2, 2},
                                           PositionCase{L"<b>\rx<a/\r/>", 2, 3}));

}  // namespace
