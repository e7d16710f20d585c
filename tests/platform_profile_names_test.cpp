// Key names that the profile reader would not read back as keys: a line that begins with '['
// is a section header or nothing, one that begins with ';' or '#' a comment. The writer
// refuses them instead of writing a line that is then lost, and leaves the file unchanged.
#include <string>

#include "platform/KxSystemInternal.h"
#include "support/KxTestEnv.h"

namespace {

class PlatformProfileNames : public KxTestEnv,
                             public ::testing::WithParamInterface<const wchar_t*> {};

TEST_P(PlatformProfileNames, KeyThatWouldReadAsAnotherLineIsRefused) {
    WriteFile(HostPath("names.ini"), "[s]\r\nk=1\r\n");
    EXPECT_EQ(FALSE, WritePrivateProfileStringW(L"s", GetParam(), L"v", L"C:\\names.ini"));
    EXPECT_EQ("[s]\r\nk=1\r\n", ReadFile(HostPath("names.ini")));
}

INSTANTIATE_TEST_SUITE_P(LineStarts, PlatformProfileNames,
                         ::testing::Values(L"[x", L"[x]", L" [x", L";x", L"#x", L"\t;x"));

TEST_F(PlatformProfileNames, KeyWithTheseCharactersLaterIsWrittenAndReadBack) {
    ASSERT_NE(FALSE, WritePrivateProfileStringW(L"s", L"a[b];#c", L"v", L"C:\\names.ini"));
    wchar_t buffer[16];
    GetPrivateProfileStringW(L"s", L"a[b];#c", L"", buffer, 16, L"C:\\names.ini");
    EXPECT_STREQ(L"v", buffer);
}

}  // namespace

namespace {

// A file whose last line ends in a lone carriage return: a key added after that line gets a
// line of its own instead of being glued to it.
TEST_F(PlatformProfileNames, KeyAddedAfterLastLineEndingInCarriageReturn) {
    WriteFile(HostPath("names.ini"), "[a]\r\nk=1\r");
    ASSERT_NE(FALSE, WritePrivateProfileStringW(L"a", L"j", L"2", L"C:\\names.ini"));
    wchar_t buffer[16];
    GetPrivateProfileStringW(L"a", L"j", L"", buffer, 16, L"C:\\names.ini");
    EXPECT_STREQ(L"2", buffer);
    GetPrivateProfileStringW(L"a", L"k", L"", buffer, 16, L"C:\\names.ini");
    EXPECT_STREQ(L"1", buffer);
}

}  // namespace
