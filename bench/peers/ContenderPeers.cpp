// The peer libraries, each compiled in when its Debian package was found at configure time.
// Every peer parses the UTF-8 bytes in memory with its usual entry point and default options.
#include <cstring>

#include "AllocationCounter.h"
#include "Contender.h"

#ifdef KXBENCH_HAVE_PUGIXML
#include <pugixml.hpp>
#endif
#ifdef KXBENCH_HAVE_RAPIDXML
#include <rapidxml/rapidxml.hpp>
#endif
#ifdef KXBENCH_HAVE_TINYXML2
#include <tinyxml2.h>
#endif
#ifdef KXBENCH_HAVE_LIBXML2
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlmemory.h>
#endif
#ifdef KXBENCH_HAVE_EXPAT
#include <expat.h>
#endif

namespace kxbench {
namespace {

#ifdef KXBENCH_HAVE_PUGIXML
// Counts the elements below the node, not the node itself, and recurses once per nesting level.
// Started at the document node, <a><b/><c/></a> gives 1 for a plus 2 for its children, 3 in all.
// Text, comments and other node types add nothing.
long CountPugiElements(const pugi::xml_node& node) {
    long count = 0;
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element) {
            count += 1 + CountPugiElements(child);
        }
    }
    return count;
}

// load_buffer on the UTF-8 bytes, or (wide) on the text kxbase receives, as wchar_t.
class PugixmlContender : public Contender {
public:
    explicit PugixmlContender(bool wide) : m_Wide(wide) {}

    const char* Name() const override { return m_Wide ? "pugi-wchar" : "pugixml"; }

    // Widening happens here and not in Parse, so it stays out of the parse time. In wide mode
    // Parse reads m_WideText, so this must have run for the same document first.
    void Prepare(const Document& document) override {
        if (m_Wide) {
            m_WideText = WidenWithKxbase(document.bytes);
        }
    }

    bool Parse(const Document& document) override {
        // Each parse starts with a new document; the reset destroys a tree left from the previous
        // one.
        m_Document.reset(new pugi::xml_document);
        // load_buffer takes a length in bytes even for wide text, hence the multiplication: with a
        // 4-byte wchar_t, 5 characters are passed as 20 bytes. It copies the input, so the
        // document's bytes stay unchanged. Naming the encoding spares the library from detecting
        // it.
        pugi::xml_parse_result result =
            m_Wide ? m_Document->load_buffer(m_WideText.data(), m_WideText.size() * sizeof(wchar_t),
                                             pugi::parse_default, pugi::encoding_wchar)
                   : m_Document->load_buffer(document.bytes.data(), document.bytes.size(),
                                             pugi::parse_default, pugi::encoding_utf8);
        if (!result) {
            m_Error =
                std::string(result.description()) + " at offset " + std::to_string(result.offset);
            return false;
        }
        return true;
    }

    void Release() override { m_Document.reset(); }
    bool CanWrite() const override { return !m_Wide; }

    // Needs the tree of an earlier Parse, so it has to be called before Release; the same holds
    // for ElementCount.
    bool Write(const std::string& path) override {
        if (!m_Document->save_file(path.c_str())) {
            m_Error = "save_file failed";
            return false;
        }
        return true;
    }

    long ElementCount() const override { return CountPugiElements(*m_Document); }

private:
    bool m_Wide;
    std::wstring m_WideText;
    std::unique_ptr<pugi::xml_document> m_Document;
};
#endif

#ifdef KXBENCH_HAVE_RAPIDXML
// parse<0> destroys its input, so every parse works on a fresh mutable copy, which the tree
// then points into (and which its memory therefore includes).
class RapidxmlContender : public Contender {
public:
    const char* Name() const override { return "rapidxml"; }

    bool Parse(const Document& document) override {
        // One byte more than the text is copied, because RapidXML finds the end of its input by
        // the terminating zero, which c_str() provides.
        size_t size = document.bytes.size();
        m_Copy.reset(new char[size + 1]);
        std::memcpy(m_Copy.get(), document.bytes.c_str(), size + 1);
        m_Document.reset(new rapidxml::xml_document<>);
        // RapidXML reports malformed input by throwing. The exception points into the mutable
        // copy, so subtracting the start of the copy gives the offset in the document.
        try {
            m_Document->parse<0>(m_Copy.get());
        } catch (const rapidxml::parse_error& error) {
            m_Error = std::string(error.what()) + " at offset " +
                      std::to_string(error.where<char>() - m_Copy.get());
            return false;
        }
        return true;
    }

    // The tree goes before the copy, since its names and values point into that text. Both are
    // freed here, so the release covers everything that Parse allocated.
    void Release() override {
        m_Document.reset();
        m_Copy.reset();
    }

private:
    // Declared before the tree because members are destroyed in reverse order, so the text
    // outlives the nodes that point into it.
    std::unique_ptr<char[]> m_Copy;
    std::unique_ptr<rapidxml::xml_document<>> m_Document;
};
#endif

#ifdef KXBENCH_HAVE_TINYXML2
// The library allocates with operator new, so the global replacements count it and
// InstallPeerAllocators needs no entry for it. Its Parse copies the text into a buffer owned by
// the document.
class Tinyxml2Contender : public Contender {
public:
    const char* Name() const override { return "tinyxml2"; }

    bool Parse(const Document& document) override {
        m_Document.reset(new tinyxml2::XMLDocument);
        if (m_Document->Parse(document.bytes.data(), document.bytes.size()) !=
            tinyxml2::XML_SUCCESS) {
            // The message belongs to the document object, so it is copied before a later Parse or
            // Release destroys that object.
            m_Error = m_Document->ErrorStr();
            return false;
        }
        return true;
    }

    void Release() override { m_Document.reset(); }
    bool CanWrite() const override { return true; }

    bool Write(const std::string& path) override {
        if (m_Document->SaveFile(path.c_str()) != tinyxml2::XML_SUCCESS) {
            m_Error = m_Document->ErrorStr();
            return false;
        }
        return true;
    }

private:
    std::unique_ptr<tinyxml2::XMLDocument> m_Document;
};
#endif

#ifdef KXBENCH_HAVE_LIBXML2
// Keeps libxml2 from printing every error to standard error; the last one is still available.
void IgnoreLibxml2Error(void*, const char*, ...) {}

// Holds the tree by a raw pointer, as libxml2 trees are freed with xmlFreeDoc and not delete; the
// destructor therefore calls Release itself.
class Libxml2Contender : public Contender {
public:
    const char* Name() const override { return "libxml2"; }
    ~Libxml2Contender() override { Release(); }

    // A tree from an earlier call must be released first, because the assignment replaces the
    // pointer without freeing what it points to.
    bool Parse(const Document& document) override {
        // The length parameter is an int, so a document must fit in that range. The null arguments
        // give no base URL and leave the encoding to the document; XML_PARSE_NONET forbids network
        // access.
        m_Document = xmlReadMemory(document.bytes.data(), static_cast<int>(document.bytes.size()),
                                   nullptr, nullptr, XML_PARSE_NONET);
        if (m_Document == nullptr) {
            const xmlError* error = xmlGetLastError();
            if (error == nullptr || error->message == nullptr) {
                m_Error = "xmlReadMemory failed";
                return false;
            }
            m_Error = error->message;
            // libxml2 messages usually end in a newline, which would split the text before the
            // line number is added.
            while (!m_Error.empty() && m_Error.back() == '\n') {
                m_Error.pop_back();
            }
            m_Error += " at line " + std::to_string(error->line);
            return false;
        }
        return true;
    }

    void Release() override {
        // Clearing the pointer makes a repeated call harmless, which matters because the
        // destructor calls Release again after an explicit one.
        if (m_Document != nullptr) {
            xmlFreeDoc(m_Document);
            m_Document = nullptr;
        }
    }

    bool CanWrite() const override { return true; }

    bool Write(const std::string& path) override {
        // The result is the number of bytes written, or -1 on failure; the last argument asks for
        // formatted output.
        if (xmlSaveFormatFile(path.c_str(), m_Document, 1) < 0) {
            m_Error = "xmlSaveFormatFile failed";
            return false;
        }
        return true;
    }

private:
    xmlDocPtr m_Document = nullptr;
};
#endif

#ifdef KXBENCH_HAVE_EXPAT
// Registered although they do nothing, so that the measured time includes expat's delivery of each
// event. One run of text may arrive in several calls.
void XMLCALL IgnoreStart(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL IgnoreEnd(void*, const XML_Char*) {}
void XMLCALL IgnoreText(void*, const XML_Char*, int) {}

// The suite's order is malloc, realloc, free, which differs from the order xmlMemSetup takes.
const XML_Memory_Handling_Suite kExpatMemory = {CountedMalloc, CountedRealloc, CountedFree};

// A streaming pass that reports elements and text to empty handlers; it builds no tree.
class ExpatContender : public Contender {
public:
    const char* Name() const override { return "expat"; }
    bool HoldsTree() const override { return false; }

    bool Parse(const Document& document) override {
        // A new parser is made for each call, because one that has finished a document cannot take
        // another without a reset. The null arguments leave the encoding to the document and turn
        // namespace processing off.
        XML_Parser parser = XML_ParserCreate_MM(nullptr, &kExpatMemory, nullptr);
        if (parser == nullptr) {
            m_Error = "XML_ParserCreate_MM failed";
            return false;
        }
        XML_SetElementHandler(parser, IgnoreStart, IgnoreEnd);
        XML_SetCharacterDataHandler(parser, IgnoreText);
        // XML_TRUE marks this buffer as the last one, so a document that breaks off early is an
        // error and not a wait for more input.
        bool ok = XML_Parse(parser, document.bytes.data(), static_cast<int>(document.bytes.size()),
                            XML_TRUE) == XML_STATUS_OK;
        if (!ok) {
            // The error code and line are read from the parser, so this has to come before
            // XML_ParserFree.
            m_Error = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
                      std::to_string(XML_GetCurrentLineNumber(parser));
        }
        XML_ParserFree(parser);
        return ok;
    }
};
#endif

}  // namespace

void InstallPeerAllocators() {
#ifdef KXBENCH_HAVE_PUGIXML
    // Has to precede pugixml's first allocation, so that each block is released by the partner of
    // the function that allocated it.
    pugi::set_memory_management_functions(CountedMalloc, CountedFree);
#endif
#ifdef KXBENCH_HAVE_LIBXML2
    // The order here is free, malloc, realloc, strdup. The call comes before xmlInitParser because
    // initialization allocates, and those blocks must come from the same functions that later
    // release them.
    xmlMemSetup(CountedFree, CountedMalloc, CountedRealloc, CountedStrdup);
    xmlInitParser();
    xmlSetGenericErrorFunc(nullptr, IgnoreLibxml2Error);
#endif
}

// The order of the calls fixes the order of the contenders; a library whose macro is undefined
// leaves no entry.
void AddPeerContenders(std::vector<std::unique_ptr<Contender>>& contenders) {
    (void)contenders;  // unused when no peer was found
#ifdef KXBENCH_HAVE_PUGIXML
    contenders.push_back(std::make_unique<PugixmlContender>(false));
    contenders.push_back(std::make_unique<PugixmlContender>(true));
#endif
#ifdef KXBENCH_HAVE_RAPIDXML
    contenders.push_back(std::make_unique<RapidxmlContender>());
#endif
#ifdef KXBENCH_HAVE_TINYXML2
    contenders.push_back(std::make_unique<Tinyxml2Contender>());
#endif
#ifdef KXBENCH_HAVE_LIBXML2
    contenders.push_back(std::make_unique<Libxml2Contender>());
#endif
#ifdef KXBENCH_HAVE_EXPAT
    contenders.push_back(std::make_unique<ExpatContender>());
#endif
}

}  // namespace kxbench
