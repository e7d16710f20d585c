// COXNodeLists: appending a node to the end of an element's children or attributes, inline, for
// the element's own operations and for the parser, which adds every node it makes this way.
#pragma once

#include "OXNodeArenaInternal.h"
#include "OXParserElement.h"

class COXNodeLists {
public:
    // As AddObject and AddAttribute with a node that is not null: node becomes the last entry
    // and element its parent. Throws std::bad_alloc when the list cannot grow.
    [[gnu::always_inline]] static void AppendObject(COXParserElement& element,
                                                    COXParserObject* object) {
        Append(element, element.m_Objects, object);
    }
    [[gnu::always_inline]] static void AppendAttribute(COXParserElement& element,
                                                       COXAttribute* attribute) {
        Append(element, element.m_Attributes, attribute);
    }

    // As AppendAttribute, for the attributes the parser reads: the first one of an element gives
    // its list room for as many as the element read before had (NoteAttributesRead), so that
    // rows of elements alike take a list of the right size at once, without growing it.
    [[gnu::always_inline]] static void AppendParsedAttribute(COXParserElement& element,
                                                             COXAttribute* attribute) {
        COXNodeList<COXAttribute>& list = element.m_Attributes;
        const COXNodeArena::Link link(&element, list.data(), attribute);
        if (list.capacity() == 0) {
            COXNodeArena* arena = link.ListArena();
            list.reserve(arena != nullptr ? arena->AttributesExpected() : kFirstEntries);
        }
        list.push_back(attribute);
        attribute->SetParent(&element);
    }
    // The parser has read all the attributes of element.
    static void NoteAttributesRead(const COXParserElement& element) {
        if (element.m_Attributes.empty()) {
            return;  // most elements: the arena's expectation stays
        }
        if (COXNodeArena* arena = COXNodeArena::Current()) {
            arena->NoteAttributes(element.m_Attributes.size());
        }
    }

    // Gives an empty list room for kFirstEntries before its first one is added, the pool's
    // smallest block: adding the next ones then costs no regrowth (one to two entries).
    template <class List>
    static void ReserveFirstBlock(List& list) {
        if (list.capacity() == 0) {
            list.reserve(kFirstEntries);
        }
    }

private:
    static constexpr std::size_t kFirstEntries = 2;

    template <class List, class Node>
    [[gnu::always_inline]] static void Append(COXParserElement& element, List& list, Node* node) {
        const COXNodeArena::Link link(&element, list.data(), node);
        ReserveFirstBlock(list);
        list.push_back(node);
        node->SetParent(&element);
    }
};
