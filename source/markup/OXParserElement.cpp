#include "OXParserElement.h"

#include <cassert>
#include <cwchar>
#include <new>
#include <typeinfo>

#include "../platform/KxSystemInternal.h"
#include "OXNodeArenaInternal.h"
#include "OXNodeListsInternal.h"

namespace {

// Whether the element name equals the path component of count characters at component, as
// COXQuickString::IsEqual would find it (an empty name matches nothing).
bool NameMatches(const wchar_t* name, const wchar_t* component, std::size_t count,
                 int caseSensitive) {
    const int order =
        caseSensitive ? std::wcsncmp(name, component, count) : _wcsnicmp(name, component, count);
    return order == 0 && name[count] == L'\0';
}

// The child as an element. A caller may give a plain object the element type code; it is
// never handed out as an element.
COXParserElement* AsElement(COXParserObject* child) {
    return dynamic_cast<COXParserElement*>(child);
}

// Index of the first slot of list that holds item, or -1.
template <class List, class Item>
int IndexOf(const List& list, const Item* item) {
    for (std::size_t index = 0; index < list.size(); ++index) {
        if (list[index] == item) {
            return static_cast<int>(index);
        }
    }
    return -1;
}

// Deletes the entry at index of list and closes the gap; 0 when there is no such entry.
template <class List>
int DeleteAt(List& list, int index) {
    assert(index >= 0);
    if (index < 0 || static_cast<std::size_t>(index) >= list.size()) {
        return 0;
    }
    auto* item = list[static_cast<std::size_t>(index)];
    list.erase(list.begin() + index);
    delete item;
    return 1;
}

// Runs link, which hands node to a list; when the list cannot grow, deletes node and gives
// null, as for a node that could not be allocated.
template <class Node, class Link>
Node* Adopt(Node* node, Link link) {
    try {
        link();
        return node;
    } catch (const std::bad_alloc&) {
        delete node;
        return nullptr;
    }
}

// A new attribute with name and value appended to element; null when it cannot be allocated.
template <class Value>
COXAttribute* AddNewAttribute(COXParserElement& element, const wchar_t* name, Value value) {
    COXAttribute* attribute = new (std::nothrow) COXAttribute;
    if (attribute == nullptr) {
        return nullptr;
    }
    attribute->SetName(name);
    attribute->SetValue(value);
    return Adopt(attribute, [&] { element.AddAttribute(attribute); });
}

// An element whose children are being deleted, and the index of the next child to delete.
struct OpenLevel {
    COXParserElement* element;
    std::size_t next;
};

// false when the stack cannot grow: the caller then deletes the subtree recursively.
bool PushLevel(std::vector<OpenLevel>& open, OpenLevel level) {
    try {
        open.push_back(level);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

COXParserElement::COXParserElement(COXParserElement* parent, const wchar_t* name)
    : COXParserObject(parent, OBJ_ELEMENT, name) {}

COXParserElement::~COXParserElement() {
    ClearObjects();
    ClearAttributes();
}

void COXParserElement::Clear() {
    ClearObjects();
    ClearAttributes();
}

// ---- children

COXParserObject* COXParserElement::Object(int index) const {
    assert(index >= 0 && index < NumObjects());
    if (index < 0 || index >= NumObjects()) {
        return nullptr;
    }
    return m_Objects[static_cast<std::size_t>(index)];
}

int COXParserElement::NumElement() const {
    int count = 0;
    for (const COXParserObject* child : m_Objects) {
        count += child->GetType() == OBJ_ELEMENT;
    }
    return count;
}

COXParserElement* COXParserElement::Object_Ele(int n) const {
    if (n < 0) {
        return nullptr;
    }
    for (COXParserObject* child : m_Objects) {
        if (child->GetType() == OBJ_ELEMENT && n-- == 0) {
            return AsElement(child);
        }
    }
    return nullptr;
}

COXParserObject* COXParserElement::AddObject(COXParserObject* object) {
    assert(object != nullptr);
    if (object == nullptr) {
        return nullptr;
    }
    COXNodeLists::AppendObject(*this, object);
    return object;
}

COXParserElement* COXParserElement::AddElement(const wchar_t* name) {
    return InsertElement(NumObjects(), name);
}

COXParserObject* COXParserElement::InsertObject(int index, COXParserObject* object) {
    assert(object != nullptr);
    assert(index >= 0 && index <= NumObjects());
    if (object == nullptr || index < 0 || index > NumObjects()) {
        return nullptr;
    }
    if (index == NumObjects()) {
        return AddObject(object);
    }
    const COXNodeArena::Link link(this, m_Objects.data(), object);
    COXNodeLists::ReserveFirstBlock(m_Objects);
    m_Objects.insert(m_Objects.begin() + index, object);
    object->SetParent(this);
    return object;
}

COXParserElement* COXParserElement::InsertElement(int index, const wchar_t* name) {
    assert(index >= 0 && index <= NumObjects());
    if (index < 0 || index > NumObjects()) {
        return nullptr;
    }
    COXParserElement* element = new (std::nothrow) COXParserElement(this, name);
    return element != nullptr ? Adopt(element, [&] { InsertObject(index, element); }) : nullptr;
}

COXParserObject* COXParserElement::MoveObject(int index, COXParserObject* object) {
    if (object == nullptr) {
        return nullptr;
    }
    const int current = IndexOf(m_Objects, object);
    const int countAfterRemoval = NumObjects() - (current >= 0 ? 1 : 0);
    assert(index >= 0 && index <= countAfterRemoval);
    if (index < 0 || index > countAfterRemoval) {
        return nullptr;
    }
    COXNodeArena::NoteChange(this, m_Objects.data(), nullptr, object);
    if (current >= 0) {
        m_Objects.erase(m_Objects.begin() + current);
    }
    return InsertObject(index, object);
}

int COXParserElement::DelObject(int index) {
    COXNodeArena::NoteChange(this, m_Objects.data(), nullptr, nullptr);
    return DeleteAt(m_Objects, index);
}

int COXParserElement::DelObject(COXParserObject* object) {
    if (object == nullptr) {
        return 0;
    }
    const int index = IndexOf(m_Objects, object);
    return index >= 0 ? DelObject(index) : 0;
}

void COXParserElement::ClearObjects() {
    if (m_Objects.capacity() == 0) {
        return;  // no child and no list block: nothing changes
    }
    // Child elements of the plain class are taken apart with an explicit stack, in the order
    // their own destructors would use, so that a very deep tree cannot exhaust the call stack.
    // Other objects, derived elements included, go through their own destructors; the parser's
    // own nodes are counted back to their arena in bulk (COXNodeRelease).
    COXNodeArena::NoteChange(this, m_Objects.data(), nullptr, nullptr);
    COXNodeArena::Batch batch;
    std::vector<OpenLevel> open;  // the levels above the current one
    COXParserElement* element = this;
    std::size_t next = 0;
    for (;;) {
        COXNodeList<COXParserObject>& children = element->m_Objects;
        if (next < children.size()) {
            COXParserObject* child = children[next++];
            // A plain object is told by its type information's address, without the name
            // comparison the general test may make.
            const std::type_info& type = typeid(*child);
            if (&type == &typeid(COXParserObject)) {
                COXNodeRelease::Object(child, batch);
            } else if (type != typeid(COXParserElement)) {
                delete child;
            } else if (static_cast<COXParserElement*>(child)->m_Objects.empty()) {
                COXNodeRelease::Element(static_cast<COXParserElement*>(child), batch);
            } else if (PushLevel(open, {element, next})) {
                element = static_cast<COXParserElement*>(child);
                next = 0;
            } else {
                delete child;
            }
            continue;
        }
        children.clear();
        if (element == this) {
            break;
        }
        COXParserElement* finished = element;
        element = open.back().element;
        next = open.back().next;
        open.pop_back();
        COXNodeRelease::Element(finished, batch);  // its children are gone
    }
    COXNodeList<COXParserObject>().swap(m_Objects);
}

COXParserElement* COXParserElement::FindElement(const wchar_t* path, int caseSensitive) {
    const wchar_t separator = L'\\';
    COXParserElement* current = this;
    COXParserElement* result = nullptr;
    const wchar_t* component = path != nullptr ? path : L"";
    while (*component != L'\0' && *component != separator) {
        const wchar_t* end = component;
        while (*end != L'\0' && *end != separator) {
            ++end;
        }
        const std::size_t count = static_cast<std::size_t>(end - component);
        result = nullptr;
        for (COXParserObject* child : current->m_Objects) {
            if (child->GetType() == OBJ_ELEMENT &&
                NameMatches(child->GetText(), component, count, caseSensitive) &&
                AsElement(child) != nullptr) {
                result = AsElement(child);
                current = result;
                break;
            }
        }
        component = *end == separator ? end + 1 : end;
    }
    return result;
}

const wchar_t* COXParserElement::GetElementValue() const {
    for (const COXParserObject* child : m_Objects) {
        if (child->GetType() == OBJ_TEXT) {
            return child->GetText();
        }
    }
    return nullptr;
}

// ---- attributes

COXAttribute* COXParserElement::Attribute(int index) const {
    assert(index >= 0 && index < NumAttributes());
    if (index < 0 || index >= NumAttributes()) {
        return nullptr;
    }
    return m_Attributes[static_cast<std::size_t>(index)];
}

COXAttribute* COXParserElement::AddAttribute(COXAttribute* attribute) {
    assert(attribute != nullptr);
    if (attribute == nullptr) {
        return nullptr;
    }
    COXNodeLists::AppendAttribute(*this, attribute);
    return attribute;
}

COXAttribute* COXParserElement::AddAttribute(const wchar_t* name, const wchar_t* value) {
    return AddNewAttribute(*this, name, value);
}

COXAttribute* COXParserElement::AddAttribute(const wchar_t* name, int value) {
    return AddNewAttribute(*this, name, value);
}

int COXParserElement::DelAttribute(int index) {
    COXNodeArena::NoteChange(this, nullptr, m_Attributes.data(), nullptr);
    return DeleteAt(m_Attributes, index);
}

int COXParserElement::DelAttribute(COXAttribute* attribute) {
    if (attribute == nullptr) {
        return 0;
    }
    const int index = IndexOf(m_Attributes, attribute);
    return index >= 0 ? DelAttribute(index) : 0;
}

void COXParserElement::ClearAttributes() {
    if (m_Attributes.capacity() == 0) {
        return;  // no attribute and no list block: nothing changes
    }
    COXNodeArena::NoteChange(this, nullptr, m_Attributes.data(), nullptr);
    COXNodeArena::Batch batch;
    for (COXAttribute* attribute : m_Attributes) {
        COXNodeRelease::Attribute(attribute, batch);
    }
    COXNodeList<COXAttribute>().swap(m_Attributes);
}

COXAttribute* COXParserElement::FindAttribute(const wchar_t* name, bool caseSensitive) {
    if (name == nullptr) {
        return nullptr;
    }
    for (COXAttribute* attribute : m_Attributes) {
        if (attribute->IsName(name, caseSensitive)) {
            return attribute;
        }
    }
    return nullptr;
}

const wchar_t* COXParserElement::GetAttributeValue(const wchar_t* name, bool caseSensitive) {
    COXAttribute* attribute = FindAttribute(name, caseSensitive);
    return attribute != nullptr ? attribute->GetStringValue() : nullptr;
}

COXAttribute* COXParserElement::FindAttribute(const wchar_t* name, const wchar_t* value,
                                              bool caseSensitive) {
    if (name == nullptr || value == nullptr) {
        return nullptr;
    }
    for (COXAttribute* attribute : m_Attributes) {
        if (attribute->GetAttributeType() == ATTR_STRING &&
            attribute->IsName(name, caseSensitive) && attribute->IsValue(value, caseSensitive)) {
            return attribute;
        }
    }
    return nullptr;
}

COXAttribute* COXParserElement::FindAttribute(const wchar_t* name, int value, bool caseSensitive) {
    if (name == nullptr) {
        return nullptr;
    }
    for (COXAttribute* attribute : m_Attributes) {
        if (attribute->GetAttributeType() == ATTR_INTEGER &&
            attribute->IsName(name, caseSensitive) && attribute->GetIntValue() == value) {
            return attribute;
        }
    }
    return nullptr;
}
