#include "timing/Timing.h"

#include <cstring>
#include <string>

#include "common/KXBaseCommonFun.h"
#include "common/KxInitOrder.h"
#include "memory/KXMemoryManager.h"
#include "platform/KxNanoClockInternal.h"
#include "platform/KxSystemInternal.h"
#include "timing/Record.h"
#include "timing/TimingStoreInternal.h"

const CString CTiming::GLOBAL_TABLE KX_INIT_ORDER(KX_INIT_PRIORITY_TIMING)(L"全局统计");

void CTiming::Start(const CString& strFunName, const CString& strBelong) {
    m_pEntry = KxTimingTables::Entry(strBelong, strFunName);
    if (m_pEntry == nullptr) {
        m_strFunName = strFunName;
        m_strBelong = strBelong;
    }
    m_bStopped = 0;
    KxTimerClock(m_dwStart, m_nStartNs);
}

int CTiming::CountTime() {
    if (m_bStopped == 0) {
        long long nEndNs = 0;
        KxTimerClock(m_dwEnd, nEndNs);
        // Unsigned difference: a run across one wrap of the tick counter keeps its length.
        DWORD dwTime = m_dwEnd - m_dwStart;
        long long nTime = nEndNs - m_nStartNs;
        KxTimingEntry* entry =
            m_pEntry != nullptr ? m_pEntry : KxTimingTables::Entry(m_strBelong, m_strFunName);
        if (entry != nullptr) {
            KxTimingTables::AddRun(entry, dwTime, nTime, m_bAddUp, m_bTotalFun);
        } else {
            RecordByName(dwTime, nTime);
        }
    }
    m_bStopped = 1;
    return 1;
}

void CTiming::SetAddUp(bool bAddUp) {
    m_bAddUp = bAddUp;
}

void CTiming::SetBelong(const CString& strBelong) {
    if (m_pEntry != nullptr) {
        m_strFunName = KxTimingTables::FunName(m_pEntry);
        m_pEntry = nullptr;
    }
    m_strBelong = strBelong;
}

// No entry could be had (a name empty, or no memory): straight into the tables.
void CTiming::RecordByName(DWORD dwTime, long long nTime) {
    try {
        std::lock_guard<std::recursive_mutex> lock(KxTimingTables::Lock());
        KxTimingTables::AddToTables(m_strBelong, m_strFunName, dwTime,
                                    nTime > 0 ? static_cast<unsigned long long>(nTime) : 0,
                                    m_bAddUp, m_bTotalFun);
    } catch (...) {
    }
}

// ---- function names for KX_TIME_FUNCTION

namespace {

bool IsIdentifierChar(char ch) {
    return ch == '_' || (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') ||
           (ch >= 'A' && ch <= 'Z') || static_cast<unsigned char>(ch) >= 0x80;
}

// At text[pos] begins the keyword "operator": the position after its symbol ("()", "[]", "<<=",
// ...), so that these brackets are not taken for the parameter list or a template argument list.
size_t SkipOperatorSymbol(const char* text, size_t pos) {
    pos += std::strlen("operator");
    while (text[pos] == ' ') {
        ++pos;
    }
    if ((text[pos] == '(' && text[pos + 1] == ')') || (text[pos] == '[' && text[pos + 1] == ']')) {
        return pos + 2;
    }
    while (text[pos] != '\0' && std::strchr("+-*/%^&|~!=<>,", text[pos]) != nullptr) {
        ++pos;
    }
    return pos;
}

bool IsOperatorKeyword(const char* text, size_t pos) {
    return std::strncmp(text + pos, "operator", 8) == 0 &&
           (pos == 0 || !IsIdentifierChar(text[pos - 1])) && !IsIdentifierChar(text[pos + 8]);
}

// The function's qualified name in a __PRETTY_FUNCTION__ text: from after the last space outside
// brackets to its parameter list, without return type and parameters.
std::string QualifiedName(const char* text) {
    size_t nameStart = 0;
    size_t depth = 0;
    size_t pos = 0;
    while (text[pos] != '\0') {
        char ch = text[pos];
        if (IsOperatorKeyword(text, pos)) {
            pos = SkipOperatorSymbol(text, pos);
            continue;
        }
        if (ch == '(' && depth == 0) {
            break;
        }
        if (ch == '<' || ch == '(' || ch == '[') {
            ++depth;
        } else if ((ch == '>' || ch == ')' || ch == ']') && depth > 0) {
            --depth;
        } else if (ch == ' ' && depth == 0) {
            nameStart = pos + 1;
        }
        ++pos;
    }
    // No parameter list, or a local entity such as "main()::<lambda()>": keep the whole text.
    const char* close = text[pos] == '(' ? std::strchr(text + pos, ')') : nullptr;
    if (close == nullptr || pos == nameStart || std::strncmp(close + 1, "::", 2) == 0) {
        return text;
    }
    return std::string(text + nameStart, pos - nameStart);
}

}  // namespace

CString KxTiming::FunctionName(const char* prettyFunction) {
    if (prettyFunction == nullptr) {
        return CString();
    }
    std::string name = QualifiedName(prettyFunction);
    // Functions in an anonymous namespace go by their own names.
    const std::string anonymous = "{anonymous}::";
    for (size_t at = name.find(anonymous); at != std::string::npos; at = name.find(anonymous, at)) {
        name.erase(at, anonymous.size());
    }
    wchar_t* wide = KXBaseCommonFun::KX_A2W(name.c_str());
    CString result(wide);
    delete[] wide;
    return result;
}
