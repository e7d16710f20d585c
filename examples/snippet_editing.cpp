// Editing: read a settings document, change values in place, add what is missing, write it back.
#include <fstream>
#include <iostream>

#include "snippet_drive.h"

int main() {
    const std::string drive = UsePrivateDriveC();
    std::ofstream(drive + "/app.xml") << "<app><server host='old.example.org' port=80/></app>";

    COXParser parser;
    if (!parser.ParseFile(L"C:\\app.xml")) {
        return 1;
    }
    COXParserElement* server = parser.Root()->FindElement(L"app\\server", 1);
    server->FindAttribute(L"host", true)->SetValue(L"new.example.org");  // a string value
    server->FindAttribute(L"port", true)->SetValue(8080);                // an integer value
    if (server->FindAttribute(L"secure", true) == nullptr) {
        server->AddAttribute(L"secure", 1);
    }
    server->AddObject(new COXParserObject(nullptr, OBJ_COMMENT, L" edited "));

    if (parser.WriteFile(L"C:\\app.xml") != 1) {  // replaces the file only once it is complete
        return 1;
    }
    std::cout << std::ifstream(drive + "/app.xml").rdbuf();
    return 0;
}
