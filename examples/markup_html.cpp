// Reads HTML-like text in which paragraphs are left open: a derived parser tells the element
// loop that a <p> ends at the next <p>, at the end tag of its parent and at the end of the
// text. Errors are printed as "line:column: code: message".
#include <cstdio>
#include <cwchar>

#include "markup/OXParser.h"

namespace {

class HtmlParagraphParser : public COXParser {
protected:
    int IsEndTagMissing(const wchar_t* elementName, const wchar_t* tagName, int atEndTag) override {
        if (wcscasecmp(elementName, L"p") != 0) {
            return 0;
        }
        // The end of the text, any end tag but </p>, or a new <p>.
        return tagName == nullptr || atEndTag || wcscasecmp(tagName, L"p") == 0;
    }
};

int PrintError(int code, const wchar_t* message, int line, int column, unsigned long) {
    std::printf("%d:%d: %d: %ls\n", line, column, code, message);
    return 0;
}

void Print(COXParserElement* element, int depth) {
    for (int i = 0; i < element->NumObjects(); ++i) {
        COXParserObject* object = element->Object(i);
        std::printf("%*s", depth * 2, "");
        if (object->GetType() == OBJ_ELEMENT) {
            auto* child = static_cast<COXParserElement*>(object);
            std::printf("<%ls>\n", child->GetName());
            Print(child, depth + 1);
        } else {
            std::printf("\"%ls\"\n", object->GetText());
        }
    }
}

}  // namespace

int main() {
    const wchar_t* page =
        L"<body>\n"
        L"  <p>First paragraph\n"
        L"  <p>Second &amp; last\n"
        L"</body>\n"
        L"<p>After the body &copy; 2024\n"
        L"<div>boxed</div>\n";
    HtmlParagraphParser parser;
    parser.SetErrorRptFunction(PrintError, 0);
    const int ok = parser.Parse_C(page);
    Print(parser.Root(), 0);
    std::printf("result: %d\n", ok);
    return 0;
}
