// kxbase (through its UTF-8 entry, and through KX_A2W and Parse) and the two reference passes:
// widening alone and a memchr scan.
#include <cstring>

#include "Contender.h"
#include "common/KXBaseCommonFun.h"
#include "markup/OXParser.h"

namespace kxbench {
namespace {

// The last error the parser reported (the one that ended a failing parse).
struct ParseErrorRecord {
    int count = 0;
    int code = 0;
    int line = 0;
    int column = 0;
    std::wstring message;
};

int RecordError(int code, const wchar_t* message, int line, int column, unsigned long data) {
    auto* record = reinterpret_cast<ParseErrorRecord*>(data);
    ++record->count;
    record->code = code;
    record->line = line;
    record->column = column;
    record->message = message != nullptr ? message : L"";
    return 0;
}

std::string Narrow(const std::wstring& text) {
    char* narrow = KXBaseCommonFun::KX_W2A(text.c_str());
    std::string result(narrow);
    delete[] narrow;
    return result;
}

long CountElements(COXParserElement* element) {
    long count = 0;
    for (int i = 0; i < element->NumObjects(); ++i) {
        COXParserObject* child = element->Object(i);
        if (child != nullptr && child->GetType() == OBJ_ELEMENT) {
            count += 1 + CountElements(static_cast<COXParserElement*>(child));
        }
    }
    return count;
}

// kxbase through ParseUtf8 on the bytes, or (wide) through KX_A2W and Parse, or (shared)
// through ParseUtf8 with texts shared between nodes; the wide and shared columns are shown beside
// the other, as references that the ratios leave out.
class KxbaseContender : public Contender {
public:
    enum class Mode { kUtf8, kWide, kShared };
    explicit KxbaseContender(Mode mode) : m_Wide(mode == Mode::kWide), m_Mode(mode) {}

    const char* Name() const override {
        return m_Mode == Mode::kWide     ? "kxbase-a2w"
               : m_Mode == Mode::kShared ? "kxbase-shared"
                                         : "kxbase";
    }
    bool IsReference() const override { return m_Mode != Mode::kUtf8; }

    bool Parse(const Document& document) override {
        m_Parser.reset(new COXParser);
        m_Parser->SetShareTexts(m_Mode == Mode::kShared ? 1 : 0);
        m_Errors = ParseErrorRecord();
        m_Parser->SetErrorRptFunction(RecordError, reinterpret_cast<unsigned long>(&m_Errors));
        int result = 0;
        if (m_Wide) {
            wchar_t* text = KXBaseCommonFun::KX_A2W(document.bytes.c_str());
            result = m_Parser->Parse(text);
            // The tree keeps no pointer into the text once Parse has returned.
            delete[] text;
        } else {
            result = m_Parser->ParseUtf8(document.bytes.data(), document.bytes.size());
        }
        if (result != 1) {
            m_Error = "error " + std::to_string(m_Errors.code) + " at line " +
                      std::to_string(m_Errors.line) + " column " + std::to_string(m_Errors.column) +
                      ": " + Narrow(m_Errors.message);
            return false;
        }
        return true;
    }

    void Release() override { m_Parser.reset(); }
    bool CanWrite() const override { return m_Mode == Mode::kUtf8; }

    bool Write(const std::string& path) override {
        std::wstring widePath = WidenWithKxbase(path);
        if (m_Parser->WriteFile(widePath.c_str()) != 1) {
            m_Error = "WriteFile failed";
            return false;
        }
        return true;
    }

    long ElementCount() const override { return CountElements(m_Parser->Root()); }

private:
    bool m_Wide;
    Mode m_Mode;
    std::unique_ptr<COXParser> m_Parser;
    ParseErrorRecord m_Errors;
};

// The conversion kxbase's column starts with, alone.
class WidenContender : public Contender {
public:
    const char* Name() const override { return "widen"; }
    bool IsReference() const override { return true; }
    bool HoldsTree() const override { return false; }

    bool Parse(const Document& document) override {
        delete[] KXBaseCommonFun::KX_A2W(document.bytes.c_str());
        return true;
    }
};

// Touches every byte once: the ceiling of any parser.
class MemchrContender : public Contender {
public:
    const char* Name() const override { return "memchr"; }
    bool IsReference() const override { return true; }
    bool HoldsTree() const override { return false; }

    bool Parse(const Document& document) override {
        m_Found = std::memchr(document.bytes.data(), 0, document.bytes.size());
        return m_Found == nullptr;
    }

private:
    const void* volatile m_Found = nullptr;
};

}  // namespace

std::wstring WidenWithKxbase(const std::string& bytes) {
    wchar_t* text = KXBaseCommonFun::KX_A2W(bytes.c_str());
    std::wstring result(text);
    delete[] text;
    return result;
}

void AddKxbaseContenders(std::vector<std::unique_ptr<Contender>>& contenders) {
    contenders.push_back(std::make_unique<KxbaseContender>(KxbaseContender::Mode::kUtf8));
    contenders.push_back(std::make_unique<KxbaseContender>(KxbaseContender::Mode::kWide));
    contenders.push_back(std::make_unique<KxbaseContender>(KxbaseContender::Mode::kShared));
}

void AddReferenceContenders(std::vector<std::unique_ptr<Contender>>& contenders) {
    contenders.push_back(std::make_unique<WidenContender>());
    contenders.push_back(std::make_unique<MemchrContender>());
}

}  // namespace kxbench
