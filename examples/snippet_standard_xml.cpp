// Standard XML: the same classes read and write XML 1.0 as other XML tools do.
#include <fstream>
#include <iostream>

#include "snippet_drive.h"

int main() {
    const std::string drive = UsePrivateDriveC();
    COXParser parser;
    parser.SetStandardXml(1);  // off by default; kept for every later parse and write
    parser.Parse_C(
        L"<?xml version='1.0' encoding='US-ASCII'?>\n"
        L"<!DOCTYPE list.v2 [<!ENTITY shop 'Pens &amp; Co'>]>\n"
        L"<list.v2 owner='&shop;'>\n  <item xml:space='preserve'> two  words </item>\n</list.v2>");
    COXParserElement* list = parser.Root()->FindElement(L"list.v2", 1);
    const wchar_t* owner = list->GetAttributeValue(L"owner", true);  // L"Pens & Co"
    list->AddAttribute(L"count", 2);                                 // written "2", quoted
    list->AddAttribute(L"note", L"caf\u00E9 \"open\"");              // &quot;, &#xE9; in ASCII

    if (parser.WriteFile(L"C:\\list.xml") != 1) {  // 0: the tree cannot be written as XML
        return 1;
    }
    std::cout << (std::wstring(owner) == L"Pens & Co" ? "entity resolved\n" : "?\n");
    std::cout << std::ifstream(drive + "/list.xml").rdbuf();
    return 0;
}
