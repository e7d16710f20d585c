// Key names that the profile reader would not read back as keys: a line that begins with '['
// is a section header or nothing, one that begins with ';' or '#' a comment. The writer
// refuses them instead of writing a line that is then lost, and leaves the file unchanged.
#include <string>

#include "platform/KxSystemInternal.h"
#include "support/KxTestEnv.h"

namespace {

class PlatformProfileNames : public KxTestEnv,
                             public ::testing::WithParamInterface<const wchar_t*> {
protected:
    static constexpr const wchar_t* kFile = L"C:\\names.ini";

    std::string Content() const { return ReadFile(HostPath("names.ini")); }
    void SetContent(const std::string& bytes) const { WriteFile(HostPath("names.ini"), bytes); }
    bool Write(const wchar_t* section, const wchar_t* key, const wchar_t* value) const {
        return WritePrivateProfileStringW(section, key, value, kFile) != FALSE;
    }
    std::wstring Read(const wchar_t* section, const wchar_t* key) const {
        wchar_t buffer[16];
        GetPrivateProfileStringW(section, key, L"", buffer, 16, kFile);
        return buffer;
    }
};

TEST_P(PlatformProfileNames, KeyThatWouldReadAsAnotherLineIsRefused) {
    SetContent("[s]\r\nk=1\r\n");
    EXPECT_FALSE(Write(L"s", GetParam(), L"v"));
    EXPECT_EQ("[s]\r\nk=1\r\n", Content());
}

INSTANTIATE_TEST_SUITE_P(LineStarts, PlatformProfileNames,
                         ::testing::Values(L"[x", L"[x]", L" [x", L";x", L"#x", L"\t;x"));

TEST_F(PlatformProfileNames, KeyWithTheseCharactersLaterIsWrittenAndReadBack) {
    ASSERT_TRUE(Write(L"s", L"a[b];#c", L"v"));
    EXPECT_EQ(L"v", Read(L"s", L"a[b];#c"));
}

// A file whose last line ends in a lone carriage return: a key added after that line gets a
// line of its own instead of being glued to it.
TEST_F(PlatformProfileNames, KeyAddedAfterLastLineEndingInCarriageReturn) {
    SetContent("[a]\r\nk=1\r");
    ASSERT_TRUE(Write(L"a", L"j", L"2"));
    EXPECT_EQ(L"2", Read(L"a", L"j"));
    EXPECT_EQ(L"1", Read(L"a", L"k"));
}

}  // namespace
