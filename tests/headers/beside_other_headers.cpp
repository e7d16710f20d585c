// The umbrella header compiles beside widely used headers that define names of their own (the X
// Window System's BOOL, BYTE and INT32; the markup libraries' and {fmt}'s namespaces; GoogleTest's
// macros), under the strictest warnings, and the types keep their meaning on both sides.
#include <X11/Xmd.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <tinyxml2.h>
#include <pugixml.hpp>

#include <kxbase/kxbase.h>

#include <cstdint>
#include <type_traits>

static_assert(std::is_same<kxbase::DWORD, std::uint32_t>::value, "DWORD is a 32-bit unsigned");
static_assert(std::is_same<kxbase::BOOL, int>::value, "the library's BOOL is an int");
static_assert(sizeof(BOOL) == 1, "the X Window System's BOOL is a byte");

TEST(HeadersBesideOthers, EachLibraryKeepsItsNames) {
    COXParser parser;
    EXPECT_EQ(parser.Parse_C(L"<a><b/></a>"), 1);
    EXPECT_EQ(fmt::format("{}-{}", KXBASE_VERSION_MAJOR, parser.Root()->NumObjects()),
              std::to_string(KXBASE_VERSION_MAJOR) + "-1");
    const BOOL xFlag = 1;
    const CARD32 xWord = 0xFFFFFFFFu;
    EXPECT_EQ(xFlag + xWord, 0u);
    EXPECT_EQ(pugi::status_ok, 0);
    EXPECT_EQ(tinyxml2::XML_SUCCESS, 0);
}
