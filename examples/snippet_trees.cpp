// Trees: build a document tree by hand, find an element by its path, read attribute values.
#include "snippet_drive.h"

int main() {
    UsePrivateDriveC();
    COXParserElement root;
    COXParserElement* server = root.AddElement(L"config")->AddElement(L"server");
    server->AddAttribute(L"host", L"example.org");
    server->AddAttribute(L"port", 8080);
    server->AddObject(new COXParserObject(nullptr, OBJ_TEXT, L"primary"));

    COXParserElement* found = root.FindElement(L"CONFIG\\Server", 0);  // case ignored: server
    const wchar_t* port = found->GetAttributeValue(L"port", false);    // L"8080"
    std::printf("%ls:%ls (%ls)\n", found->GetAttributeValue(L"host", false), port,
                found->GetElementValue());
    return 0;  // root deletes the whole tree
}
