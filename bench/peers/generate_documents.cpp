// Generated documents of five shapes. Each is well-formed XML that every peer accepts: at most
// 90 levels deep (tinyxml2 refuses more than 100), only the five predefined entities and
// character references, every attribute value quoted, no '>' at the start of a text run.
#include <cstdint>
#include <random>
#include <string>

#include "Documents.h"

namespace kxbench {
namespace {

const size_t kMegabyte = 1024 * 1024;

const char* const kWords[] = {
    "alpha",  "bravo",    "charlie", "delta", "echo",    "foxtrot",  "golf",    "hotel",
    "india",  "juliett",  "kilo",    "lima",  "mike",    "november", "oscar",   "papa",
    "quebec", "romeo",    "sierra",  "tango", "uniform", "victor",   "whiskey", "xray",
    "yankee", "zulu",     "café",    "naïve", "Grüße",   "größer",   "東京",    "数据",
    "résumé", "Ångström", "κόσμος",  "мир",   "emoji",   "value",    "node",    "record",
};
const size_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);

const char* const kEntities[] = {"&lt;",   "&gt;",     "&amp;",     "&quot;", "&apos;",
                                 "&#233;", "&#x4E2D;", "&#x1F600;", "&#60;",  "&#x26;"};
const size_t kEntityCount = sizeof(kEntities) / sizeof(kEntities[0]);

// Appends markup to one growing text, with a fixed-seed generator so every run parses the
// same bytes.
class DocumentBuilder {
public:
    explicit DocumentBuilder(size_t reserve) : m_Random(20240611u) { m_Text.reserve(reserve); }

    size_t Size() const { return m_Text.size(); }
    std::string Take() { return std::move(m_Text); }

    DocumentBuilder& Raw(const std::string& text) {
        m_Text += text;
        return *this;
    }
    DocumentBuilder& Indent(int depth) {
        m_Text.append(static_cast<size_t>(depth) * 2, ' ');
        return *this;
    }
    uint32_t Pick(uint32_t count) { return m_Random() % count; }
    const char* Word() { return kWords[Pick(kWordCount)]; }
    const char* Entity() { return kEntities[Pick(kEntityCount)]; }

    // Words separated by blanks, a reference after about every entityEvery-th word (0: none).
    DocumentBuilder& Words(int count, uint32_t entityEvery) {
        for (int i = 0; i < count; ++i) {
            if (i > 0) {
                m_Text += ' ';
            }
            m_Text += Word();
            if (entityEvery != 0 && Pick(entityEvery) == 0) {
                m_Text += ' ';
                m_Text += Entity();
            }
        }
        return *this;
    }
    DocumentBuilder& Attribute(const char* name, const std::string& value, bool singleQuotes) {
        char quote = singleQuotes ? '\'' : '"';
        m_Text += ' ';
        m_Text += name;
        m_Text += '=';
        m_Text += quote;
        m_Text += value;
        m_Text += quote;
        return *this;
    }
    DocumentBuilder& Number(const char* name, int64_t value) {
        return Attribute(name, std::to_string(value), false);
    }

private:
    std::mt19937 m_Random;
    std::string m_Text;
};

const char kProlog[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// A processing instruction and a DOCTYPE, then records of every other kind of content:
// attributes, text with references, CDATA, comments, empty elements and short nested lists.
std::string Mixed(size_t target) {
    DocumentBuilder doc(target + 4096);
    // tinyxml2 takes processing instructions only before any other node.
    doc.Raw(kProlog).Raw("<?xml-stylesheet type=\"text/xsl\" href=\"catalog.xsl\"?>\n");
    doc.Raw("<!DOCTYPE catalog>\n<!-- generated catalogue -->\n<catalog");
    doc.Attribute("version", "2.1", false).Raw(">\n");
    for (int64_t id = 1; doc.Size() < target; ++id) {
        doc.Indent(1).Raw("<record").Number("id", id).Attribute("kind", doc.Word(), id % 3 == 0);
        doc.Attribute("title", std::string(doc.Word()) + " " + doc.Word(), false).Raw(">\n");
        doc.Indent(2).Raw("<name>").Words(3, 0).Raw("</name>\n");
        doc.Indent(2).Raw("<summary lang=\"en\">").Words(12 + doc.Pick(20), 9).Raw("</summary>\n");
        doc.Indent(2).Raw("<tags>");
        for (uint32_t tag = 0, tags = 1 + doc.Pick(4); tag < tags; ++tag) {
            doc.Raw("<tag").Attribute("v", doc.Word(), false).Raw("/>");
        }
        doc.Raw("</tags>\n");
        if (id % 4 == 0) {
            doc.Indent(2).Raw("<code><![CDATA[if (a < b && c > d) { x = \"<tag>\"; }]]></code>\n");
        }
        if (id % 5 == 0) {
            doc.Indent(2).Raw("<!-- note: ").Words(4, 0).Raw(" -->\n");
        }
        doc.Indent(2).Raw("<price").Attribute("currency", "EUR", false).Raw(">");
        doc.Raw(std::to_string(doc.Pick(10000))).Raw(".").Raw(std::to_string(10 + doc.Pick(90)));
        doc.Raw("</price>\n").Indent(1).Raw("</record>\n");
    }
    doc.Raw("</catalog>\n");
    return doc.Take();
}

// Long paragraphs of prose with a few inline elements.
std::string TextHeavy(size_t target) {
    DocumentBuilder doc(target + 4096);
    doc.Raw(kProlog).Raw("<book>\n");
    for (int chapter = 1; doc.Size() < target; ++chapter) {
        doc.Raw(" <chapter").Number("n", chapter).Raw(">\n  <title>").Words(5, 0);
        doc.Raw("</title>\n");
        for (int paragraph = 0; paragraph < 8; ++paragraph) {
            doc.Raw("  <p>").Words(60 + doc.Pick(80), 0).Raw(" <em>").Words(2, 0).Raw("</em> ");
            doc.Words(40 + doc.Pick(60), 0).Raw(".</p>\n");
        }
        doc.Raw(" </chapter>\n");
    }
    doc.Raw("</book>\n");
    return doc.Take();
}

// Empty elements carrying many short attributes, in both quote styles.
std::string AttributeHeavy(size_t target) {
    static const char* const kNames[] = {"name", "type",  "x",     "y",      "width",  "height",
                                         "fill", "class", "style", "anchor", "weight", "code"};
    DocumentBuilder doc(target + 4096);
    doc.Raw(kProlog).Raw("<table>\n");
    for (int64_t row = 1; doc.Size() < target; ++row) {
        doc.Raw(" <row").Number("id", row);
        for (size_t i = 0; i < sizeof(kNames) / sizeof(kNames[0]); ++i) {
            if (i % 3 == 1) {
                doc.Number(kNames[i], static_cast<int64_t>(doc.Pick(100000)) - 50000);
            } else {
                doc.Attribute(kNames[i], doc.Word(), i % 4 == 0);
            }
        }
        doc.Raw("/>\n");
    }
    doc.Raw("</table>\n");
    return doc.Take();
}

// Chains of elements 88 levels deep (90 with the document element and the chain's head), with
// a short text at every level.
std::string DeeplyNested(size_t target) {
    const int kDepth = 88;
    DocumentBuilder doc(target + 65536);
    doc.Raw(kProlog).Raw("<nest>\n");
    while (doc.Size() < target) {
        doc.Raw("<chain>");
        for (int level = 0; level < kDepth; ++level) {
            doc.Raw("<level").Number("d", level).Raw(">").Raw(doc.Word());
        }
        for (int level = kDepth - 1; level >= 0; --level) {
            doc.Raw("</level>");
        }
        doc.Raw("</chain>\n");
    }
    doc.Raw("</nest>\n");
    return doc.Take();
}

// Text where nearly every other token is an entity or character reference.
std::string EntityDense(size_t target) {
    DocumentBuilder doc(target + 4096);
    doc.Raw(kProlog).Raw("<entities>\n");
    while (doc.Size() < target) {
        doc.Raw(" <e>").Words(1, 0);
        for (int i = 0; i < 24; ++i) {
            doc.Raw(" ").Raw(doc.Entity()).Raw(doc.Entity()).Raw(i % 3 == 0 ? doc.Word() : "");
        }
        doc.Raw("</e>\n");
    }
    doc.Raw("</entities>\n");
    return doc.Take();
}

}  // namespace

std::vector<Document> GenerateDocuments(double scale) {
    size_t mixedSize = static_cast<size_t>(20 * kMegabyte * scale);
    size_t otherSize = static_cast<size_t>(4 * kMegabyte * scale);
    return {
        {"gen-mixed", "generated", Mixed(mixedSize)},
        {"gen-text", "generated", TextHeavy(otherSize)},
        {"gen-attributes", "generated", AttributeHeavy(otherSize)},
        {"gen-nested", "generated", DeeplyNested(otherSize)},
        {"gen-entities", "generated", EntityDense(otherSize)},
    };
}

}  // namespace kxbench
