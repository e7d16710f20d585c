#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/KXBaseCommonFun.h"
#include "platform/KxPlatform.h"
#include "platform/KxSystemInternal.h"
#include "platform/KxUtf8BlocksInternal.h"
#include "support/KxDecodePaths.h"
#include "support/KxReferenceUtf8.h"
#include "support/KxTestEnv.h"

namespace {

std::string ToNarrow(const wchar_t* text) {
    std::unique_ptr<char[]> narrow(KXBaseCommonFun::KX_W2A(text));
    return narrow.get();
}

std::wstring ToWide(const char* text) {
    std::unique_ptr<wchar_t[]> wide(KXBaseCommonFun::KX_A2W(text));
    return wide.get();
}

// Picks pieces of a text at random; each round also favours one kind of piece, so that long
// runs of it occur.
class PiecePicker {
public:
    PiecePicker(size_t count, size_t favoured, int round, unsigned int& seed)
        : m_count(count), m_favoured(favoured), m_favourite(round % count), m_seed(seed) {}
    size_t Next() {
        m_seed = m_seed * 1103515245u + 12345u;
        const size_t pick = (m_seed >> 16) % (m_count + m_favoured);
        return pick < m_count ? pick : m_favourite;
    }

private:
    size_t m_count;
    size_t m_favoured;  // of every m_count + m_favoured picks, about this many are the favourite
    size_t m_favourite;
    unsigned int& m_seed;
};

class ConvertTest : public KxTestEnv {};

struct TextCase {
    const wchar_t* wide;
    const char* narrow;
};

// Lengths around the 8-character blocks of the fast path, multi-byte forms next to ASCII.
const TextCase kUtf8Texts[] = {
    {L"", ""},
    {L"a", "a"},
    {L"abcdefg", "abcdefg"},
    {L"abcdefgh", "abcdefgh"},
    {L"abcdefghijklmnopq", "abcdefghijklmnopq"},
    {L"abcdefghijklmno中abcdefghijklmnopqrstuvwxyz",
     "abcdefghijklmno\xE4\xB8\xAD"
     "abcdefghijklmnopqrstuvwxyz"},
    {L"中文", "\xE4\xB8\xAD\xE6\x96\x87"},
    {L"abcdefgh中", "abcdefgh\xE4\xB8\xAD"},
    {L"中abcdefghi",
     "\xE4\xB8\xAD"
     "abcdefghi"},
    {L"é\x7F\x80\x7FF\x800\xFFFF", "\xC3\xA9\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
    {L"\U0001F600\U0010FFFF", "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
    {L"内存泄漏：文件(12)",
     "\xE5\x86\x85\xE5\xAD\x98\xE6\xB3\x84\xE6\xBC\x8F\xEF\xBC\x9A\xE6"
     "\x96\x87\xE4\xBB\xB6(12)"},
};

TEST_F(ConvertTest, Utf8BothWays) {
    for (const TextCase& c : kUtf8Texts) {
        SCOPED_TRACE(c.narrow);
        EXPECT_EQ(ToNarrow(c.wide), c.narrow);
        EXPECT_EQ(ToWide(c.narrow), c.wide);
    }
}

// Runs of ASCII are widened sixteen at a time: a run that ends before a multi-byte character must
// leave the buffer past the converted characters as it was, whatever the text's length.
TEST_F(ConvertTest, WideningWritesNothingPastTheConvertedCharacters) {
    const std::string pieces[] = {"abcdefghij", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "\x80"};
    for (int length = 1; length <= 24; ++length) {
        std::string text;
        for (int i = 0; static_cast<int>(text.size()) < length * 4; ++i) {
            text += pieces[(i * 7 + length) % 4];
        }
        SCOPED_TRACE(length);
        std::vector<wchar_t> buffer(text.size() + 32, L'#');
        const int written =
            MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                buffer.data(), static_cast<int>(buffer.size()));
        ASSERT_GT(written, 0);
        EXPECT_EQ(std::wstring(buffer.data(), written), ToWide(text.c_str()));
        for (size_t i = static_cast<size_t>(written); i < buffer.size(); ++i) {
            ASSERT_EQ(buffer[i], L'#') << i;
        }
    }
}

// Long text that mixes scripts is decoded a block at a time; each piece below decodes on its
// own as it does inside any text (the ill-formed ones end before the next piece starts), so the
// whole must decode to the pieces' decodings one after the other, wherever the block edges fall.
TEST_F(ConvertTest, LongMixedTextDecodesAsItsPiecesDo) {
    const char* const pieces[] = {
        "plain ascii words ", "a", " ", "\xC3\xA9", "\xC2\x80", "\xDF\xBF",
        "\xD0\xBC\xD0\xB8\xD1\x80", "\xCE\xBA\xCF\x8C", "\xE4\xB8\xAD\xE6\x96\x87",
        "\xE0\xA4\xB9\xE0\xA4\xBF", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xEE\x80\x80", "\xEF\xBF\xBF",
        "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF",
        // ill-formed: overlong, surrogate, beyond U+10FFFF, stray, cut short
        "\xC0\xAFx", "\xC1\xBFx", "\xE0\x80\x80x", "\xE0\x9F\xBFx", "\xED\xA0\x80x",
        "\xF4\x90\x80\x80x", "\x80x", "\xBFx", "\xC3x", "\xE4\xB8x", "\xF0\x9F\x98x", "\xFFx"};
    const size_t pieceCount = sizeof(pieces) / sizeof(pieces[0]);
    unsigned int seed = 12345;
    for (int round = 0; round < 200; ++round) {
        std::string text;
        std::wstring expected;
        PiecePicker picker(pieceCount, 4, round, seed);
        while (text.size() < 400 + static_cast<size_t>(round) * 7) {
            const char* piece = pieces[picker.Next()];
            text += piece;
            expected += ToWide(piece);
        }
        SCOPED_TRACE(round);
        std::vector<wchar_t> buffer(text.size() + 32, L'#');
        const int written =
            MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                buffer.data(), static_cast<int>(buffer.size()));
        ASSERT_EQ(std::wstring(buffer.data(), static_cast<size_t>(written)), expected);
        for (size_t i = static_cast<size_t>(written); i < buffer.size(); ++i) {
            ASSERT_EQ(buffer[i], L'#') << i;
        }
    }
}

// Long wide text that mixes ASCII with forms of every length and with values that have none is
// encoded sixteen characters at a time, by the kind of the block; wherever the block edges
// fall, the whole must give its pieces' bytes one after the other, into a buffer of the exact
// size as into an ample one.
TEST_F(ConvertTest, LongMixedTextEncodesAsItsPiecesDo) {
    struct Piece {
        std::wstring wide;
        const char* narrow;
    };
    const Piece pieces[] = {{L"plain ascii words ", "plain ascii words "},
                            {L"a", "a"},
                            {L"\u007f", "\x7f"},
                            {L"\u0080", "\xC2\x80"},
                            {L"\u00e9", "\xC3\xA9"},
                            {L"\u07ff", "\xDF\xBF"},
                            {L"\u043c\u0438\u0440", "\xD0\xBC\xD0\xB8\xD1\x80"},
                            {L"\u0800", "\xE0\xA0\x80"},
                            {L"\u4e2d\u6587", "\xE4\xB8\xAD\xE6\x96\x87"},
                            {L"\ud7ff", "\xED\x9F\xBF"},
                            {L"\ue000", "\xEE\x80\x80"},
                            {L"\uffff", "\xEF\xBF\xBF"},
                            {L"\U00010000", "\xF0\x90\x80\x80"},
                            {L"\U0001F600", "\xF0\x9F\x98\x80"},
                            {L"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
                            {std::wstring(1, static_cast<wchar_t>(0xD800)), "?"},
                            {std::wstring(1, static_cast<wchar_t>(0xDFFF)), "?"},
                            {std::wstring(1, static_cast<wchar_t>(0x110000)), "?"},
                            {std::wstring(1, static_cast<wchar_t>(-1)), "?"}};
    const size_t pieceCount = sizeof(pieces) / sizeof(pieces[0]);
    unsigned int seed = 54321;
    for (int round = 0; round < 200; ++round) {
        std::wstring text;
        std::string expected;
        PiecePicker picker(pieceCount, 8, round, seed);
        while (text.size() < 40 + static_cast<size_t>(round) * 3) {
            const Piece& piece = pieces[picker.Next()];
            text += piece.wide;
            expected += piece.narrow;
        }
        SCOPED_TRACE(round);
        for (const size_t room : {expected.size(), 4 * text.size() + 16}) {
            std::vector<char> buffer(room + 16, '#');
            const int written =
                WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                    buffer.data(), static_cast<int>(room), nullptr, nullptr);
            ASSERT_EQ(std::string(buffer.data(), static_cast<size_t>(written)), expected);
            for (size_t i = room; i < buffer.size(); ++i) {
                ASSERT_EQ(buffer[i], '#') << i;
            }
        }
    }
}

// An ill-formed sequence gives one U+FFFD for its longest start that a well-formed one could
// have, or for its first byte alone.
std::wstring ReferenceWide(const std::string& text) {
    std::wstring out;
    for (size_t i = 0; i < text.size();) {
        const unsigned int lead = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        unsigned int low = 0x80;
        unsigned int high = 0xBF;
        if (lead < 0x80) {
            length = 1;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        }
        if (length == 0) {
            out += static_cast<wchar_t>(0xFFFD);
            ++i;
            continue;
        }
        std::uint32_t cp = length == 1 ? lead : lead & (0x7F >> length);
        size_t taken = 1;
        for (; taken < length && i + taken < text.size(); ++taken) {
            const unsigned int byte = static_cast<unsigned char>(text[i + taken]);
            if (byte < (taken == 1 ? low : 0x80) || byte > (taken == 1 ? high : 0xBF)) {
                break;
            }
            cp = cp << 6 | (byte & 0x3F);
        }
        out += taken == length ? static_cast<wchar_t>(cp) : static_cast<wchar_t>(0xFFFD);
        i += taken;
    }
    return out;
}

// Random texts of characters of every length and of values without a form, in runs of one kind
// now and then, through KX_W2A and back through KX_A2W, against the references; then random
// bytes, well-formed sequences among stray and cut ones, through KX_A2W.
TEST_F(ConvertTest, RandomTextsConvertAsTheReferencesDo) {
    std::mt19937 random(20261225);
    auto pick = [&random](std::uint32_t low, std::uint32_t high) {
        return std::uniform_int_distribution<std::uint32_t>(low, high)(random);
    };
    const std::uint32_t ranges[][2] = {
        {1, 0x7F},           {0x80, 0x7FF},          {0x800, 0xFFFF},   {0xD800, 0xDFFF},
        {0x10000, 0x10FFFF}, {0x110000, 0x7FFFFFFF}, {0x80000000, ~0u}, {0x20, 0x7E}};
    const size_t rangeCount = sizeof ranges / sizeof ranges[0];
    for (int round = 0; round < 400; ++round) {
        std::wstring wide;
        const size_t length = pick(0, 300);
        while (wide.size() < length) {
            const auto& range = ranges[pick(0, rangeCount - 1)];
            for (std::uint32_t run = pick(1, 3) == 1 ? pick(1, 40) : 1; run != 0; --run) {
                wide += static_cast<wchar_t>(pick(range[0], range[1]));
            }
        }
        SCOPED_TRACE(round);
        const std::string narrow = ToNarrow(wide.c_str());
        ASSERT_EQ(narrow, ReferenceUtf8(wide));
        // The writer's encoder, into room for the longest forms and no more.
        std::vector<char> room(4 * wide.size() + 1, '#');
        const size_t written = KxNarrowUtf8(wide.data(), wide.size(), room.data());
        ASSERT_EQ(std::string(room.data(), written), narrow);
        ASSERT_EQ(room.back(), '#');
        ASSERT_EQ(ToWide(narrow.c_str()), ReferenceWide(narrow));

        std::string bytes;
        while (bytes.size() < length) {
            if (pick(0, 3) == 0) {
                bytes += static_cast<char>(pick(1, 255));
            } else {
                bytes += ReferenceUtf8(std::wstring(
                    1, static_cast<wchar_t>(pick(ranges[round % 5][0], ranges[round % 5][1]))));
            }
        }
        ASSERT_EQ(ToWide(bytes.c_str()), ReferenceWide(bytes));
    }
}

// The text decoded into a buffer of exactly the room it needs, which must keep the guard
// characters after it.
std::wstring DecodeIntoExactRoom(const std::string& text, size_t room) {
    std::vector<wchar_t> buffer(room + 40, L'#');
    const size_t written = KxUtf8ToWideInto(text.data(), text.size(), buffer.data(), room);
    EXPECT_NE(written, kKxDoesNotFit);
    for (size_t i = room; i < buffer.size(); ++i) {
        EXPECT_EQ(buffer[i], L'#') << "written past the room at " << i;
    }
    return written == kKxDoesNotFit ? std::wstring() : std::wstring(buffer.data(), written);
}

// Every path of the block decoder this processor runs (the scalar one, SSSE3, AVX2, AVX-512)
// decodes each ill-formed sequence, and the well-formed forms next to the limits, at every offset
// around the first blocks' edges, in texts of one-, two- and three-byte characters and of all of
// them mixed, as the scalar decoder and the reference do.
TEST_F(ConvertTest, EveryDecodePathDecodesAsTheScalarOne) {
    const std::string pieces[] = {
        // stray continuation bytes, leads cut short, leads that are never valid
        "\x80", "\xBF", "\xC2", "\xDF", "\xE4", "\xE4\xB8", "\xF0\x9F", "\xF0\x9F\x98", "\xF5\x80",
        "\xFE", "\xFF",
        // overlong forms, surrogates, values past U+10FFFF
        "\xC0\xAF", "\xC1\xBF", "\xE0\x80\x80", "\xE0\x9F\xBF", "\xF0\x80\x80\x80",
        "\xF0\x8F\xBF\xBF", "\xED\xA0\x80", "\xED\xBF\xBF", "\xF4\x90\x80\x80",
        // well-formed next to those limits, four-byte forms, a NUL
        "\xC2\x80", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xEE\x80\x80", "\xEF\xBF\xBD",
        "\xF0\x90\x80\x80", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF", std::string(1, '\0')};
    const char* const units[] = {"the quick brown fox jumps over the lazy dog; ",
                                 "\xCE\xBA\xCF\x8C\xCF\x83\xCE\xBC\xCE\xBF\xCF\x82 "
                                 "\xD0\xBC\xD0\xB8\xD1\x80 ",
                                 "\xE5\x86\x85\xE5\xAD\x98\xE6\xB3\x84\xE6\xBC\x8F\xED\x95\x9C",
                                 "<p>foxtrot \xCE\xBA\xCF\x8C\xCF\x83\xCE\xBC\xCE\xBF\xCF\x82 "
                                 "Gr\xC3\xBC\xC3\x9F"
                                 "e \xE6\x95\xB0\xE6\x8D\xAE kilo</p>\n"};
    const std::vector<KxUtf8DecodePath> paths = BlockPaths();
    for (const char* unit : units) {
        std::string background;
        while (background.size() < 240) {
            background += unit;
        }
        for (const std::string& piece : pieces) {
            for (size_t offset = 0; offset <= 70; ++offset) {
                // Cuts the background's characters too where the offset falls inside one.
                const std::string text =
                    background.substr(0, offset) + piece + background.substr(offset);
                const std::wstring expected = ReferenceWide(text);
                SCOPED_TRACE(testing::Message() << "unit " << unit << " offset " << offset);
                for (KxUtf8DecodePath path : paths) {
                    DecodePathLimit limit(path);
                    ASSERT_EQ(DecodeIntoExactRoom(text, expected.size()), expected)
                        << "path " << static_cast<int>(path);
                }
            }
        }
    }
}

// Every path of the block encoder this processor runs encodes each value without a form (a
// surrogate, beyond U+10FFFF), a NUL and the characters next to the limits of each length, at
// every offset in the first blocks and in tails of every length, in texts of one-, two- and
// three-byte characters and of all of them mixed, as the reference does: through the writer's
// encoder into room for the longest forms and no more, and through KX_W2A.
TEST_F(ConvertTest, EveryEncodePathEncodesAsTheScalarOne) {
    const wchar_t pieces[] = {0xD800, 0xDBFF, 0xDC00,  0xDFFF,  0x110000, 0x7FFFFFFF,
                              L'\0',  0x7F,   0x80,    0x7FF,   0x800,    0xFFFF,
                              0xE000, 0xFFFD, 0x10000, 0x1F600, 0x10FFFF};
    const wchar_t* const units[] = {L"the quick brown fox jumps over the lazy dog; ",
                                    L"\x3BA\x3CC\x3C3\x3BC\x3BF\x3C2 \x43C\x438\x440 ",
                                    L"\x5185\x5B58\x6CC4\x6F0F\xD55C",
                                    L"<p>foxtrot \x3BA\x3CC\x3C3\x3BC Gr\xFC\xDF"
                                    L"e \x6570\x636E kilo</p>\n"};
    const std::vector<KxUtf8DecodePath> paths = BlockPaths();
    for (const wchar_t* unit : units) {
        std::wstring background;
        while (background.size() < 80) {
            background += unit;
        }
        for (const wchar_t piece : pieces) {
            for (size_t offset = 0; offset <= 36; ++offset) {
                std::wstring whole = background;
                whole.insert(offset, 1, piece);
                for (size_t length = offset + 1; length <= offset + 20; ++length) {
                    const std::wstring text = whole.substr(0, length);
                    const std::string expected = ReferenceUtf8(text);
                    SCOPED_TRACE(testing::Message()
                                 << "unit " << ToNarrow(unit) << " offset " << offset << " length "
                                 << length << " piece " << std::hex
                                 << static_cast<std::uint32_t>(piece));
                    for (KxUtf8DecodePath path : paths) {
                        DecodePathLimit limit(path);
                        std::vector<char> room(4 * text.size() + 16, '#');
                        const size_t written = KxNarrowUtf8(text.data(), text.size(), room.data());
                        ASSERT_EQ(std::string(room.data(), written), expected)
                            << "path " << static_cast<int>(path);
                        for (size_t i = 4 * text.size(); i < room.size(); ++i) {
                            ASSERT_EQ(room[i], '#') << "written past the room at " << i;
                        }
                        if (piece != L'\0') {
                            ASSERT_EQ(ToNarrow(text.c_str()), expected)
                                << "path " << static_cast<int>(path);
                        }
                    }
                }
            }
        }
    }
}

TEST_F(ConvertTest, NullGivesAnEmptyString) {
    EXPECT_EQ(ToNarrow(nullptr), "");
    EXPECT_EQ(ToWide(nullptr), L"");
    EXPECT_EQ(ToNarrow(L""), "");
    EXPECT_EQ(ToWide(""), L"");
    EXPECT_EQ(std::unique_ptr<char[]>(KXBaseCommonFun::KX_T2A(L"x")).get(), std::string("x"));
    EXPECT_EQ(std::unique_ptr<wchar_t[]>(KXBaseCommonFun::KX_A2T("x")).get(), std::wstring(L"x"));
}

TEST_F(ConvertTest, NarrowBufferHoldsTheWholeTextAndIsZeroFilled) {
    // Chinese needs three bytes a character, more than the two the minimum buffer allows.
    std::wstring chinese;
    for (int i = 0; i < 1000; ++i) {
        chinese += L"内存泄漏";
    }
    const std::string narrow = ToNarrow(chinese.c_str());
    EXPECT_EQ(narrow.size(), chinese.size() * 3);
    EXPECT_EQ(ToWide(narrow.c_str()), chinese);

    // The minimum buffer is (n + 1) * 2 bytes, all zero past the text.
    std::unique_ptr<char[]> ascii(KXBaseCommonFun::KX_W2A(L"abc"));
    for (int i = 3; i < 8; ++i) {
        EXPECT_EQ(ascii[i], '\0') << i;
    }
    std::unique_ptr<wchar_t[]> wide(KXBaseCommonFun::KX_A2W(""));
    EXPECT_EQ(wide[0], L'\0');
}

TEST_F(ConvertTest, InvalidUtf8BecomesReplacementCharacters) {
    struct Case {
        const char* narrow;
        const wchar_t* wide;
    };
    const Case cases[] = {
        {"\x80", L"\xFFFD"},  // stray continuation byte
        {"a\xBF"
         "b",
         L"a\xFFFD"
         L"b"},
        {"\xC0\xAF", L"\xFFFD\xFFFD"},  // overlong '/'
        {"\xC1\xBF", L"\xFFFD\xFFFD"},
        {"\xE0\x80\xAF", L"\xFFFD\xFFFD\xFFFD"},            // overlong, three bytes
        {"\xF0\x80\x80\xAF", L"\xFFFD\xFFFD\xFFFD\xFFFD"},  // overlong, four bytes
        {"\xED\xA0\x80", L"\xFFFD\xFFFD\xFFFD"},            // surrogate U+D800
        {"\xF4\x90\x80\x80", L"\xFFFD\xFFFD\xFFFD\xFFFD"},  // past U+10FFFF
        {"\xF5\x80", L"\xFFFD\xFFFD"},
        {"\xFF\xFE", L"\xFFFD\xFFFD"},
        {"\xE4\xB8", L"\xFFFD"},  // truncated at the end
        {"\xE4\xB8"
         "A",
         L"\xFFFD"
         L"A"},  // truncated before ASCII
        {"\xF0\x9F\x98", L"\xFFFD"},
        {"\xE4\xB8\xE4\xB8\xAD", L"\xFFFD中"},
        {"abcdefgh\x80stuvwxyz", L"abcdefgh\xFFFDstuvwxyz"},
        {"\xEF\xBF\xBD", L"\xFFFD"},  // a real U+FFFD stays one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.narrow);
        EXPECT_EQ(ToWide(c.narrow), c.wide);
    }
}

TEST_F(ConvertTest, WideValuesWithoutUtf8FormBecomeQuestionMarks) {
    const wchar_t text[] = {L'a', 0xD800, L'b', 0xDFFF, 0x110000, static_cast<wchar_t>(-1), 0};
    EXPECT_EQ(ToNarrow(text), "a?b???");
}

TEST_F(ConvertTest, GbkCodePage) {
    EXPECT_EQ(KxPlatform::SetNarrowCodePage("GBK"), "UTF-8");
    EXPECT_EQ(ToNarrow(L"中文abc"),
              "\xD6\xD0\xCE\xC4"
              "abc");
    EXPECT_EQ(ToWide("\xD6\xD0\xCE\xC4"
                     "abc"),
              L"中文abc");
    // Characters GBK cannot hold, and wide values that are no characters at all.
    const wchar_t unconvertible[] = {L'x', 0x1F600, 0x0E01, 0xD800, 0x110000, L'y', 0};
    EXPECT_EQ(ToNarrow(unconvertible), "x????y");
    // Invalid and truncated GBK input.
    EXPECT_EQ(ToWide("a\xFF"
                     "b"),
              L"a\xFFFD"
              L"b");
    EXPECT_EQ(ToWide("ab\xD6"), L"ab\xFFFD");
    // A long text converts whole through the scratch-buffer measuring.
    std::wstring chinese(5000, L'中');
    const std::string narrow = ToNarrow(chinese.c_str());
    EXPECT_EQ(narrow.size(), 10000u);
    EXPECT_EQ(ToWide(narrow.c_str()), chinese);
}

TEST_F(ConvertTest, CodePageSwitching) {
    EXPECT_EQ(KxPlatform::SetNarrowCodePage("no-such-code-page"), "");
    EXPECT_EQ(ToNarrow(L"中"), "\xE4\xB8\xAD");  // unchanged
    // Not usable as zero-terminated narrow text, or not a name.
    EXPECT_EQ(KxPlatform::SetNarrowCodePage("UTF-16"), "");
    EXPECT_EQ(KxPlatform::SetNarrowCodePage(""), "");
    EXPECT_EQ(KxPlatform::SetNarrowCodePage("GB18030"), "UTF-8");
    EXPECT_EQ(ToNarrow(L"\U0001F600"), "\x94\x39\xFC\x36");
    EXPECT_EQ(KxPlatform::SetNarrowCodePage("gbk"), "GB18030");
    EXPECT_EQ(ToNarrow(L"中"), "\xD6\xD0");
    // Names compare regardless of case; the name iconv first accepted is kept.
    EXPECT_STRCASEEQ(KxPlatform::SetNarrowCodePage("utf8").c_str(), "GBK");
    EXPECT_EQ(ToNarrow(L"中"), "\xE4\xB8\xAD");
    EXPECT_EQ(KxPlatform::SetNarrowCodePage("GBK"), "UTF-8");
    EXPECT_STRCASEEQ(KxPlatform::SetNarrowCodePage(nullptr).c_str(), "GBK");
    EXPECT_EQ(ToWide("\xE4\xB8\xAD"), L"中");
}

// Every code page iconv lists is either refused, keeping the previous one, or gives narrow
// texts that end exactly where their conversion ends.
std::vector<std::string> IconvNames() {
    std::vector<std::string> names;
    FILE* list = popen("iconv -l 2>/dev/null", "r");
    if (list == nullptr) {
        return names;
    }
    std::string name;
    for (int ch = fgetc(list);; ch = fgetc(list)) {
        if (ch == EOF || ch == ',' || ch == '\n' || ch == ' ') {
            while (!name.empty() && name.back() == '/') {
                name.pop_back();
            }
            if (!name.empty()) {
                names.push_back(name);
            }
            name.clear();
            if (ch == EOF) {
                break;
            }
        } else {
            name += static_cast<char>(ch);
        }
    }
    pclose(list);
    return names;
}

TEST_F(ConvertTest, EveryListedCodePageIsRefusedOrKeepsTextsTerminated) {
    const std::vector<std::string> names = IconvNames();
    if (names.empty()) {
        GTEST_SKIP() << "iconv -l lists nothing";
    }
    const wchar_t* const texts[] = {L"a\xE9", L"plain ASCII", L"\x4E2D\x6587 and \x3042",
                                    L"\x20AC\x0436\x03B1", L"\U0001F600x"};
    int accepted = 0;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string previous = KxPlatform::SetNarrowCodePage(name.c_str());
        if (previous.empty()) {
            EXPECT_STRCASEEQ(KxPlatform::SetNarrowCodePage(nullptr).c_str(), "UTF-8");
            continue;
        }
        ++accepted;
        for (const wchar_t* text : texts) {
            std::unique_ptr<char[]> narrow(KXBaseCommonFun::KX_W2A(text));
            const int converted = WideCharToMultiByte(
                CP_ACP, 0, text, static_cast<int>(wcslen(text)), nullptr, 0, nullptr, nullptr);
            EXPECT_EQ(std::strlen(narrow.get()), static_cast<size_t>(converted));
        }
        EXPECT_NE(KxPlatform::SetNarrowCodePage(nullptr), "");
    }
    EXPECT_GT(accepted, 0);
}

TEST_F(ConvertTest, StatefulAndWideCodePagesAreRefused) {
    for (const char* name : {"UTF-7", "UTF-16", "UTF-16LE", "UTF-32", "UCS-2", "ISO-2022-JP",
                             "ISO-2022-KR", "ISO-2022-CN-EXT"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(KxPlatform::SetNarrowCodePage(name), "");
        EXPECT_EQ(ToNarrow(L"a\xE9"), "a\xC3\xA9");
    }
    for (const char* name : {"ISO-8859-1", "CP1252", "SHIFT_JIS", "BIG5", "EUC-KR", "KOI8-R"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(KxPlatform::SetNarrowCodePage(name), "UTF-8");
        EXPECT_STRCASEEQ(KxPlatform::SetNarrowCodePage(nullptr).c_str(), name);
    }
}

TEST_F(ConvertTest, ConversionsRaceWithCodePageChanges) {
    const std::wstring text = L"内存泄漏 report 中文";
    std::unique_ptr<char[]> asUtf8(KXBaseCommonFun::KX_W2A(text.c_str()));
    KxPlatform::SetNarrowCodePage("GBK");
    std::unique_ptr<char[]> asGbk(KXBaseCommonFun::KX_W2A(text.c_str()));
    KxPlatform::SetNarrowCodePage(nullptr);
    const std::string utf8 = asUtf8.get();
    const std::string gbk = asGbk.get();

    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&] {
            while (!stop.load()) {
                const std::string narrow = ToNarrow(text.c_str());
                const std::wstring wide = ToWide(narrow.c_str());
                if ((narrow != utf8 && narrow != gbk) || wide.size() < 10) {
                    ++wrong;
                }
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        KxPlatform::SetNarrowCodePage(i % 2 ? "GBK" : nullptr);
    }
    stop = true;
    for (std::thread& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
