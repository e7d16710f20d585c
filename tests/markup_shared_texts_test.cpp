// Texts shared between the nodes of a parse (SetShareTexts): the tree reads as without sharing,
// and no change of one node's text, by the model's setters or the string's own operations,
// shows in another node, also after the first holder of a text is gone.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "markup/OXMarkupTypes.h"
#include "markup/OXParser.h"
#include "markup_parse_helpers.h"
#include "support/KxFailingAllocator.h"

namespace {

// The text string of any node, and the value string of any attribute, for the string's own
// operations, which the model does not offer on parsed nodes.
struct TextAccess : COXParserObject {
    static COXQuickString& Of(COXParserObject& node) { return node.*(&TextAccess::m_Text); }
};
struct ValueAccess : COXAttribute {
    static COXQuickString& Of(COXAttribute& attribute) {
        return attribute.*(&ValueAccess::m_Value);
    }
};

// Rows of like elements: names, short values and short texts repeat; a value with white space
// at an end and one longer than what is shared are never shared.
std::wstring Rows() {
    std::wstring text = L"<rows>";
    for (int i = 0; i < 5; ++i) {
        text += L"<row id='" + std::to_wstring(i % 2) + L"' kind='same' pad=' x ' long='" +
                std::wstring(40, L'l') + L"'>text</row>";
    }
    return text + L"</rows>";
}

std::wstring TreeOf(COXParser& parser) {
    return DumpChildren(parser.Root());
}

COXParserElement* RowOf(COXParser& parser, int row) {
    return parser.Root()->Object_Ele(0)->Object_Ele(row);
}

TEST(SharedTexts, TheTreeReadsAsWithoutSharingAndRepeatedShortTextsAreOneCopy) {
    const std::wstring document = Rows();
    COXParser plain;
    COXParser sharing;
    EXPECT_EQ(0, sharing.GetShareTexts());
    sharing.SetShareTexts(1);
    ASSERT_EQ(1, sharing.GetShareTexts());
    ASSERT_EQ(1, plain.Parse_C(document.c_str()));
    for (int round = 0; round < 2; ++round) {  // the setting is kept across parses
        ASSERT_EQ(1, sharing.Parse_C(document.c_str()));
        EXPECT_EQ(TreeOf(plain), TreeOf(sharing));
        COXParserElement* first = RowOf(sharing, 0);
        COXParserElement* third = RowOf(sharing, 2);
        EXPECT_EQ(first->GetName(), third->GetName());
        EXPECT_EQ(first->Attribute(1)->GetName(), third->Attribute(1)->GetName());
        EXPECT_EQ(first->Attribute(0)->GetStringValue(), third->Attribute(0)->GetStringValue());
        EXPECT_EQ(first->Attribute(1)->GetStringValue(), third->Attribute(1)->GetStringValue());
        EXPECT_EQ(first->GetElementValue(), third->GetElementValue());
        EXPECT_NE(first->Attribute(2)->GetStringValue(), third->Attribute(2)->GetStringValue());
        EXPECT_NE(first->Attribute(3)->GetStringValue(), third->Attribute(3)->GetStringValue());
        sharing.Clear();
    }
    EXPECT_NE(RowOf(plain, 0)->GetName(), RowOf(plain, 2)->GetName());
    sharing.SetShareTexts(0);
    EXPECT_EQ(0, sharing.GetShareTexts());
    ASSERT_EQ(1, sharing.Parse_C(document.c_str()));
    EXPECT_NE(RowOf(sharing, 0)->GetName(), RowOf(sharing, 2)->GetName());
}

// Short texts of one length with the same first and last characters, differing inside, are
// each their own copy; a text met again straight after is one copy with it.
TEST(SharedTexts, TextsAlikeAtTheirEndsOnlyAreNotShared) {
    const wchar_t* const values[] = {L"same", L"sane", L"sane", L"sbme", L"abc", L"axc", L"axc"};
    std::wstring document = L"<rows>";
    for (const wchar_t* value : values) {
        document += L"<row v='" + std::wstring(value) + L"'/>";
    }
    document += L"</rows>";
    COXParser plain;
    COXParser sharing;
    sharing.SetShareTexts(1);
    ASSERT_EQ(1, plain.Parse_C(document.c_str()));
    ASSERT_EQ(1, sharing.Parse_C(document.c_str()));
    EXPECT_EQ(TreeOf(plain), TreeOf(sharing));
    auto value = [&](int row) { return RowOf(sharing, row)->Attribute(0)->GetStringValue(); };
    for (int row = 0; row < 7; ++row) {
        EXPECT_STREQ(values[row], value(row)) << "row " << row;
    }
    EXPECT_NE(value(0), value(1));
    EXPECT_EQ(value(1), value(2));
    EXPECT_NE(value(2), value(3));
    EXPECT_NE(value(0), value(3));
    EXPECT_NE(value(4), value(5));
    EXPECT_EQ(value(5), value(6));
}

// Which string of a row an edit changes.
enum class Piece { kElementName, kAttributeName, kAttributeValue, kText };

COXQuickString& StringOf(COXParserElement& row, Piece part) {
    switch (part) {
        case Piece::kElementName:
            return TextAccess::Of(row);
        case Piece::kAttributeName:
            return TextAccess::Of(*row.Attribute(1));
        case Piece::kAttributeValue:
            return ValueAccess::Of(*row.Attribute(1));
        case Piece::kText:
            break;
    }
    return TextAccess::Of(*row.Object(0));
}

struct Edit {
    const char* name;
    std::function<void(COXQuickString&)> apply;
};

// Every edit of every shared string of every row gives the tree the same edit gives without
// sharing; the trees then also survive clearing and parsing again.
TEST(SharedTexts, EveryEditOfASharedTextLeavesTheOtherNodesAsTheyWere) {
    const Edit edits[] = {
        {"SetString", [](COXQuickString& s) { EXPECT_EQ(1, s.SetString(L"new")); }},
        {"Empty", [](COXQuickString& s) { s.Empty(); }},
        {"AppendChar", [](COXQuickString& s) { EXPECT_EQ(1, s.AppendChar(L'+')); }},
        {"AppendString", [](COXQuickString& s) { EXPECT_EQ(1, s.AppendString(L" more")); }},
        {"AppendString nothing", [](COXQuickString& s) { EXPECT_EQ(1, s.AppendString(L"")); }},
        {"+=", [](COXQuickString& s) { s += L"!"; }},
        {"TrimLeft", [](COXQuickString& s) { EXPECT_EQ(1, s.TrimLeft()); }},
        {"TrimRight", [](COXQuickString& s) { EXPECT_EQ(1, s.TrimRight()); }},
        {"Trim", [](COXQuickString& s) { EXPECT_EQ(1, s.Trim()); }},
        {"cut", [](COXQuickString& s) { EXPECT_EQ(1, s.SetBufferSize(2)); }},
        {"cut then append",
         [](COXQuickString& s) {
             EXPECT_EQ(1, s.SetBufferSize(2));
             EXPECT_EQ(1, s.AppendChar(L'#'));
         }},
        {"grow then append",
         [](COXQuickString& s) {
             EXPECT_EQ(1, s.SetBufferSize(40));
             EXPECT_EQ(1, s.AppendString(L"tail"));
         }},
        {"free", [](COXQuickString& s) { EXPECT_EQ(1, s.SetBufferSize(0)); }},
        {"moved away", [](COXQuickString& s) { COXQuickString taken(std::move(s)); }},
        {"assigned a copy", [](COXQuickString& s) { s = COXQuickString(s); }},
    };
    const Piece pieces[] = {Piece::kElementName, Piece::kAttributeName, Piece::kAttributeValue,
                            Piece::kText};
    const std::wstring document = Rows();
    COXParser plain;
    COXParser sharing;
    sharing.SetShareTexts(1);
    for (const Edit& edit : edits) {
        for (Piece part : pieces) {
            for (int row = 0; row < 5; ++row) {
                SCOPED_TRACE(std::string(edit.name) + " part " +
                             std::to_string(static_cast<int>(part)) + " row " +
                             std::to_string(row));
                ASSERT_EQ(1, plain.Parse_C(document.c_str()));
                ASSERT_EQ(1, sharing.Parse_C(document.c_str()));
                edit.apply(StringOf(*RowOf(plain, row), part));
                edit.apply(StringOf(*RowOf(sharing, row), part));
                EXPECT_EQ(TreeOf(plain), TreeOf(sharing));
                plain.Clear();
                sharing.Clear();
            }
        }
    }
}

// The model's own setters and deletions at every row, on a tree whose first row holds the copies
// the others share.
TEST(SharedTexts, TheModelsEditsAndDeletionsAtEveryRowLeaveTheOthersAsTheyWere) {
    const std::function<void(COXParserElement&)> edits[] = {
        [](COXParserElement& row) { EXPECT_EQ(1, row.SetName(L"renamed")); },
        [](COXParserElement& row) { EXPECT_EQ(1, row.Attribute(1)->SetName(L"k")); },
        [](COXParserElement& row) { row.Attribute(1)->SetValue(L"other"); },
        [](COXParserElement& row) { row.Attribute(1)->SetValue(7); },
        [](COXParserElement& row) { EXPECT_EQ(1, row.Object(0)->SetText(L"t")); },
        [](COXParserElement& row) { EXPECT_EQ(1, row.DelAttribute(1)); },
        [](COXParserElement& row) { EXPECT_EQ(1, row.DelObject(0)); },
        [](COXParserElement& row) { row.Clear(); },
        [](COXParserElement& row) {
            EXPECT_EQ(1, static_cast<COXParserElement*>(row.GetParent())->DelObject(&row));
        },
    };
    const std::wstring document = Rows();
    COXParser plain;
    COXParser sharing;
    sharing.SetShareTexts(1);
    for (const auto& edit : edits) {
        for (int row = 0; row < 5; ++row) {
            SCOPED_TRACE(row);
            ASSERT_EQ(1, plain.Parse_C(document.c_str()));
            ASSERT_EQ(1, sharing.Parse_C(document.c_str()));
            edit(*RowOf(plain, row));
            edit(*RowOf(sharing, row));
            EXPECT_EQ(TreeOf(plain), TreeOf(sharing));
        }
    }
}

// A parser that keeps every row it reads instead of adding it to the tree.
class RowKeeper : public COXParser {
public:
    void AddObjectToElement(COXParserElement* parent, COXParserObject* object) override {
        if (object != nullptr && object->IsText(L"row", 1)) {
            kept.emplace_back(object);
            return;
        }
        COXParser::AddObjectToElement(parent, object);
    }
    std::vector<std::unique_ptr<COXParserObject>> kept;
};

TEST(SharedTexts, KeptNodesReadTheirSharedTextsAfterTheFirstHolderAndTheParserAreGone) {
    const std::wstring document = Rows();
    std::vector<std::unique_ptr<COXParserObject>> kept;
    {
        RowKeeper parser;
        parser.SetShareTexts(1);
        ASSERT_EQ(1, parser.Parse_C(document.c_str()));
        kept = std::move(parser.kept);
        ASSERT_EQ(5u, kept.size());
        kept.erase(kept.begin());  // the row whose copies the others took
        parser.Clear();
        ASSERT_EQ(1, parser.Parse_C(document.c_str()));
    }
    for (const std::unique_ptr<COXParserObject>& node : kept) {
        auto* row = static_cast<COXParserElement*>(node.get());
        EXPECT_STREQ(L"row", row->GetName());
        EXPECT_STREQ(L"kind", row->Attribute(1)->GetName());
        EXPECT_STREQ(L"same", row->Attribute(1)->GetStringValue());
        EXPECT_STREQ(L"text", row->GetElementValue());
    }
}

// Exhausted memory: a parse that shares texts fails with exactly one report, and a shared text
// that cannot get a copy of its own is not cut.
TEST(SharedTexts, ExhaustedMemoryFailsTheParseOnceOrLeavesTheSharedTextAsItWas) {
    const std::wstring document = Rows();
    COXParser reference;
    ASSERT_EQ(1, reference.Parse_C(document.c_str()));
    // What fails is the parse, or the table of shared texts, without which the parse shares
    // nothing.
    const std::size_t reported =
        ParseFailingEachAllocation([] { return std::make_unique<COXParser>(); },
                                   [&](COXParser& parser) {
                                       parser.SetShareTexts(1);
                                       return parser.Parse_C(document.c_str());
                                   },
                                   [&](COXParser& parser, int result) {
                                       if (result == 1) {
                                           EXPECT_EQ(TreeOf(reference), TreeOf(parser));
                                       }
                                   });
    EXPECT_GT(reported, 0u);

    std::unique_ptr<COXParser> parser(new COXParser);
    parser->SetShareTexts(1);
    ASSERT_EQ(1, parser->Parse_C(document.c_str()));
    int cut = 0;
    KxFailingAllocator::ForEachFailure(
        [&] { cut = StringOf(*RowOf(*parser, 3), Piece::kAttributeValue).SetBufferSize(2); },
        [&](std::size_t, bool failed) {
            // An allocation that fails may be one the pool recovers from.
            const wchar_t* value = RowOf(*parser, 3)->Attribute(1)->GetStringValue();
            EXPECT_TRUE(failed || cut == 1);
            EXPECT_STREQ(cut == 1 ? L"sa" : L"same", value);
            EXPECT_STREQ(L"same", RowOf(*parser, 1)->Attribute(1)->GetStringValue());
        });
}

}  // namespace
