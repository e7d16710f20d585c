// The character reader and tokenizer: line ends, lines and columns, exact stepping back, token
// classes, and the readers of names, numbers and quoted strings.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "markup_parse_helpers.h"

namespace {

// Opens the tokenizer's protected operations on a text of the test's own.
class Tokenizer : public COXParser {
public:
    using COXParser::GetNameToken;
    using COXParser::GetNextChar;
    using COXParser::GetNumberToken;
    using COXParser::GetStringToken;
    using COXParser::GetToken;
    using COXParser::RemoveWhiteSpace;
    using COXParser::RestoreBufferPos;
    using COXParser::SaveBufferPos;
    using COXParser::UngetChar;

    // The base class reads through a raw pointer, so the text is first copied into m_text, and
    // m_pBuffer is set before Initialize, the same order as in UseDelimiters. Errors go to this
    // object's own list through the address passed to the callback.
    explicit Tokenizer(const wchar_t* text) : m_text(text) {
        SetErrorRptFunction(CollectError, reinterpret_cast<unsigned long>(&errors));
        m_pBuffer = m_text.c_str();
        Initialize();
    }
    int Line() const { return m_nLine; }
    // On the first line this is one more than the characters read, on later lines exactly the
    // characters read since the line feed: after "a" it is 2, after "a\r\nb" it is 1.
    int Column() const { return m_nColumn; }
    // Counts stored characters, so a CR LF pair adds two here although GetNextChar delivers it as
    // one.
    long Offset() const { return static_cast<long>(m_pCurrent - m_pBuffer); }
    int TokenType() const { return m_Token.GetType(); }
    int NextToken(int report) { return GetToken(m_Token, report); }
    // Reads with these delimiters from the start again; a parse of nothing sets them up.
    void UseDelimiters(wchar_t tagEnd, wchar_t instruction, wchar_t markup, wchar_t lf) {
        m_chTagEnd = tagEnd;
        m_chInstruction = instruction;
        m_chMarkup = markup;
        m_chLF = lf;
        wchar_t nothing[] = L"";
        // The delimiters must be assigned before this call, which makes them take effect. Its
        // array is local, so the buffer is pointed back at m_text afterwards, and reading starts
        // over at offset 0.
        Parse(nothing);
        m_pBuffer = m_text.c_str();
        Initialize();
    }

    // Entries hold code, message, line and column. The callback keeps the address of this vector,
    // so it must stay in place while the reader is in use.
    std::vector<ParseError> errors;

private:
    // m_pBuffer points into this string, so it must not change while the reader is in use.
    std::wstring m_text;
};

// The pair moves the line on once and sets the column to 0, not 1, so the "b" that follows stands
// at column 1.
TEST(MarkupReader, CrLfIsOneLineFeed) {
    Tokenizer reader(L"a\r\nb");
    EXPECT_EQ(L'a', reader.GetNextChar(1, 0));
    EXPECT_EQ(1, reader.Line());
    EXPECT_EQ(2, reader.Column());
    EXPECT_EQ(L'\n', reader.GetNextChar(1, 0));
    EXPECT_EQ(2, reader.Line());
    EXPECT_EQ(0, reader.Column());
    EXPECT_EQ(L'b', reader.GetNextChar(1, 0));
    EXPECT_EQ(2, reader.Line());
    EXPECT_EQ(1, reader.Column());
}

TEST(MarkupReader, LoneCrAndPairGiveTwoLineFeeds) {
    Tokenizer reader(L"\r\r\n");
    EXPECT_EQ(L'\n', reader.GetNextChar(1, 0));
    EXPECT_EQ(L'\n', reader.GetNextChar(1, 0));
    EXPECT_EQ(3, reader.Line());
    EXPECT_EQ(0, reader.GetNextChar(1, 0));
}

TEST(MarkupReader, EndOfTextIsReportedAndNeverPassed) {
    Tokenizer reader(L"x");
    // A count of 0 looks at the current character without consuming it, so the next call returns
    // the same "x".
    EXPECT_EQ(L'x', reader.GetNextChar(0, 1));
    EXPECT_EQ(L'x', reader.GetNextChar(1, 1));
    EXPECT_EQ(0, reader.GetNextChar(1, 1));
    // Asking for several characters past the end still leaves the offset at 1, and with reporting
    // off it adds no second error.
    EXPECT_EQ(0, reader.GetNextChar(3, 0));
    EXPECT_EQ(1, reader.Offset());
    ASSERT_EQ(1u, reader.errors.size());
    EXPECT_EQ((ParseError{102, L"Unexpected end of buffer.", 1, 2}), reader.errors[0]);
}

TEST(MarkupReader, NoTextIsReportedWhenAsked) {
    Tokenizer reader(L"");
    // After Clear there is no text at all, which has its own code, 101, while the end of an
    // existing text gives 102.
    reader.Clear();
    EXPECT_EQ(0, reader.GetNextChar(1, 1));
    ASSERT_EQ(1u, reader.errors.size());
    EXPECT_EQ(101, reader.errors[0].code);
    EXPECT_EQ(L"NULL buffer supplied.", reader.errors[0].message);
}

// After reading k characters and stepping back k, the same k characters come again, also
// over CR LF pairs and past the end of the text.
TEST(MarkupReader, SteppingBackIsExact) {
    // With k up to 4 the short texts run out, so some reads happen past the end. For "abc" the
    // four reads after "a" give b, c, 0, 0; stepping back 4 must return to offset 1, which works
    // only if the two reads past the end are counted although they did not move the offset.
    const wchar_t* texts[] = {L"abc", L"a\r\nb", L"\r\n\r\nx", L"\r\r\n", L"ab", L"a", L""};
    for (const wchar_t* text : texts) {
        for (int k = 1; k <= 4; ++k) {
            Tokenizer reader(text);
            reader.GetNextChar(1, 0);  // start after the first character
            const long offset = reader.Offset();
            const int line = reader.Line();
            std::wstring first;
            for (int i = 0; i < k; ++i) {
                // A read past the end appends a null character, so both strings have length k and
                // the comparison covers those reads too.
                first += reader.GetNextChar(1, 0);
            }
            reader.UngetChar(k);
            EXPECT_EQ(offset, reader.Offset()) << testing::PrintToString(text) << " k=" << k;
            EXPECT_EQ(line, reader.Line()) << testing::PrintToString(text) << " k=" << k;
            std::wstring again;
            for (int i = 0; i < k; ++i) {
                again += reader.GetNextChar(1, 0);
            }
            EXPECT_EQ(first, again) << testing::PrintToString(text) << " k=" << k;
        }
    }
}

// One character was read and five are put back: the surplus is dropped and the offset stops at 0.
TEST(MarkupReader, SteppingBackStopsAtTheStart) {
    Tokenizer reader(L"ab");
    reader.GetNextChar(1, 0);
    reader.UngetChar(5);
    EXPECT_EQ(0, reader.Offset());
    EXPECT_EQ(L'a', reader.GetNextChar(1, 0));
}

TEST(MarkupReader, RestoreGivesBackPositionLineAndColumn) {
    Tokenizer reader(L"ab\r\ncd\nef");
    reader.GetNextChar(2, 0);
    SAVEPOS saved;
    reader.SaveBufferPos(saved);
    // CR LF counts as one of the six, so this runs through to the end of the text and over two
    // line ends, which the restore has to undo together with the offset.
    reader.GetNextChar(6, 0);
    reader.RestoreBufferPos(saved);
    EXPECT_EQ(2, reader.Offset());
    EXPECT_EQ(1, reader.Line());
    EXPECT_EQ(3, reader.Column());
}

TEST(MarkupReader, WhiteSpaceSkipping) {
    Tokenizer reader(L" \t\r\n x");
    EXPECT_EQ(1, reader.RemoveWhiteSpace());
    // Space, tab, CR, LF and space make five stored characters; "x" stays unread. Only the last
    // space follows the line feed, hence column 1.
    EXPECT_EQ(5, reader.Offset());
    EXPECT_EQ(2, reader.Line());
    EXPECT_EQ(1, reader.Column());
    Tokenizer blank(L" \n ");
    // The result is 0 when the text ends before anything other than white space is found.
    EXPECT_EQ(0, blank.RemoveWhiteSpace());
}

struct TokenCase {
    const wchar_t* text;
    // 0 means the text ended before a token could be decided; the type is then TT_NONE.
    int result;
    int type;
    long offset;  // read position afterwards
};

class TokenClasses : public ::testing::TestWithParam<TokenCase> {};

TEST_P(TokenClasses, Classify) {
    const TokenCase& c = GetParam();
    Tokenizer reader(c.text);
    EXPECT_EQ(c.result, reader.NextToken(0));
    EXPECT_EQ(c.type, reader.TokenType());
    EXPECT_EQ(c.offset, reader.Offset());
    // The token was asked for with reporting off, so cases that run into the end of the text must
    // stay silent as well.
    EXPECT_TRUE(reader.errors.empty());
}

// The offsets show what is put back. "<!-x" ends at 2 because the hyphen does not complete a
// comment opening, and text tokens end before their first character, so "--x" gives 0 and " x"
// gives 1. At the end of the text "<" and "/" fail, while "<!", "-" and "--" still yield a token.
INSTANTIATE_TEST_SUITE_P(
    Cases, TokenClasses,
    ::testing::Values(
        TokenCase{L"  <!--x", 1, TT_COMMENT_START, 6}, TokenCase{L"<!-x", 1, TT_MARKUP_START, 2},
        TokenCase{L"<!x", 1, TT_MARKUP_START, 2}, TokenCase{L"<!", 1, TT_MARKUP_START, 2},
        TokenCase{L"<!-", 1, TT_MARKUP_START, 2}, TokenCase{L"<a", 1, TT_START_TAG, 1},
        TokenCase{L"<\r\na", 1, TT_START_TAG, 1}, TokenCase{L"</a", 1, TT_END_TAG, 2},
        TokenCase{L"<?x", 1, TT_PI_START, 2}, TokenCase{L">", 1, TT_TAG_CLOSE, 1},
        TokenCase{L"/>", 1, TT_EMPTY_TAG_CLOSE, 2}, TokenCase{L"/x", 1, TT_TEXT, 0},
        TokenCase{L"-->", 1, TT_COMMENT_END, 3}, TokenCase{L"--x", 1, TT_TEXT, 0},
        TokenCase{L"-", 1, TT_TEXT, 0}, TokenCase{L"--", 1, TT_TEXT, 0},
        TokenCase{L"-\r\n", 1, TT_TEXT, 0}, TokenCase{L"=", 1, TT_EQUALS, 1},
        TokenCase{L"\"", 1, TT_DOUBLE_QUOTE, 1}, TokenCase{L"'", 1, TT_SINGLE_QUOTE, 1},
        TokenCase{L" x", 1, TT_TEXT, 1}, TokenCase{L"<", 0, TT_NONE, 1},
        TokenCase{L"/", 0, TT_NONE, 1}, TokenCase{L" \r\n", 0, TT_NONE, 3}));

TEST(MarkupTokens, EndAfterAnOpeningIsReportedWhenAsked) {
    const wchar_t* texts[] = {L"<", L"/", L"<!", L"<!-", L"-", L"--"};
    for (const wchar_t* text : texts) {
        Tokenizer reader(text);
        // The result is left out of the check because it differs: "<!" and "-" still give a token,
        // "<" and "/" do not. Either way exactly one error is expected.
        reader.NextToken(1);
        ASSERT_EQ(1u, reader.errors.size()) << testing::PrintToString(text);
        EXPECT_EQ(102, reader.errors[0].code);
        EXPECT_EQ(L"Unexpected end of buffer.", reader.errors[0].message);
    }
}

// Line and column after a token on the second line: the characters read ahead and put back
// leave them as they were, whether or not a line end follows.
TEST(MarkupTokens, LineAndColumnAfterTheToken) {
    struct Case {
        const wchar_t* text;
        int type;
        int line;
        int column;
    };
    const Case cases[] = {
        {L" \r\n <a", TT_START_TAG, 2, 2},     {L"\n<\r\na", TT_START_TAG, 2, 1},
        {L"\n<a\r\n", TT_START_TAG, 2, 1},     {L"\n</a", TT_END_TAG, 2, 2},
        {L"\n<?\r\n", TT_PI_START, 2, 2},      {L"\n>\n", TT_TAG_CLOSE, 2, 1},
        {L"\n/>\n", TT_EMPTY_TAG_CLOSE, 2, 2}, {L"\n/\r\n", TT_TEXT, 2, 0},
        {L"\n=\n", TT_EQUALS, 2, 1},           {L"\nab", TT_TEXT, 2, 0},
        {L"\na\r\n", TT_TEXT, 2, 0},           {L"\n-\n", TT_TEXT, 2, 0},
    };
    for (const Case& c : cases) {
        Tokenizer reader(c.text);
        ASSERT_EQ(1, reader.NextToken(0)) << testing::PrintToString(c.text);
        EXPECT_EQ(c.type, reader.TokenType()) << testing::PrintToString(c.text);
        EXPECT_EQ(c.line, reader.Line()) << testing::PrintToString(c.text);
        EXPECT_EQ(c.column, reader.Column()) << testing::PrintToString(c.text);
    }
}

// GetToken read one character at a time with GetNextChar and UngetChar, stepping back over
// what does not belong to the token: what its quick readings of the same text must match.
class StepwiseTokenizer : public Tokenizer {
public:
    using Tokenizer::Tokenizer;
    // Returns 1 with the type set, or 0 with TT_NONE when the text ends in white space or right
    // after a tag open or tag end character. Each branch tells Take how many of its reads do not
    // belong to the token.
    int StepwiseToken() {
        m_Token.SetType(TT_NONE);
        if (!RemoveWhiteSpace()) {
            return 0;
        }
        const wchar_t c = GetNextChar(1, 0);
        if (c == m_chTagOpen) {
            const wchar_t d = GetNextChar(1, 0);
            if (d == 0) {
                return 0;
            }
            // The instruction character is tested first, so it wins when it equals the tag end
            // character; both win over the markup character tested below.
            if (d == m_chInstruction || d == m_chTagEnd) {
                return Take(d == m_chInstruction ? TT_PI_START : TT_END_TAG, 0);
            }
            if (d != m_chMarkup) {
                return Take(TT_START_TAG, 1);
            }
            if (GetNextChar(1, 0) != m_chDash) {
                // At the end of the text this read gave 0 and is still one read to undo, so "<!"
                // ends at offset 2 just as "<!x" does.
                return Take(TT_MARKUP_START, 1);
            }
            // If the second dash is missing, both the first dash and the character after it go
            // back: "<!-x" reads four characters and ends at offset 2.
            return GetNextChar(1, 0) == m_chDash ? Take(TT_COMMENT_START, 0)
                                                 : Take(TT_MARKUP_START, 2);
        }
        if (c == m_chTagClose) {
            return Take(TT_TAG_CLOSE, 0);
        }
        if (c == m_chTagEnd) {
            const wchar_t d = GetNextChar(1, 0);
            if (d == 0) {
                return 0;
            }
            // Without the tag close character the slash is ordinary text, so it goes back too and
            // the text reader will see it.
            return d == m_chTagClose ? Take(TT_EMPTY_TAG_CLOSE, 0) : Take(TT_TEXT, 2);
        }
        if (c == L'=' || c == L'"' || c == L'\'') {
            return Take(c == L'=' ? TT_EQUALS : c == L'"' ? TT_DOUBLE_QUOTE : TT_SINGLE_QUOTE, 0);
        }
        if (c == m_chDash) {
            if (GetNextChar(1, 0) != m_chDash) {
                return Take(TT_TEXT, 2);
            }
            // A dash run that does not close a comment is text from its first dash on, so all
            // three reads are undone, also when the third was past the end.
            return GetNextChar(1, 0) == m_chTagClose ? Take(TT_COMMENT_END, 0) : Take(TT_TEXT, 3);
        }
        return Take(TT_TEXT, 1);
    }

private:
    // stepBack counts reads, not stored characters: a CR LF pair is one, and so is a read past the
    // end.
    int Take(int type, int stepBack) {
        UngetChar(stepBack);
        m_Token.SetType(type);
        return 1;
    }
};

// The delimiters of a test that differ from the standard ones.
struct TagDelimiters {
    wchar_t tagEnd = L'/', instruction = L'?', markup = L'!', lf = 10;
};

// Reads the token at offset skip of text both ways: the quick readings leave result, type,
// position, line, column and the reads past the end as the stepwise reading does.
void ExpectQuickReadingAsStepwise(const std::wstring& text, int skip,
                                  const TagDelimiters& delimiters = {}) {
    Tokenizer quick(text.c_str());
    StepwiseTokenizer stepwise(text.c_str());
    for (Tokenizer* reader :
         {static_cast<Tokenizer*>(&quick), static_cast<Tokenizer*>(&stepwise)}) {
        // This puts the reader back at the start of the text, so it has to come before the skip
        // below.
        reader->UseDelimiters(delimiters.tagEnd, delimiters.instruction, delimiters.markup,
                              delimiters.lf);
    }
    quick.GetNextChar(skip, 0);
    stepwise.GetNextChar(skip, 0);
    const std::string where = testing::PrintToString(text);
    // A mismatch here leaves only this helper; the calling loops go on to their next text.
    ASSERT_EQ(stepwise.StepwiseToken(), quick.NextToken(0)) << where;
    EXPECT_EQ(stepwise.TokenType(), quick.TokenType()) << where;
    EXPECT_EQ(stepwise.Offset(), quick.Offset()) << where;
    EXPECT_EQ(stepwise.Line(), quick.Line()) << where;
    EXPECT_EQ(stepwise.Column(), quick.Column()) << where;
    // Reads past the end are undone first by a step back, as after the stepwise reading.
    quick.UngetChar(1);
    stepwise.UngetChar(1);
    // After "<" at the very end, the step back only cancels the read past the end and the offset
    // stays. A quick reading that had not recorded that read would move back onto "<".
    EXPECT_EQ(stepwise.Offset(), quick.Offset()) << where;
    EXPECT_EQ(stepwise.Column(), quick.Column()) << where;
}

// Every token after every kind of white space, followed by a plain character, a line end, a
// character beyond ASCII or the end.
TEST(MarkupTokens, QuickReadingsMatchTheStepwiseReading) {
    const std::wstring before[] = {L"",
                                   L" ",
                                   L"\t\t",
                                   L"\n",
                                   L" \r\n  ",
                                   L"\r",
                                   L" \n\u3000 \r\n\t",
                                   L"\n\n   \u00a0",
                                   L"\n ",
                                   L"\n  ",
                                   L"\n\t",
                                   L"\n \t  \t ",
                                   L"\n           ",
                                   L"\n    \n  ",
                                   L"\n   \r\n ",
                                   L"\n  \u00a0",
                                   L"\n         \u3000",
                                   L"\n  \v "};
    // The tokens that end in CR change with what follows: "<!\r" before "\n" holds one pair,
    // before "y" a lone CR.
    const std::wstring tokens[] = {
        L"<a",  L"</", L"<?",     L"<!",      L"<!-", L"<!--", L"<!-x",  L"<\u00e9", L">",   L"/>",
        L"/x",  L"/",  L"=",      L"=\"",     L"=\'", L"\"",   L"'",     L"-",       L"--",  L"-->",
        L"--x", L"x",  L"\u00e9", L"\u3000x", L"<",   L"<!\r", L"<!-\n", L"/\r",     L"-\n",
    };
    const std::wstring after[] = {L"", L"y", L"\n", L"\r\n", L" ", L"\u00e9", L">"};
    for (const std::wstring& b : before) {
        for (const std::wstring& t : tokens) {
            for (const std::wstring& a : after) {
                ExpectQuickReadingAsStepwise(L"q\n" + b + t + a, 2);
            }
        }
    }
}

// The tokens after the tag open character where the tag end, instruction, markup and line
// feed characters are others, or the same.
TEST(MarkupTokens, TagOpenTokensFollowTheDelimitersInUse) {
    // Where two roles share a character the order of the tests decides: with "/" as both tag end
    // and instruction, "</a" starts an instruction; with "/" as both tag end and markup, it is an
    // end tag. With "a" as tag end, "<a>" begins with an end tag token.
    const TagDelimiters sets[] = {{},
                                  {L'/', L'/', L'!', 10},
                                  {L'/', L'?', L'/', 10},
                                  {L'/', L'?', L'!', L'/'},
                                  {L'a', L'?', L'!', 10},
                                  {L'/', L'a', L'!', 10},
                                  {L'/', L'?', L'a', 10},
                                  {L'?', L'?', L'!', 10},
                                  {L'\u00e9', L'?', L'!', 10}};
    const std::wstring texts[] = {L"</a", L"<a>",     L"<?a", L"<!a", L"<!--", L"</\n",
                                  L"<ab", L"<\u00e9", L"</",  L"<",   L"<\r\n"};
    for (const TagDelimiters& set : sets) {
        for (const std::wstring& text : texts) {
            // Only the "q" is skipped, so the token is read after one space of white space.
            ExpectQuickReadingAsStepwise(L"q " + text, 1, set);
        }
    }
}

// The indentation after a line feed, spaces and tabs of every length from every offset of a
// block, followed by a token, other white space or the end.
TEST(MarkupTokens, IndentationAtEveryOffsetReadsAsTheStepwiseReading) {
    const std::wstring ends[] = {L"<a",     L"x",        L"",           L"\n<a", L"\r\n x",
                                 L"\u00e9", L"\u3000<",  L"\v<",        L"\t<",  L"<!--",
                                 L"</a>",   L"\t\t\n  ", L"\n        x"};
    // The lead moves the line feed through offsets 1 to 8, which covers each remainder modulo 8
    // once.
    for (int lead = 1; lead <= 8; ++lead) {
        for (int spaces = 0; spaces <= 19; ++spaces) {
            // Starting at -1 gives a run without a tab; after that the tab sits at 2, 5, 8 and so
            // on, up to the position behind the last space. It is added to the spaces, so 19 of
            // them with a tab make 20 characters.
            for (int tab = -1; tab <= spaces; tab += 3) {
                std::wstring indent(static_cast<size_t>(spaces), L' ');
                if (tab >= 0) {
                    indent.insert(static_cast<size_t>(tab), 1, L'\t');
                }
                for (const std::wstring& end : ends) {
                    // The skip passes just the leading "q" characters, so the line feed and its
                    // indentation are still unread when the token is asked for.
                    ExpectQuickReadingAsStepwise(
                        std::wstring(static_cast<size_t>(lead), L'q') + L"\n" + indent + end, lead);
                }
            }
        }
    }
}

struct NameCase {
    const wchar_t* text;
    int result;
    const wchar_t* name;
    long offset;
    std::vector<ParseError> errors;
};

class NameReader : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameReader, Reads) {
    const NameCase& c = GetParam();
    Tokenizer reader(c.text);
    // The old content shows that a failed or empty reading clears the name and does not leave it
    // as it was.
    COXQuickString name(L"old");
    EXPECT_EQ(c.result, reader.GetNameToken(name));
    EXPECT_STREQ(c.name, name.GetString());
    EXPECT_EQ(c.offset, reader.Offset());
    EXPECT_EQ(c.errors, reader.errors);
}

// The character that ends a name stays unread: "ab-c:d_e>" stops at offset 8, before ">". A name
// of no characters still succeeds, as ">" shows. An illegal character is consumed before the
// failure, so "a.b" ends at offset 2 and column 3. A name needs a character after it, so "abc"
// fails at the end of the text.
INSTANTIATE_TEST_SUITE_P(
    Cases, NameReader,
    ::testing::Values(
        NameCase{L"ab-c:d_e>", 1, L"ab-c:d_e", 8, {}}, NameCase{L"9x/", 1, L"9x", 2, {}},
        NameCase{L"a=1", 1, L"a", 1, {}}, NameCase{L"a\r\n", 1, L"a", 1, {}},
        NameCase{L"\u540d\u524d ", 1, L"\u540d\u524d", 2, {}}, NameCase{L">", 1, L"", 0, {}},
        NameCase{L"a.b",
                 0,
                 L"",
                 2,
                 {{105, L"Illegal character (.) encountered while parsing name.", 1, 3}}},
        NameCase{L"abc", 0, L"", 3, {{102, L"Unexpected end of buffer while name.", 1, 4}}}));

struct NumberCase {
    const wchar_t* text;
    int result;
    int value;
    long offset;
};

class NumberReader : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberReader, Reads) {
    const NumberCase& c = GetParam();
    Tokenizer reader(c.text);
    // A value no case expects from its digits, so that the failing case can show the variable was
    // left untouched.
    int value = 12345;
    EXPECT_EQ(c.result, reader.GetNumberToken(value));
    EXPECT_EQ(c.value, value);
    EXPECT_EQ(c.offset, reader.Offset());
}

// Values beyond the int range are held at INT_MAX or INT_MIN, but all their digits are consumed:
// the twenty nines end at offset 20. Text without digits succeeds with 0 and consumes nothing.
// "12" fails because the text ends before a character that closes the number.
INSTANTIATE_TEST_SUITE_P(Cases, NumberReader,
                         ::testing::Values(NumberCase{L"-12>", 1, -12, 3},
                                           NumberCase{L"+7 ", 1, 7, 2}, NumberCase{L"x", 1, 0, 0},
                                           NumberCase{L"12px", 1, 12, 2},
                                           NumberCase{L"2147483647 ", 1, INT_MAX, 10},
                                           NumberCase{L"-2147483648 ", 1, INT_MIN, 11},
                                           NumberCase{L"99999999999999999999 ", 1, INT_MAX, 20},
                                           NumberCase{L"-99999999999 ", 1, INT_MIN, 12},
                                           NumberCase{L"12", 0, 12345, 2}));

TEST(MarkupNumbers, EndOfTextIsReported) {
    Tokenizer reader(L"-3");
    int value = 0;
    EXPECT_EQ(0, reader.GetNumberToken(value));
    ASSERT_EQ(1u, reader.errors.size());
    EXPECT_EQ(L"Unexpected end of buffer while parsing integer.", reader.errors[0].message);
}

TEST(MarkupStrings, QuotedStringsKeepEverythingButTheQuote) {
    // The text begins after the opening quote, which GetStringToken does not expect to see; it
    // gets the closing one as an argument, so the other kind of quote is plain content.
    Tokenizer reader(L"ab'c<&>\r\nd\"rest");
    COXQuickString text;
    EXPECT_EQ(1, reader.GetStringToken(text, L'"'));
    EXPECT_STREQ(L"ab'c<&>\nd", text.GetString());
    // Seven characters, the pair, "d" and the closing quote make eleven, so the quote is consumed
    // but not stored. The stored text is shorter because the pair becomes one line feed.
    EXPECT_EQ(11, reader.Offset());
    EXPECT_EQ(2, reader.Line());
    EXPECT_EQ(2, reader.Column());
}

TEST(MarkupStrings, UnterminatedStringIsReported) {
    Tokenizer reader(L"abc");
    COXQuickString text(L"old");
    EXPECT_EQ(0, reader.GetStringToken(text, L'\''));
    // The three characters read before the end are dropped along with the old content.
    EXPECT_EQ(1, text.IsEmpty());
    ASSERT_EQ(1u, reader.errors.size());
    EXPECT_EQ((ParseError{102, L"Unexpected end of buffer while parsing string.", 1, 4}),
              reader.errors[0]);
}

}  // namespace
