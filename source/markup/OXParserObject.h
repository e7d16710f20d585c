/// \file
/// COXParserObject, a node of a markup document tree, and COXAttribute, a named string or
/// integer value of an element.
#pragma once

#include <cstddef>
#include <new>

#include "../platform/KxExport.h"
#include "OXMarkupTypes.h"
#include "OXQuickString.h"

class COXParserElement;

/// A node with a text, a type code (OBJ_...), a parent element and a flag word for the
/// caller's use. Comments, texts, CDATA sections, markup declarations and processing
/// instructions are plain objects; elements and attributes derive from it.
class KXBASE_API COXParserObject {
public:
    /// Empty text, type -1, no parent, flags 0.
    COXParserObject() : m_Parent(nullptr), m_Type(-1), m_Flags(0) {}
    /// Records parent without adding the object to its children; copies text (null: empty).
    COXParserObject(COXParserElement* parent, int type, const wchar_t* text);
    /// Copies text, type, parent and flags; the copy is in no element's list.
    COXParserObject(const COXParserObject& other);
    COXParserObject& operator=(const COXParserObject& other);
    virtual ~COXParserObject();

    /// Nodes, and objects of classes derived from them, come from the library's small-block
    /// pool: allocate them with new (plain or nothrow) and free them with delete or through the
    /// element that owns them. The nodes a parse makes come from its parser's arena instead and
    /// are freed the same ways; each stays valid until it is deleted, also when taken out of
    /// the tree and kept past the parser's next parse or its destruction.
    static void* operator new(std::size_t size);
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* block, std::size_t size) noexcept;
    static void operator delete(void* block, const std::nothrow_t&) noexcept;

    int GetType() const { return m_Type; }
    void SetType(int type) { m_Type = type; }
    unsigned int GetFlags() const { return m_Flags; }
    void SetFlags(unsigned int flags) { m_Flags = flags; }

    /// The text; an empty string, never null, when there is none.
    const wchar_t* GetText() const { return m_Text.GetString(); }
    /// Replaces the text by a copy (null empties it); 0 when the copy cannot be allocated.
    int SetText(const wchar_t* text) { return m_Text.SetString(text); }
    /// 1 when the text equals text (exactly, or ignoring case when caseSensitive is 0). An empty
    /// text matches nothing.
    int IsText(const wchar_t* text, int caseSensitive) {
        return m_Text.IsEqual(text, caseSensitive);
    }

    /// The parent when it is an element (type OBJ_ELEMENT), otherwise null.
    COXParserElement* GetParent() const;
    /// Sets the parent pointer only; no element's list changes.
    void SetParent(COXParserElement* parent) { m_Parent = parent; }

private:
    /// The parser fills node texts from ranges of its input whose length it already knows.
    friend class COXNodeTexts;
    friend class COXNodeRelease;
    template <class T>
    friend class COXNodeListAllocator;

    /// A node's block: the object, a 4-byte record of the block's size, then room bytes for
    /// texts the node holds (the parser puts a new node's texts there). Null when memory is
    /// exhausted.
    static void* AllocateNode(std::size_t size, std::size_t room) noexcept;
    /// Blocks of the element lists, without a size record.
    static void* AllocateList(std::size_t bytes);
    static void ReleaseList(void* block, std::size_t bytes) noexcept;

protected:
    /// Ordered so that the two integers share one 8-byte slot: no padding inside the node.
    COXQuickString m_Text;
    COXParserElement* m_Parent;  ///< not owned
    int m_Type;
    unsigned int m_Flags;
};

/// A named value of an element: a string (ATTR_STRING) or an integer (ATTR_INTEGER). The name
/// is the object's text; the attribute type is kept in the flag word.
class KXBASE_API COXAttribute : public COXParserObject {
public:
    /// Empty name, attribute type ATTR_NONE, integer 0, empty string.
    COXAttribute() : m_IntValue(0) {
        m_Type = 0;
        m_Flags = static_cast<unsigned int>(ATTR_NONE);
    }
    /// A string attribute: a copy of name and of value (null gives the empty string).
    COXAttribute(const wchar_t* name, const wchar_t* value);
    /// An integer attribute.
    COXAttribute(const wchar_t* name, int value);
    COXAttribute(const COXAttribute& other);
    ~COXAttribute() override;

    const wchar_t* GetName() const { return GetText(); }
    int SetName(const wchar_t* name) { return SetText(name); }
    int IsName(const wchar_t* name, int caseSensitive) { return IsText(name, caseSensitive); }

    /// ATTR_NONE, ATTR_STRING or ATTR_INTEGER. SetAttributeType converts no value.
    int GetAttributeType() const { return static_cast<int>(m_Flags); }
    void SetAttributeType(int type) { m_Flags = static_cast<unsigned int>(type); }

    /// The value as text: an integer formatted in decimal, or the string. An integer or an empty
    /// string comes back in a buffer of the calling thread, valid until its next call.
    const wchar_t* GetStringValue();
    /// The integer value; 0 for a string attribute.
    int GetIntValue() const;
    /// Makes a string attribute with a copy of value (null gives the empty string); the stored
    /// integer is kept.
    void SetValue(const wchar_t* value);
    /// Makes an integer attribute; a string value is freed.
    void SetValue(int value);
    /// 1 for a string attribute whose value equals value (exactly, or ignoring case when
    /// caseSensitive is 0); an empty value equals the empty text. 0 for a null value.
    int IsValue(const wchar_t* value, int caseSensitive);

    /// Copies the name and the type code, then the value: a string source gives a string, any
    /// other source an integer attribute. The parent is not copied.
    void operator=(COXAttribute& source);

private:
    friend class COXNodeTexts;
    friend class COXNodeRelease;

protected:
    COXQuickString m_Value;
    int m_IntValue;
};
