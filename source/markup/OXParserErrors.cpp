// COXParser's error reporting: formatting a message and handing it to the caller's callback or
// to the overridable default handler, and the descriptions of the error codes.
#include <cstdarg>
#include <new>

#include "OXParser.h"
#include "OXParserInternal.h"

namespace {

// Longest message handed to a receiver, in characters, terminator excluded.
constexpr size_t kMessageLength = 511;

}  // namespace

// Sets the receiver and its data together, so a later call replaces both. A null callback sends
// reports to DefErrorHandler instead; data goes unchanged to whichever of the two is called.
void COXParser::SetErrorRptFunction(OXErrorRptFunction callback, unsigned long data) {
    m_pfnErrorRpt = callback;
    m_dwErrorRptData = data;
}

// Formats into a stack buffer, so the receiver must copy the message if it needs it after
// returning. The position passed is where reading stands at the time of the call, which may lie
// past the token at fault. The result is the receiver's own; the element grammar ignores it and
// decides by itself whether to go on. The arguments must match the format's specifiers, as nothing
// converts them.
int COXParser::ReportError(unsigned int code, const wchar_t* format, ...) {
    wchar_t message[kMessageLength + 1];
    va_list args;
    va_start(args, format);
    // A longer message is cut at kMessageLength characters.
    if (KxFormatWide(message, kMessageLength + 1, format, args) < 0) {
        // A failed format still reports its code and position, with an empty message instead of
        // unset characters.
        message[0] = 0;
    }
    va_end(args);
    // Index 511 is the last of the 512 elements, so the message is terminated even when it was
    // cut.
    message[kMessageLength] = 0;
    if (m_pfnErrorRpt != nullptr) {
        return m_pfnErrorRpt(static_cast<int>(code), message, m_nLine, m_nColumn, m_dwErrorRptData);
    }
    return DefErrorHandler(code, message, m_nLine, m_nColumn, m_dwErrorRptData);
}

// Every kind reports code 103 and returns kFailed, so a reader can report and leave in one return
// statement, as ReadPlainAttribute does.
COXParserReader::ReadResult COXParserReader::Exhausted(COXParser& p, Unmade what) {
    switch (what.kind) {
        case Unmade::kParse:
            p.ReportError(103, L"Out of memory: the text could not be parsed.");
            break;
        case Unmade::kTextCopy:
            // The cast makes the argument as wide as %u expects; a variadic call would not convert
            // it.
            p.ReportError(103, L"Unable to copy the text to parse (%u characters).",
                          static_cast<unsigned int>(what.count));
            break;
        case Unmade::kUtf8Copy:
            p.ReportError(103, L"Unable to copy the text to parse (%llu bytes).", what.count);
            break;
        case Unmade::kElement:
            p.ReportError(103, L"Unable to create new parser Element");
            break;
        case Unmade::kAttribute:
            p.ReportError(103, L"Unable to create new attribute (element %s)",
                          what.element->GetName());
            break;
        case Unmade::kObject:
            p.ReportError(103, L"Unable to create a new object for a text of %llu characters.",
                          what.count);
            break;
    }
    return ReadResult::kFailed;
}

// The receiver may itself run out of memory. That exception stops here and 0 is still returned;
// other exceptions pass through.
int COXParserReader::OutOfMemory(COXParser& p) {
    try {
        static_cast<void>(Exhausted(p, Unmade::Parse()));
    } catch (const std::bad_alloc&) {
        // Not even the message could be passed on: the result alone reports the failure.
    }
    return 0;
}

int COXParser::DefErrorHandler(unsigned int, const wchar_t*, int, int, unsigned long) {
    return 0;
}

// Returns string literals, which the caller must not free. They describe the code in general, not
// the single report: 107 covers both an absent end tag and a mismatched one.
const wchar_t* COXParser::TranslateErrorCode(int code) {
    switch (code) {
        case 101:
            return L"NULL buffer passed in";
        case 102:
            return L"Unexpected end of buffer";
        case 103:
            return L"Out of memory";
        case 104:
            return L"Unable to retrieve a token";
        case 105:
            return L"Illegal characters encountered in token";
        case 106:
            return L"Unexpected token type";
        case 107:
            return L"Missing end tag";
        case 108:
            return L"Bad entity string";
        case 109:
            return L"Bad integer value";
        case 110:
            return L"Missing end bracket in tag";
        case 111:
            return L"Delimiters that cannot be told apart";
        case 112:
            return L"Tree too deep to write";
        case 113:
            return L"Text too long for a node";
        case 120:
            return L"Document is empty";
        // Standard XML mode only.
        case 130:
            return L"Entity expansion limit exceeded";
        case 131:
            return L"Entity not declared in the document";
        case 132:
            return L"Parameter entity not read";
        case 133:
            return L"External entity not read";
        case 134:
            return L"Entity holds markup";
        case 135:
            return L"Malformed entity declaration";
        case 201:
            return L"Unexpected end tag";
        // Codes without a case, such as 114, also get a text, so the result is never null.
        default:
            return L"Unknown Error";
    }
}
