// COXParser's writer. Placeholder definitions that report failure until the writer is built;
// they keep the class's table of virtual operations complete.
#include "OXParser.h"

int COXParser::WriteFile(const wchar_t*) {
    return 0;
}
int COXParser::WriteTabs(void*, int) {
    return 0;
}
wchar_t* COXParser::GetCharEntity(wchar_t) {
    return nullptr;
}
COXQuickString COXParser::EncodeText(const wchar_t*) const {
    return COXQuickString();
}
int COXParser::WriteAttributes(void*, COXParserElement*) {
    return 0;
}
int COXParser::WriteCData(void*, COXParserObject*, int) {
    return 0;
}
int COXParser::WriteComment(void*, COXParserObject*, int) {
    return 0;
}
int COXParser::WriteElement(void*, COXParserElement*, int) {
    return 0;
}
int COXParser::WriteMarkup(void*, COXParserObject*, int) {
    return 0;
}
int COXParser::WriteProcessingInstruction(void*, COXParserObject*, int) {
    return 0;
}
int COXParser::WriteText(void*, COXParserObject*, int) {
    return 0;
}
int COXParser::WriteObject(void*, COXParserObject*, int) {
    return 0;
}
