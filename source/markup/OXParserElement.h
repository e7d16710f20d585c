/// \file
/// COXParserElement: an element of a markup document tree, with its children and attributes.
#pragma once

#include <cstddef>
#include <vector>

#include "../platform/KxExport.h"
#include "OXParserObject.h"

/// The storage of the element lists: blocks of the node pool, so that the short lists most
/// elements have cost no general allocation.
template <class T>
class COXNodeListAllocator {
public:
    using value_type = T;

    COXNodeListAllocator() noexcept = default;
    template <class U>
    COXNodeListAllocator(const COXNodeListAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) {
            throw std::bad_alloc();
        }
        return static_cast<T*>(COXParserObject::AllocateList(n * sizeof(T)));
    }
    void deallocate(T* block, std::size_t n) noexcept {
        COXParserObject::ReleaseList(block, n * sizeof(T));
    }

    template <class U>
    bool operator==(const COXNodeListAllocator<U>&) const noexcept {
        return true;
    }
    template <class U>
    bool operator!=(const COXNodeListAllocator<U>&) const noexcept {
        return false;
    }
};

/// An ordered list of owned nodes, addressed by index.
template <class T>
using COXNodeList = std::vector<T*, COXNodeListAllocator<T*>>;

/// An element: a name (the object's text), an ordered list of child objects and an ordered list
/// of attributes. The element owns both lists: deleting it deletes its whole subtree. Objects
/// given to it must be allocated with new and must not be in another list.
class KXBASE_API COXParserElement : public COXParserObject {
public:
    /// Empty name, no parent, no children, no attributes.
    COXParserElement() { m_Type = OBJ_ELEMENT; }
    /// Records parent without adding the element to its children; copies name.
    COXParserElement(COXParserElement* parent, const wchar_t* name);
    ~COXParserElement() override;

    COXParserElement(const COXParserElement&) = delete;
    COXParserElement& operator=(const COXParserElement&) = delete;

    const wchar_t* GetName() { return GetText(); }
    int SetName(const wchar_t* name) { return SetText(name); }
    int IsName(const wchar_t* name, int caseSensitive) { return IsText(name, caseSensitive); }

    /// Deletes every child and every attribute; name, type, parent and flags stay.
    void Clear();

    // ---- children
    int NumObjects() const { return static_cast<int>(m_Objects.size()); }
    /// The child at index (0 <= index < NumObjects()), or null out of range.
    COXParserObject* Object(int index) const;
    /// The number of child elements, and the child element of rank n among them (or null).
    int NumElement() const;
    COXParserElement* Object_Ele(int n) const;

    /// Appends object (made the element's child; its parent is set) and returns it.
    COXParserObject* AddObject(COXParserObject* object);
    /// Appends a new child element with that name; null when it cannot be allocated.
    COXParserElement* AddElement(const wchar_t* name);
    /// Inserts object before the child at index (NumObjects() appends) and returns it; null,
    /// changing nothing, for a null object or an index out of range.
    COXParserObject* InsertObject(int index, COXParserObject* object);
    /// Inserts a new child element with that name before the child at index.
    COXParserElement* InsertElement(int index, const wchar_t* name);
    /// Takes object out of the children when it is one, then inserts it at index (counted after
    /// the removal). Null, changing nothing, for a null object or an index out of range.
    COXParserObject* MoveObject(int index, COXParserObject* object);
    /// Deletes the child at index with its subtree; 0 when there is no such child.
    int DelObject(int index);
    /// Deletes object when it is a child; 0 (nothing deleted) when it is not.
    int DelObject(COXParserObject* object);
    /// Deletes every child, the first one first.
    void ClearObjects();

    /// The element at a path of child names separated by backslashes, below this element
    /// ("a\\b": child b of child a). A name that matches nothing leaves the walk where it is and
    /// the next name is looked for there; the path ends at its first empty name. Null when the
    /// path is empty or its last name matches nothing.
    COXParserElement* FindElement(const wchar_t* path, int caseSensitive);
    /// The text of the first child text object (OBJ_TEXT), or null.
    const wchar_t* GetElementValue() const;

    // ---- attributes
    int NumAttributes() const { return static_cast<int>(m_Attributes.size()); }
    /// The attribute at index (0 <= index < NumAttributes()), or null out of range.
    COXAttribute* Attribute(int index) const;
    /// Appends attribute (its parent is set) and returns it; names are not checked for
    /// duplicates.
    COXAttribute* AddAttribute(COXAttribute* attribute);
    /// Appends a new string or integer attribute; null when it cannot be allocated.
    COXAttribute* AddAttribute(const wchar_t* name, const wchar_t* value);
    COXAttribute* AddAttribute(const wchar_t* name, int value);
    int DelAttribute(int index);
    int DelAttribute(COXAttribute* attribute);
    void ClearAttributes();

    /// The first attribute with that name, or null.
    COXAttribute* FindAttribute(const wchar_t* name, bool caseSensitive);
    /// GetStringValue of the first attribute with that name, or null.
    const wchar_t* GetAttributeValue(const wchar_t* name, bool caseSensitive);
    /// The first string attribute with that name and value (both compared by caseSensitive).
    COXAttribute* FindAttribute(const wchar_t* name, const wchar_t* value, bool caseSensitive);
    /// The first integer attribute with that name and value.
    COXAttribute* FindAttribute(const wchar_t* name, int value, bool caseSensitive);

private:
    friend class COXNodeRelease;
    friend class COXNodeLists;

protected:
    COXNodeList<COXParserObject> m_Objects;  ///< owned, in document order
    COXNodeList<COXAttribute> m_Attributes;  ///< owned, in document order
};
