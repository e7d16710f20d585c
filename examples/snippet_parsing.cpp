// Parsing: read markup into a tree, report errors with line and column, walk the tree.
#include "snippet_drive.h"

int PrintError(int code, const wchar_t* message, int line, int column, unsigned long) {
    std::printf("%d:%d: error %d: %ls\n", line, column, code, message);
    return 0;
}

int main() {
    UsePrivateDriveC();
    COXParser parser;
    parser.SetErrorRptFunction(PrintError, 0);

    if (!parser.Parse_C(L"<config><port>80</config>")) {  // reports error 107
        std::printf("the first text did not parse\n");
    }
    parser.Parse_C(L"<config version=2><server host='example.org'>on</server></config>");
    COXParserElement* server = parser.Root()->FindElement(L"config\\server", 0);
    std::printf("host %ls, value %ls, version %d\n", server->GetAttributeValue(L"host", false),
                server->GetElementValue(),
                parser.Root()->Object_Ele(0)->FindAttribute(L"version", false)->GetIntValue());
    // Files: ParseFile takes the encoding from a byte-order mark, else the narrow code page.
    parser.ParseFile(L"C:\\absent.xml");  // 0, after error 101 naming the file
    return 0;
}
