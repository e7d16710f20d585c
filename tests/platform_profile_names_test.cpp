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
