#include "OXParserObject.h"

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <limits>

#include "../common/UGStr.h"
#include "../platform/KxSystemInternal.h"
#include "OXBlockPoolInternal.h"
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

// Every node block ends its object with the block's size: deleting a node passes the size of
// its class only, and the block may also hold the node's texts.
using NodeBlockSize = std::uint32_t;

void* COXParserObject::AllocateNode(std::size_t size, std::size_t room) noexcept {
    constexpr std::size_t kLargest = std::numeric_limits<NodeBlockSize>::max();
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

namespace {

// The room a node of class size size leaves after its size record when allocated by new: the
// pool aligns a block to 16 when its size is a multiple of 16, as a class of such a size may need
// (the parser's own nodes, made with room for their texts, need 8 only).
std::size_t RoomForAlignment(std::size_t size) {
    return size % 16 == 0 ? 16 - sizeof(NodeBlockSize) : 0;
}

}  // namespace

void* COXParserObject::operator new(std::size_t size) {
    void* block = AllocateNode(size, RoomForAlignment(size));
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void* COXParserObject::operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return AllocateNode(size, RoomForAlignment(size));
}

// Deleting through the virtual destructor passes the size of the complete object, after which
// the block records its own size.
void COXParserObject::operator delete(void* block, std::size_t size) noexcept {
    if (block == nullptr) {
        return;
    }
    NodeBlockSize bytes;
    std::memcpy(&bytes, static_cast<const char*>(block) + size, sizeof bytes);
    OXBlockPool::Release(block, bytes);
}

void* COXParserObject::AllocateList(std::size_t bytes) {
    return OXBlockPool::Allocate(bytes);
}

void COXParserObject::ReleaseList(void* block, std::size_t bytes) noexcept {
    OXBlockPool::Release(block, bytes);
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
