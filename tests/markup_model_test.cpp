// Document model: objects, attributes and elements; children, attribute lookup, moving,
// deleting and element paths.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "markup/OXMarkupTypes.h"
#include "markup/OXParserElement.h"
#include "markup/OXParserObject.h"

namespace {

// A call that breaks an index or null requirement: refused quietly in release builds, stopped
// by an assertion in debug builds.
#ifdef NDEBUG
#define EXPECT_REFUSED(call, refusal) EXPECT_EQ(refusal, call)
#else
// EXPECT_DEATH runs the call in a child process, so even in debug builds the objects of the
// running test stay as they were and later checks can compare them. The refusal value is compared
// in release builds only.
#define EXPECT_REFUSED(call, refusal) EXPECT_DEATH(call, "")
#endif

// Reads the direct children in list order. An element gives its name as its text, so one vector
// comparison checks number, order and identity of the children together.
std::vector<std::wstring> ChildTexts(const COXParserElement& element) {
    std::vector<std::wstring> texts;
    for (int index = 0; index < element.NumObjects(); ++index) {
        texts.push_back(element.Object(index)->GetText());
    }
    return texts;
}

// ---- objects

TEST(ParserObject, ConstructedWithAParentButNotItsChild) {
    COXParserElement root;
    // The parent argument records a back link only; root holds the object once AddObject has taken
    // it. It comes from the heap because an element deletes the children it holds.
    COXParserObject* text = new COXParserObject(&root, OBJ_TEXT, L"hello");
    EXPECT_EQ(0, root.NumObjects());
    EXPECT_EQ(&root, text->GetParent());
    EXPECT_EQ(0u, text->GetFlags());
    EXPECT_EQ(text, root.AddObject(text));
    EXPECT_EQ(1, root.NumObjects());
    EXPECT_EQ(text, root.Object(0));

    COXParserObject blank;
    EXPECT_EQ(-1, blank.GetType());
    EXPECT_EQ(nullptr, blank.GetParent());
}

// The parent link is tested against the parent's present type code at the time of the call: with
// OBJ_TEXT in root the same link reads as null.
TEST(ParserObject, ParentThatIsNoLongerAnElementIsNotReported) {
    COXParserElement root;
    COXParserObject* text = root.AddObject(new COXParserObject(nullptr, OBJ_TEXT, L"t"));
    EXPECT_EQ(&root, text->GetParent());
    root.SetType(OBJ_TEXT);
    EXPECT_EQ(nullptr, text->GetParent());
    // Makes root an element again before it is destroyed with text still among its children.
    root.SetType(OBJ_ELEMENT);
}

// A null text is stored as empty and read back as L"". IsText gives 0 for such an object even
// against L"", unlike the attribute's IsValue, where empty equals empty. Setting null later brings
// the object back to that state.
TEST(ParserObject, EmptyTextIsNeverNullAndMatchesNothing) {
    COXParserObject object(nullptr, OBJ_COMMENT, nullptr);
    ASSERT_NE(nullptr, object.GetText());
    EXPECT_STREQ(L"", object.GetText());
    EXPECT_EQ(0, object.IsText(L"", 1));
    EXPECT_EQ(0, object.IsText(nullptr, 0));
    EXPECT_EQ(1, object.SetText(L"Note"));
    EXPECT_EQ(1, object.IsText(L"NOTE", 0));
    EXPECT_EQ(0, object.IsText(L"NOTE", 1));
    EXPECT_EQ(1, object.SetText(nullptr));
    EXPECT_STREQ(L"", object.GetText());
}

TEST(ParserObject, CopiesTakeTextTypeParentAndFlags) {
    COXParserElement root;
    COXParserObject source(&root, OBJ_CDATA, L"data");
    source.SetFlags(0x55u);
    COXParserObject copy(source);
    EXPECT_STREQ(L"data", copy.GetText());
    // Compares addresses, not characters: the copy must have its own buffer, or destroying one
    // object would leave the other with a dangling text.
    EXPECT_NE(source.GetText(), copy.GetText());
    EXPECT_EQ(OBJ_CDATA, copy.GetType());
    // The copy names root as its parent although root does not list it, so a copied parent link is
    // no proof of membership.
    EXPECT_EQ(&root, copy.GetParent());
    EXPECT_EQ(0x55u, copy.GetFlags());
    EXPECT_EQ(0, root.NumObjects());

    COXParserObject assigned;
    assigned = source;
    EXPECT_STREQ(L"data", assigned.GetText());
    EXPECT_EQ(0x55u, assigned.GetFlags());
}

// ---- attributes

TEST(Attribute, ConstructorsSetTypeWordsAsDocumented) {
    // An attribute carries two separate words: GetAttributeType tells which kind of value it
    // holds, while GetType is 0 for a blank attribute and -1 for one built with a value.
    COXAttribute blank;
    EXPECT_EQ(ATTR_NONE, blank.GetAttributeType());
    EXPECT_EQ(0, blank.GetType());
    EXPECT_EQ(0, blank.GetIntValue());

    COXAttribute text(L"name", L"value");
    EXPECT_EQ(ATTR_STRING, text.GetAttributeType());
    EXPECT_EQ(-1, text.GetType());
    EXPECT_STREQ(L"name", text.GetName());
    EXPECT_STREQ(L"value", text.GetStringValue());

    COXAttribute number(L"n", 42);
    EXPECT_EQ(ATTR_INTEGER, number.GetAttributeType());
    EXPECT_EQ(-1, number.GetType());
}

TEST(Attribute, EmptyStringValueEqualsTheEmptyText) {
    COXAttribute attribute(L"a", L"");
    EXPECT_EQ(1, attribute.IsValue(L"", 1));
    EXPECT_EQ(0, attribute.IsValue(nullptr, 1));
    ASSERT_NE(nullptr, attribute.GetStringValue());
    EXPECT_STREQ(L"", attribute.GetStringValue());
    // A null string value is kept as an empty string of kind ATTR_STRING, so it matches L"". A
    // null argument to IsValue still matches nothing.
    COXAttribute nullValue(L"a", static_cast<const wchar_t*>(nullptr));
    EXPECT_EQ(1, nullValue.IsValue(L"", 0));
}

// An integer can be read as text, but comparisons go by kind: 42 reads as L"42", yet neither
// IsValue nor a lookup by the string L"42" matches it. Only the integer overload of FindAttribute
// finds it.
TEST(Attribute, IntegerValueIsTextButNotAStringValue) {
    COXParserElement element;
    COXAttribute* attribute = element.AddAttribute(new COXAttribute(L"size", 42));
    EXPECT_STREQ(L"42", attribute->GetStringValue());
    EXPECT_EQ(42, attribute->GetIntValue());
    EXPECT_EQ(0, attribute->IsValue(L"42", 1));
    EXPECT_EQ(nullptr, element.FindAttribute(L"size", L"42", true));
    EXPECT_EQ(attribute, element.FindAttribute(L"size", 42, true));
    EXPECT_EQ(attribute, element.FindAttribute(L"SIZE", 42, false));
    EXPECT_EQ(nullptr, element.FindAttribute(L"size", 41, true));
    // The lowest int is written as a subtraction because 2147483648 does not fit an int before the
    // minus is applied. Its text is the longest an int can need: 11 characters and the terminator.
    COXAttribute negative(L"n", -2147483647 - 1);
    EXPECT_STREQ(L"-2147483648", negative.GetStringValue());
}

// The kind word selects which stored value is visible. SetValue with a text switches the kind to
// string and leaves the 7 in place: GetIntValue gives 0 under ATTR_STRING and 7 again under
// ATTR_INTEGER or ATTR_NONE.
TEST(Attribute, StringValueAfterIntegerKeepsTheIntegerHidden) {
    COXAttribute attribute(L"a", 7);
    attribute.SetValue(L"text");
    EXPECT_EQ(ATTR_STRING, attribute.GetAttributeType());
    EXPECT_EQ(0, attribute.GetIntValue());
    attribute.SetAttributeType(ATTR_INTEGER);
    EXPECT_EQ(7, attribute.GetIntValue());
    attribute.SetAttributeType(ATTR_NONE);
    EXPECT_EQ(7, attribute.GetIntValue());
    EXPECT_EQ(0, attribute.IsValue(L"text", 1));
}

// Assignment takes name, value and type word from the source but keeps the target's own parent,
// unlike the copy of an object. A source of kind ATTR_NONE arrives as ATTR_INTEGER with value 0,
// so the kind is not copied word for word.
TEST(Attribute, AssignmentConvertsByTheSourceKind) {
    COXParserElement owner;
    COXAttribute target(L"old", L"value");
    target.SetParent(&owner);
    COXAttribute blank;
    target = blank;
    EXPECT_EQ(ATTR_INTEGER, target.GetAttributeType());
    EXPECT_EQ(0, target.GetIntValue());
    EXPECT_EQ(0, target.GetType());
    EXPECT_STREQ(L"", target.GetName());
    EXPECT_EQ(&owner, target.GetParent());

    COXAttribute text(L"name", L"v");
    target = text;
    EXPECT_EQ(ATTR_STRING, target.GetAttributeType());
    EXPECT_STREQ(L"name", target.GetName());
    EXPECT_STREQ(L"v", target.GetStringValue());
    // Different addresses show that the string was duplicated, so each attribute can release its
    // own.
    EXPECT_NE(text.GetStringValue(), target.GetStringValue());

    // Self-assignment must not release the name or value before copying it, since source and
    // target are the same storage.
    target = target;
    EXPECT_STREQ(L"name", target.GetName());
    EXPECT_STREQ(L"v", target.GetStringValue());

    COXAttribute copy(text);
    EXPECT_STREQ(L"v", copy.GetStringValue());
    EXPECT_EQ(ATTR_STRING, copy.GetAttributeType());
}

TEST(Attribute, IntegerTextBufferBelongsToTheCallingThread) {
    COXAttribute mine(L"a", 111);
    // Keeps the pointer instead of copying the text, so that a buffer shared between threads would
    // show as L"222" in the last check.
    const wchar_t* myText = mine.GetStringValue();
    std::thread other([] {
        COXAttribute theirs(L"b", 222);
        EXPECT_STREQ(L"222", theirs.GetStringValue());
    });
    // Waiting here ensures that the other thread has formatted its number before myText is read
    // again.
    other.join();
    EXPECT_STREQ(L"111", myText);
}

// ---- element attributes

TEST(ElementAttributes, LookupInListOrderWithCaseFlags) {
    COXParserElement element(nullptr, L"e");
    COXAttribute* first = element.AddAttribute(L"Key", L"One");
    COXAttribute* second = element.AddAttribute(L"key", L"two");
    COXAttribute* number = element.AddAttribute(L"key", 3);
    EXPECT_EQ(3, element.NumAttributes());
    EXPECT_EQ(&element, first->GetParent());
    // An attribute made by the element has type word 0, where one constructed directly with a
    // value has -1.
    EXPECT_EQ(0, first->GetType());

    // The first match in list order wins. Ignoring case, KEY stops at Key, the first entry; with
    // exact case, key passes over Key and reaches the second.
    EXPECT_EQ(first, element.FindAttribute(L"KEY", false));
    EXPECT_EQ(second, element.FindAttribute(L"key", true));
    EXPECT_EQ(nullptr, element.FindAttribute(L"KEY", true));
    EXPECT_EQ(nullptr, element.FindAttribute(nullptr, false));
    // The case flag covers name and value alike. KEY and TWO ignoring case pass over the first
    // entry, whose value is One, and match key with two; with exact case TWO does not equal two.
    EXPECT_EQ(second, element.FindAttribute(L"KEY", L"TWO", false));
    EXPECT_EQ(nullptr, element.FindAttribute(L"key", L"TWO", true));
    EXPECT_EQ(nullptr, element.FindAttribute(L"key", static_cast<const wchar_t*>(nullptr), true));
    EXPECT_EQ(number, element.FindAttribute(L"key", 3, true));

    EXPECT_STREQ(L"One", element.GetAttributeValue(L"key", false));
    EXPECT_STREQ(L"two", element.GetAttributeValue(L"key", true));
    EXPECT_EQ(nullptr, element.GetAttributeValue(L"none", false));
    EXPECT_EQ(second, element.Attribute(1));
}

TEST(ElementAttributes, DeletingByIndexOrPointer) {
    COXParserElement element;
    COXAttribute* a = element.AddAttribute(L"a", 1);
    element.AddAttribute(L"b", 2);
    COXAttribute* c = element.AddAttribute(L"c", 3);
    // An index equal to the count is refused with 0 in both builds; a negative index is a broken
    // requirement and goes through EXPECT_REFUSED further down.
    EXPECT_EQ(0, element.DelAttribute(3));
    EXPECT_EQ(1, element.DelAttribute(1));
    // Removing b closes the gap, so c moves from index 2 to index 1. Indexes kept from before a
    // deletion are stale.
    EXPECT_EQ(c, element.Attribute(1));
    // This attribute lives on the stack, so deletion by pointer has to find it in the list before
    // freeing anything.
    COXAttribute stranger(L"s", 0);
    EXPECT_EQ(0, element.DelAttribute(&stranger));
    EXPECT_EQ(0, element.DelAttribute(static_cast<COXAttribute*>(nullptr)));
    EXPECT_EQ(1, element.DelAttribute(a));
    EXPECT_EQ(1, element.NumAttributes());
    element.ClearAttributes();
    EXPECT_EQ(0, element.NumAttributes());
}

// ---- children

class ElementChildren : public ::testing::Test {
protected:
    // Each test starts with a text P, an element Q and a comment R, in this order. The root owns
    // them; p, q and r are borrowed and dangle once their object is deleted.
    void SetUp() override {
        p = root.AddObject(new COXParserObject(nullptr, OBJ_TEXT, L"P"));
        q = root.AddElement(L"Q");
        r = root.AddObject(new COXParserObject(nullptr, OBJ_COMMENT, L"R"));
    }
    COXParserElement root;
    COXParserObject* p = nullptr;
    COXParserElement* q = nullptr;
    COXParserObject* r = nullptr;
};

// The index counts positions after the object has been taken out. Moving P to 2 first leaves Q and
// R, then inserts behind them; counted in the old list, 2 would have put P before R.
TEST_F(ElementChildren, MoveTakesTheObjectOutBeforeInserting) {
    EXPECT_EQ(p, root.MoveObject(2, p));
    EXPECT_EQ((std::vector<std::wstring>{L"Q", L"R", L"P"}), ChildTexts(root));
    EXPECT_EQ(r, root.MoveObject(0, r));
    EXPECT_EQ((std::vector<std::wstring>{L"R", L"Q", L"P"}), ChildTexts(root));
    EXPECT_EQ(nullptr, root.MoveObject(0, nullptr));
    EXPECT_EQ(3, root.NumObjects());
}

TEST_F(ElementChildren, MovingAForeignObjectInsertsIt) {
    COXParserElement other;
    // The parent is set to other, but other does not list the object, so there is nothing to
    // remove there. MoveObject then acts as an insert, and root grows to four children.
    COXParserObject* s = new COXParserObject(&other, OBJ_TEXT, L"S");
    EXPECT_EQ(s, root.MoveObject(1, s));
    EXPECT_EQ((std::vector<std::wstring>{L"P", L"S", L"Q", L"R"}), ChildTexts(root));
    EXPECT_EQ(&root, s->GetParent());
}

TEST_F(ElementChildren, InsertAndAddSetTheParent) {
    COXParserElement* first = root.InsertElement(0, L"first");
    // After the first insertion there are four children, so index 4 equals the count and appends.
    COXParserObject* end = root.InsertObject(4, new COXParserObject(nullptr, OBJ_TEXT, L"end"));
    EXPECT_EQ((std::vector<std::wstring>{L"first", L"P", L"Q", L"R", L"end"}), ChildTexts(root));
    EXPECT_EQ(&root, first->GetParent());
    EXPECT_EQ(&root, end->GetParent());
    EXPECT_EQ(&root, q->GetParent());
    EXPECT_EQ(OBJ_ELEMENT, first->GetType());
}

TEST_F(ElementChildren, DeleteRefusesWhatItDoesNotHold) {
    EXPECT_EQ(0, root.DelObject(3));
    EXPECT_EQ(3, root.NumObjects());
    COXParserObject stranger(nullptr, OBJ_TEXT, L"x");
    EXPECT_EQ(0, root.DelObject(&stranger));
    EXPECT_EQ(0, root.DelObject(static_cast<COXParserObject*>(nullptr)));
    // Deleting by pointer also destroys the object, so q must not be used from here on.
    EXPECT_EQ(1, root.DelObject(q));
    EXPECT_EQ((std::vector<std::wstring>{L"P", L"R"}), ChildTexts(root));
    EXPECT_EQ(1, root.DelObject(0));
    EXPECT_EQ((std::vector<std::wstring>{L"R"}), ChildTexts(root));
}

TEST_F(ElementChildren, BrokenIndexRequirementsChangeNothing) {
    // A stack object is usable here only because the calls must refuse it; had root taken it, root
    // would later delete it.
    COXParserObject loose(nullptr, OBJ_TEXT, L"loose");
    EXPECT_REFUSED(root.Object(3), nullptr);
    EXPECT_REFUSED(root.Object(-1), nullptr);
    EXPECT_REFUSED(root.Attribute(0), nullptr);
    EXPECT_REFUSED(root.InsertObject(4, &loose), nullptr);
    EXPECT_REFUSED(root.InsertObject(0, nullptr), nullptr);
    EXPECT_REFUSED(root.InsertElement(-1, L"x"), nullptr);
    // Index 3 would be valid for an insertion into three children, but a move takes P out first
    // and leaves 2 as the highest position.
    EXPECT_REFUSED(root.MoveObject(3, p), nullptr);
    EXPECT_REFUSED(root.AddObject(nullptr), nullptr);
    EXPECT_REFUSED(root.AddAttribute(static_cast<COXAttribute*>(nullptr)), nullptr);
    EXPECT_REFUSED(root.DelObject(-1), 0);
    EXPECT_REFUSED(root.DelAttribute(-1), 0);
    EXPECT_EQ((std::vector<std::wstring>{L"P", L"Q", L"R"}), ChildTexts(root));
}

// Ranks count elements alone: among P, Q, R and S, Q has rank 0 and S rank 1, though S is at index
// 3. A rank out of range gives null in both builds, without an assertion.
TEST_F(ElementChildren, ElementRanksSkipOtherChildren) {
    COXParserElement* s = root.AddElement(L"S");
    EXPECT_EQ(2, root.NumElement());
    EXPECT_EQ(q, root.Object_Ele(0));
    EXPECT_EQ(s, root.Object_Ele(1));
    EXPECT_EQ(nullptr, root.Object_Ele(root.NumElement()));
    EXPECT_EQ(nullptr, root.Object_Ele(-1));
}

TEST_F(ElementChildren, ClearKeepsNameTypeParentAndFlags) {
    q->AddAttribute(L"a", 1);
    // Two levels below q, so that Clear has to remove a whole subtree and not just the direct
    // children.
    q->AddElement(L"inner")->AddElement(L"deeper");
    q->SetFlags(9u);
    q->Clear();
    EXPECT_EQ(0, q->NumObjects());
    EXPECT_EQ(0, q->NumAttributes());
    EXPECT_STREQ(L"Q", q->GetName());
    EXPECT_EQ(OBJ_ELEMENT, q->GetType());
    EXPECT_EQ(&root, q->GetParent());
    EXPECT_EQ(9u, q->GetFlags());
}

// NumElement counts by type code, while Object_Ele also requires a real element. The fake
// therefore takes rank 0 and yields null, so a loop up to NumElement must expect nulls.
// FindElement passes over the fake and returns the real one.
TEST(ElementChildrenTyped, PlainObjectWithTheElementCodeIsNeverAnElement) {
    COXParserElement root;
    root.AddObject(new COXParserObject(nullptr, OBJ_ELEMENT, L"fake"));
    COXParserElement* real = root.AddElement(L"fake");
    EXPECT_EQ(2, root.NumElement());
    EXPECT_EQ(nullptr, root.Object_Ele(0));
    EXPECT_EQ(real, root.Object_Ele(1));
    EXPECT_EQ(real, root.FindElement(L"fake", 1));
}

// <a>x<b/>y</a> and <a><b>x</b></a>, built by hand.
TEST(ElementValue, FirstDirectTextChildOnly) {
    COXParserElement mixed(nullptr, L"a");
    mixed.AddObject(new COXParserObject(nullptr, OBJ_CDATA, L"cdata"));
    mixed.AddObject(new COXParserObject(nullptr, OBJ_RAWTEXT, L"raw"));
    mixed.AddObject(new COXParserObject(nullptr, OBJ_TEXT, L"x"));
    mixed.AddElement(L"b");
    mixed.AddObject(new COXParserObject(nullptr, OBJ_TEXT, L"y"));
    // CDATA and raw text do not count as the value, and the search ends at the first OBJ_TEXT: the
    // result is x, not xy.
    EXPECT_STREQ(L"x", mixed.GetElementValue());

    COXParserElement nested(nullptr, L"a");
    nested.AddElement(L"b")->AddObject(new COXParserObject(nullptr, OBJ_TEXT, L"x"));
    // The value is not looked for inside b; without a direct text child the result is null, not an
    // empty string.
    EXPECT_EQ(nullptr, nested.GetElementValue());
}

// ---- paths

struct PathCase {
    const wchar_t* path;
    int caseSensitive;
    const wchar_t* found;  // name of the element found, or null
};

// A name without a match is passed over if more names follow: x\c still finds c in top, but a\c
// looks for c inside a and fails. The last name must match, so a\x gives null. An empty name ends
// the path at the element reached so far: a\\c gives a, and \a gives null.
TEST(ElementPath, FollowsChildNamesFromThisElement) {
    COXParserElement top;
    top.AddObject(new COXParserObject(nullptr, OBJ_TEXT, L"a"));  // text, not an element
    COXParserElement* a = top.AddElement(L"a");
    a->AddElement(L"b");
    top.AddElement(L"c");
    // An element with an empty name is present to show that an empty path or path part does not
    // select it.
    top.AddElement(L"");
    const PathCase cases[] = {
        {L"a\\b", 1, L"b"},    {L"x\\c", 1, L"c"},  {L"a\\x", 1, nullptr}, {L"", 1, nullptr},
        {L"\\a", 1, nullptr},  {L"A", 0, L"a"},     {L"A", 1, nullptr},    {L"a\\b\\", 1, L"b"},
        {L"a\\\\c", 1, L"a"},  {L"A\\B", 0, L"b"},  {L"b", 1, nullptr},    {nullptr, 0, nullptr},
        {L"a\\c", 1, nullptr}, {L"ab", 0, nullptr},
    };
    for (const PathCase& c : cases) {
        COXParserElement* found = top.FindElement(c.path, c.caseSensitive);
        // A wide string cannot be built from a null pointer, so the null path gets a printable
        // label.
        const std::wstring label = c.path != nullptr ? c.path : L"(null)";
        if (c.found == nullptr) {
            EXPECT_EQ(nullptr, found) << label;
        } else {
            ASSERT_NE(nullptr, found) << label;
            EXPECT_STREQ(c.found, found->GetName()) << label;
        }
    }
}

// ---- ownership

std::vector<std::wstring>& Deleted() {
    // One log for the three classes below. It lasts as long as the process, so a test clears it
    // before use.
    static std::vector<std::wstring> deleted;
    return deleted;
}

class LoggedObject : public COXParserObject {
public:
    explicit LoggedObject(const wchar_t* text) : COXParserObject(nullptr, OBJ_TEXT, text) {}
    ~LoggedObject() override { Deleted().push_back(GetText()); }
};

// This destructor body runs before the base destructor deletes the children, so an element's name
// is logged ahead of its content.
class LoggedElement : public COXParserElement {
public:
    explicit LoggedElement(const wchar_t* name) : COXParserElement(nullptr, name) {}
    ~LoggedElement() override { Deleted().push_back(std::wstring(GetName()) + L"/"); }
};

class LoggedAttribute : public COXAttribute {
public:
    explicit LoggedAttribute(const wchar_t* name) : COXAttribute(name, 0) {}
    ~LoggedAttribute() override { Deleted().push_back(std::wstring(L"@") + GetName()); }
};

TEST(ElementOwnership, SubtreeIsDeletedOnceChildrenBeforeAttributes) {
    Deleted().clear();
    auto* top = new LoggedElement(L"top");
    top->AddAttribute(new LoggedAttribute(L"t"));
    COXParserElement* plain = top->AddElement(L"plain");
    plain->AddObject(new LoggedObject(L"p1"));
    COXParserElement* inner = plain->AddElement(L"inner");
    inner->AddObject(new LoggedObject(L"i1"));
    inner->AddAttribute(new LoggedAttribute(L"i"));
    // AddObject returns the base type; the cast is valid because the object passed in was created
    // as a LoggedElement on the same line.
    auto* logged = static_cast<LoggedElement*>(plain->AddObject(new LoggedElement(L"logged")));
    logged->AddObject(new LoggedObject(L"l1"));
    plain->AddAttribute(new LoggedAttribute(L"p"));
    top->AddObject(new LoggedObject(L"t1"));

    delete top;
    // The plain elements log nothing themselves. Within plain, p1 comes first, then inner's text
    // and its attribute, then logged and its text, and only then plain's own attribute @p. The
    // same rule puts t1 before @t. A double deletion would show as a repeated entry.
    const std::vector<std::wstring> expected = {L"top/", L"p1", L"i1", L"@i", L"logged/",
                                                L"l1",   L"@p", L"t1", L"@t"};
    EXPECT_EQ(expected, Deleted());
}

// The check is that the delete returns at all. With one call per level, even 100 bytes of stack
// each would need about 20 MB for 200000 levels. Attributes on each level make sure that they are
// released along the way too.
TEST(ElementOwnership, VeryDeepTreeIsDeletedWithoutRecursion) {
    auto* top = new COXParserElement(nullptr, L"top");
    COXParserElement* current = top;
    for (int depth = 0; depth < 200000; ++depth) {
        current->AddAttribute(L"depth", depth);
        current = current->AddElement(L"e");
    }
    current->AddObject(new COXParserObject(nullptr, OBJ_TEXT, L"leaf"));
    delete top;
}

}  // namespace
