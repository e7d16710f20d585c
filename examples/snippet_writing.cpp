// Writing: build or edit a tree and write it back as an indented file.
#include <fstream>
#include <iostream>

#include "snippet_drive.h"

int main() {
    const std::string drive = UsePrivateDriveC();
    COXParser parser;
    COXParserElement* list = parser.Root()->AddElement(L"list");
    list->AddAttribute(L"count", 2);  // an integer attribute, written bare
    list->AddElement(L"item")->AddAttribute(L"name", L"pens");
    list->AddObject(new COXParserObject(nullptr, OBJ_TEXT, L"paper & ink"));  // encoded

    if (parser.WriteFile(L"C:\\list.xml") != 1) {  // narrow code page, CR LF line ends
        return 1;
    }
    std::cout << std::ifstream(drive + "/list.xml").rdbuf();
    return 0;
}
