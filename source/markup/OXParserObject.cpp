#include "OXParserObject.h"

#include <cassert>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <limits>
#include <typeinfo>

#include "../common/UGStr.h"
#include "../platform/KxSystemInternal.h"
#include "OXBlockPoolInternal.h"
#include "OXNodeArenaInternal.h"
#include "OXParserElement.h"

namespace {

// Room for any 32-bit integer in decimal, with its sign and terminator.
constexpr unsigned int kValueBufferSize = 20;

// The text GetStringValue returns for integer and empty values: one buffer per thread, so
// threads reading attributes of different trees do not share it.
wchar_t* ValueBuffer() {
    thread_local wchar_t buffer[kValueBufferSize];
    return buffer;
}

}  // namespace

// ---- COXParserObject

COXParserObject::COXParserObject(COXParserElement* parent, int type, const wchar_t* text)
    : m_Text(text), m_Parent(parent), m_Type(type), m_Flags(0) {}

COXParserObject::COXParserObject(const COXParserObject& other)
    : m_Text(other.m_Text),
      m_Parent(other.m_Parent),
      m_Type(other.m_Type),
      m_Flags(other.m_Flags) {}

COXParserObject& COXParserObject::operator=(const COXParserObject& other) {
    m_Text = other.m_Text;
    m_Type = other.m_Type;
    m_Parent = other.m_Parent;
    m_Flags = other.m_Flags;
    return *this;
}

COXParserObject::~COXParserObject() = default;

// A node made with new, or by the parser outside a parse, ends its object with a record of its
// block's size: deleting a node passes the size of its class only, and the block may also hold
// the node's texts. The nodes of a parse's arena have no record: their blocks are known as the
// arena's by their address, and hold the object alone.
using NodeBlockSize = std::uint32_t;

namespace {

NodeBlockSize RecordOf(const void* node, std::size_t size) {
    NodeBlockSize record;
    std::memcpy(&record, static_cast<const char*>(node) + size, sizeof record);
    return record;
}

// A pool block for a node of class size size with room bytes after its record. Null when memory
// is exhausted.
void* NewNodeBlock(std::size_t size, std::size_t room) {
    constexpr std::size_t kLargest = std::numeric_limits<NodeBlockSize>::max() / 2;
    if (size > kLargest || room > kLargest - size - sizeof(NodeBlockSize)) {
        return nullptr;
    }
    const std::size_t bytes = size + sizeof(NodeBlockSize) + room;
    void* block = OXBlockPool::TryAllocate(bytes);
    if (block != nullptr) {
        const NodeBlockSize recorded = static_cast<NodeBlockSize>(bytes);
        std::memcpy(static_cast<char*>(block) + size, &recorded, sizeof recorded);
    }
    return block;
}

// The room a node of class size size leaves after its size record when allocated by new: the
// pool aligns a block to 16 when its size is a multiple of 16, as a class of such a size may need
// (the parser's own nodes, made with room for their texts, need 8 only).
std::size_t RoomForAlignment(std::size_t size) {
    return size % 16 == 0 ? 16 - sizeof(NodeBlockSize) : 0;
}

}  // namespace

void* COXParserObject::AllocateNode(std::size_t size, std::size_t room) noexcept {
    return NewNodeBlock(size, room);
}

// Nodes made with new come from the pool: the host decides how long they live.
void* COXParserObject::operator new(std::size_t size) {
    void* block = NewNodeBlock(size, RoomForAlignment(size));
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void* COXParserObject::operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return NewNodeBlock(size, RoomForAlignment(size));
}

// Deleting through the virtual destructor passes the size of the complete object, after which
// a pool block records its own size.
void COXParserObject::operator delete(void* block, std::size_t size) noexcept {
    if (block == nullptr || COXNodeArena::Release(block, size)) {
        return;
    }
    OXBlockPool::Release(block, RecordOf(block, size));
}

namespace {

// AllocateList from the pool, or from arena when it needs a new chunk.
[[gnu::noinline]] void* AllocateListElsewhere(COXNodeArena* arena, std::size_t bytes) {
    if (arena == nullptr) {
        return OXBlockPool::Allocate(bytes);
    }
    void* block = arena->AllocateList(bytes);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

}  // namespace

// The lists of a parse's elements mostly come from the rest of the arena's chunk: that path
// makes no call.
void* COXParserObject::AllocateList(std::size_t bytes) {
    COXNodeArena* arena = COXNodeArena::ListArena();
    if (arena != nullptr) {
        if (void* block = arena->TakeList(bytes)) {
            return block;
        }
    }
    return AllocateListElsewhere(arena, bytes);
}

void COXParserObject::ReleaseList(void* block, std::size_t bytes) noexcept {
    if (block != nullptr && !COXNodeArena::ReleaseList(block, bytes)) {
        OXBlockPool::Release(block, bytes);
    }
}

// ---- release in bulk

bool COXNodeRelease::HoldsNothing(const COXQuickString& text) {
    return text.m_Buffer == nullptr || (text.m_Reserved & COXQuickString::kBorrowedBlock) != 0;
}

bool COXNodeRelease::ReleaseBlock(COXParserObject* node, std::size_t size,
                                  COXNodeArena::Batch& batch) {
    return batch.ReleaseNearby(node) || batch.Release(node, size);
}

void COXNodeRelease::Object(COXParserObject* object, COXNodeArena::Batch& batch) {
    if (!HoldsNothing(object->m_Text) || !ReleaseBlock(object, sizeof(COXParserObject), batch)) {
        delete object;
    }
}

void COXNodeRelease::Attribute(COXAttribute* attribute, COXNodeArena::Batch& batch) {
    // The plain class is told by its type information's address first, as in ClearObjects.
    const std::type_info& type = typeid(*attribute);
    const bool plain = &type == &typeid(COXAttribute) || type == typeid(COXAttribute);
    if (!plain || !HoldsNothing(attribute->m_Text) || !HoldsNothing(attribute->m_Value) ||
        !ReleaseBlock(attribute, sizeof(COXAttribute), batch)) {
        delete attribute;
    }
}

template <class Entries>
void COXNodeRelease::ListBlock(Entries& list, COXNodeArena::Batch& batch) {
    void* block = list.data();
    const std::size_t bytes = list.capacity() * sizeof(*list.data());
    if (block != nullptr && !batch.ReleaseNearby(block) && !batch.Release(block, bytes)) {
        OXBlockPool::Release(block, bytes);
    }
}

bool COXNodeRelease::DropTree(COXParserElement& root, COXNodeArena& arena) {
    if (!arena.IsIntact(root.m_Objects.data(), root.m_Attributes.capacity())) {
        return false;
    }
    COXNodeList<COXParserObject>().swap(root.m_Objects);
    arena.DropIntact();
    return true;
}

void COXNodeRelease::Element(COXParserElement* element, COXNodeArena::Batch& batch) {
    assert(element->m_Objects.empty());
    if (!HoldsNothing(element->m_Text)) {
        delete element;
        return;
    }
    // The element's own destructor would only free what is released here; the attributes go
    // first, as they would there.
    for (COXAttribute* attribute : element->m_Attributes) {
        Attribute(attribute, batch);
    }
    ListBlock(element->m_Objects, batch);
    ListBlock(element->m_Attributes, batch);
    if (!ReleaseBlock(element, sizeof(COXParserElement), batch)) {
        // A node of the pool whose lists are gone: only its block is left to free.
        COXParserObject::operator delete(element, sizeof(COXParserElement));
    }
}

// Only reached when a constructor throws after a nothrow new.
void COXParserObject::operator delete(void* block, const std::nothrow_t&) noexcept {
    OXBlockPool::ReleaseUnsized(block);
}

COXParserElement* COXParserObject::GetParent() const {
    return m_Parent != nullptr && m_Parent->GetType() == OBJ_ELEMENT ? m_Parent : nullptr;
}

// ---- COXAttribute

COXAttribute::COXAttribute(const wchar_t* name, const wchar_t* value) : m_IntValue(0) {
    SetText(name);
    SetValue(value);
}

COXAttribute::COXAttribute(const wchar_t* name, int value) : m_IntValue(0) {
    m_Flags = static_cast<unsigned int>(ATTR_NONE);
    SetText(name);
    SetValue(value);
}

COXAttribute::COXAttribute(const COXAttribute& other)
    : COXParserObject(other), m_Value(other.m_Value), m_IntValue(other.m_IntValue) {}

COXAttribute::~COXAttribute() = default;

const wchar_t* COXAttribute::GetStringValue() {
    wchar_t* buffer = ValueBuffer();
    if (GetAttributeType() == ATTR_INTEGER) {
        UGStr::stprintf(buffer, kValueBufferSize, L"%d", m_IntValue);
        return buffer;
    }
    if (m_Value.IsEmpty()) {
        buffer[0] = L'\0';
        return buffer;
    }
    return m_Value.GetString();
}

int COXAttribute::GetIntValue() const {
    return GetAttributeType() == ATTR_STRING ? 0 : m_IntValue;
}

void COXAttribute::SetValue(const wchar_t* value) {
    m_Value.SetString(value);
    SetAttributeType(ATTR_STRING);
}

void COXAttribute::SetValue(int value) {
    if (GetAttributeType() == ATTR_STRING) {
        m_Value.Empty();
    }
    m_IntValue = value;
    SetAttributeType(ATTR_INTEGER);
}

int COXAttribute::IsValue(const wchar_t* value, int caseSensitive) {
    if (value == nullptr || GetAttributeType() != ATTR_STRING) {
        return 0;
    }
    const wchar_t* text = m_Value.GetString();
    return (caseSensitive ? std::wcscmp(text, value) : _wcsicmp(text, value)) == 0;
}

void COXAttribute::operator=(COXAttribute& source) {
    m_Type = source.m_Type;
    SetText(source.GetText());
    if (source.GetAttributeType() == ATTR_STRING) {
        SetValue(source.GetStringValue());
    } else {
        SetValue(source.GetIntValue());
    }
}
