/*
 * Implements a reference-counted, copy-on-write wide string and an array of such strings. A string
 * object holds just a pointer to its text; the header with owner count, length and capacity lies
 * directly before that text, and BlockOf steps back to it. Copies share a block, and code that
 * edits in place first obtains a sole-owner block through MakePrivate or an IsPrivate test, then
 * records the result with SetLength, which also writes the terminating zero. Where a new block
 * replaces the old one, the old is released last, because arguments may point into it. The array
 * keeps its entries in a std::vector and relies on the cheap sharing of copies.
 */
#include "KxString.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cwchar>
#include <new>

#include "KxSystemInternal.h"

namespace {

// The header of a string's storage; the text (capacity + 1 characters) follows it directly.
struct Block {
    // Atomic because strings in different threads may share one block; length and capacity are
    // plain since they change only while the block has a single owner.
    std::atomic<int> refs;  // owners of the block; < 0 marks the static empty block
    int length;
    // Characters that fit without the terminating zero, for which Allocate adds one more place.
    int capacity;

    // Valid only because the header size is a multiple of wchar_t's alignment, as asserted below.
    wchar_t* Text() noexcept { return reinterpret_cast<wchar_t*>(this + 1); }
};
static_assert(sizeof(Block) % alignof(wchar_t) == 0, "text must follow the header unpadded");

// The block every empty string shares. It is constant-initialised, so strings built by static
// constructors of other libraries, before any dynamic initialisation of ours, can use it.
struct EmptyBlock {
    Block header;
    wchar_t text[1];
};
// The count of -1 makes AddRef skip the block and IsPrivate report false, so a write to an empty
// string goes to a fresh block and this shared one stays unchanged.
EmptyBlock g_empty = {{{-1}, 0, 0}, {0}};
static_assert(offsetof(EmptyBlock, text) == sizeof(Block), "empty text must follow its header");

// Largest length whose block size still fits the allocator's size type comfortably.
constexpr int kMaxLength = INT_MAX / static_cast<int>(sizeof(wchar_t)) - 64;
// In characters, terminator included: a result of up to 511 characters is formatted in one pass.
constexpr int kLocalFormatSize = 512;

wchar_t* EmptyText() noexcept {
    return g_empty.text;
}

// The pointer must be the start of a block's text. A pointer into the middle, or to text from
// elsewhere, would make unrelated bytes pass for a header.
Block* BlockOf(const wchar_t* text) noexcept {
    return reinterpret_cast<Block*>(reinterpret_cast<char*>(const_cast<wchar_t*>(text)) -
                                    sizeof(Block));
}

// Returns a block with one owner, length 0 and a terminator at the start; the rest of the text is
// uninitialised. The caller fills it and sets the length. A negative or too large capacity ends in
// std::bad_alloc before any size is computed.
Block* Allocate(int capacity) {
    if (capacity < 0 || capacity > kMaxLength) {
        throw std::bad_alloc();
    }
    void* memory =
        ::operator new(sizeof(Block) + (static_cast<size_t>(capacity) + 1) * sizeof(wchar_t));
    Block* block = new (memory) Block{{1}, 0, capacity};
    block->Text()[0] = 0;
    return block;
}

// Relaxed order is enough: the caller already holds an owner of the block, so it cannot vanish
// meanwhile, and taking a further share publishes no data.
void AddRef(Block* block) noexcept {
    if (block->refs.load(std::memory_order_relaxed) >= 0) {
        block->refs.fetch_add(1, std::memory_order_relaxed);
    }
}

void Release(Block* block) noexcept {
    // The static empty block is told by its address, which also shows the optimiser that the
    // block deleted below is never that one.
    if (block == &g_empty.header) {
        return;
    }
    // The release half makes this owner's accesses complete before the count drops; the acquire
    // half lets the last owner see them before it frees the block.
    if (block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        block->~Block();
        ::operator delete(block);
    }
}

// The acquire load pairs with the decrement in Release: whoever reads 1 here also sees that former
// owners are done with the text, so writing in place cannot disturb them.
bool IsPrivate(const Block* block) noexcept {
    return block->refs.load(std::memory_order_acquire) == 1;
}

// Both lengths must be non-negative and a at most kMaxLength. The test subtracts rather than adds,
// so it cannot overflow int.
int SumLength(int a, int b) {
    if (b > kMaxLength - a) {
        throw std::bad_alloc();
    }
    return a + b;
}

// Room for a string that grows to need: geometric, so repeated appends stay linear.
int GrownCapacity(int current, int need) {
    // Half as much again, capped at kMaxLength: capacity 10 with need 11 gives 15, while capacity
    // 10 with need 40 gives 40. The comparison is arranged so that the sum is formed only when it
    // fits.
    int grown = current <= kMaxLength - current / 2 ? current + current / 2 : kMaxLength;
    return std::max(need, grown);
}

// Null counts as empty text. Longer text is cut to kMaxLength so that the result fits an int.
int TextLength(const wchar_t* text) noexcept {
    if (text == nullptr) {
        return 0;
    }
    size_t length = wcslen(text);
    return length > static_cast<size_t>(kMaxLength) ? kMaxLength : static_cast<int>(length);
}

// The zero test is needed because wcschr also finds the terminator of set, which would make a zero
// character a member of every set. A null set has no members.
bool InSet(const wchar_t* set, wchar_t ch) noexcept {
    return set != nullptr && ch != 0 && wcschr(set, ch) != nullptr;
}

// Length of the leading run of text whose characters are (or are not) in set.
int SpanLength(const wchar_t* text, int length, const wchar_t* set, bool inSet) noexcept {
    int index = 0;
    while (index < length && InSet(set, text[index]) == inSet) {
        ++index;
    }
    return index;
}

// Index of sub (subLength > 0) in text at or after start, or -1.
int Search(const wchar_t* text, int length, int start, const wchar_t* sub, int subLength) noexcept {
    const wchar_t* end = text + length;
    const wchar_t* at = text + start;
    while (end - at >= subLength) {
        // Only places where the whole of sub still fits are scanned: with 5 characters left and
        // subLength 2 that is 5 - 1 = 4 places. This also keeps the wmemcmp below within the text.
        at = wmemchr(at, sub[0], static_cast<size_t>(end - at - (subLength - 1)));
        if (at == nullptr) {
            return -1;
        }
        if (wmemcmp(at + 1, sub + 1, static_cast<size_t>(subLength) - 1) == 0) {
            return static_cast<int>(at - text);
        }
        ++at;
    }
    return -1;
}

// How many times sub (subLength > 0) occurs in text without overlapping.
int CountMatches(const wchar_t* text, int length, const wchar_t* sub, int subLength) noexcept {
    int count = 0;
    // Each search resumes behind the previous match, so "aa" is counted twice in "aaaa", not three
    // times. Replace walks the matches in the same way and depends on this count for its block
    // size.
    for (int at = Search(text, length, 0, sub, subLength); at >= 0;
         at = Search(text, length, at + subLength, sub, subLength)) {
        ++count;
    }
    return count;
}

int Clamp(int value, int low, int high) noexcept {
    return std::min(std::max(value, low), high);
}

}  // namespace

// An address constant: set before any constructor of any library runs.
wchar_t* const CString::s_pchEmpty = g_empty.text;

// ---- lifetime

CString::CString(const CString& other) noexcept : m_pchData(other.m_pchData) {
    AddRef(BlockOf(m_pchData));
}

// Takes over the share without touching the count; the source becomes a valid empty string.
CString::CString(CString&& other) noexcept : m_pchData(other.m_pchData) {
    other.m_pchData = EmptyText();
}

CString::CString(const wchar_t* text) : m_pchData(EmptyText()) {
    Assign(text, TextLength(text));
}

// Unlike SetString, this does not look for a terminator: the caller guarantees length readable
// characters, which may include zeros. Mid uses it for pieces that end inside a larger text.
CString::CString(const wchar_t* text, int length) : m_pchData(EmptyText()) {
    if (text != nullptr && length > 0) {
        Assign(text, length);
    }
}

CString::CString(wchar_t ch, int repeat) : m_pchData(EmptyText()) {
    if (repeat > 0) {
        MakePrivate(repeat);
        wmemset(m_pchData, ch, static_cast<size_t>(repeat));
        SetLength(repeat);
    }
}

void CString::ReleaseData() noexcept {
    Release(BlockOf(m_pchData));
}

CString& CString::operator=(const CString& other) noexcept {
    // Equal pointers mean both already share one block, which covers self-assignment and two empty
    // strings as well; the count is then right as it is.
    if (m_pchData != other.m_pchData) {
        AddRef(BlockOf(other.m_pchData));
        Release(BlockOf(m_pchData));
        m_pchData = other.m_pchData;
    }
    return *this;
}

CString& CString::operator=(CString&& other) noexcept {
    // The objects are compared, not their blocks: two strings sharing one block must still give up
    // one share, and the source must still end up empty.
    if (this != &other) {
        Release(BlockOf(m_pchData));
        m_pchData = other.m_pchData;
        other.m_pchData = EmptyText();
    }
    return *this;
}

CString& CString::operator=(const wchar_t* text) {
    Assign(text, TextLength(text));
    return *this;
}

CString& CString::operator=(wchar_t ch) {
    Assign(&ch, 1);
    return *this;
}

// A negative length takes the whole text; a larger one is cut at the terminator, so text must be
// zero-terminated even when length is given.
void CString::SetString(const wchar_t* text, int length) {
    int available = TextLength(text);
    Assign(text, length < 0 ? available : std::min(length, available));
}

// ---- storage

// Gives this string a block of its own with room for minCapacity characters, keeping the text.
void CString::MakePrivate(int minCapacity) {
    Block* block = BlockOf(m_pchData);
    // The static empty block is never private, so even a request for 0 characters on an empty
    // string yields a real, writable block.
    if (IsPrivate(block) && block->capacity >= minCapacity) {
        return;
    }
    Block* fresh = Allocate(std::max(minCapacity, block->length));
    // One character more than the length, so the terminator comes along.
    wmemcpy(fresh->Text(), m_pchData, static_cast<size_t>(block->length) + 1);
    fresh->length = block->length;
    Release(block);
    m_pchData = fresh->Text();
}

// The block must be private and length within its capacity: the zero written here would otherwise
// land in another string's text or past the block.
void CString::SetLength(int length) noexcept {
    BlockOf(m_pchData)->length = length;
    m_pchData[length] = 0;
}

// Replaces the text with length characters of text, which may lie inside this string.
void CString::Assign(const wchar_t* text, int length) {
    Block* block = BlockOf(m_pchData);
    if (IsPrivate(block) && block->capacity >= length) {
        if (length > 0) {
            // Moves rather than copies because the ranges may overlap: TrimLeft passes a later
            // part of this very text. With length 0 the call is skipped, so text may then be null.
            wmemmove(m_pchData, text, static_cast<size_t>(length));
        }
        SetLength(length);
        return;
    }
    // A shared block is simply given up here instead of allocating one that would hold only a
    // terminator.
    if (length == 0) {
        Empty();
        return;
    }
    // Exactly length characters, with no reserve; growth in steps is left to Append and Insert.
    Block* fresh = Allocate(length);
    wmemcpy(fresh->Text(), text, static_cast<size_t>(length));
    fresh->length = length;
    fresh->Text()[length] = 0;
    Release(block);
    m_pchData = fresh->Text();
}

int CString::GetLength() const noexcept {
    return BlockOf(m_pchData)->length;
}

void CString::Empty() {
    Release(BlockOf(m_pchData));
    m_pchData = EmptyText();
}

// The caller may write up to the capacity and then calls ReleaseBuffer, since the stored length
// does not follow such writes. The pointer goes stale once an operation replaces the block.
wchar_t* CString::GetBuffer(int minLength) {
    MakePrivate(std::max(minLength, 0));
    return m_pchData;
}

void CString::ReleaseBuffer(int newLength) {
    Block* block = BlockOf(m_pchData);
    if (!IsPrivate(block)) {
        // No GetBuffer came first: the text cannot have grown.
        int length = newLength < 0 ? block->length : std::min(newLength, block->length);
        Assign(m_pchData, length);
        return;
    }
    // A negative length means: measure up to the first zero. The scan stops at the capacity, so a
    // buffer filled without a terminator gives a length equal to the capacity, and SetLength still
    // has room for the zero.
    int length = newLength < 0 ? static_cast<int>(wcsnlen(m_pchData, block->capacity))
                               : std::min(newLength, block->capacity);
    SetLength(length);
}

// The length is set at once, so no ReleaseBuffer is needed, but characters beyond the old text are
// uninitialised until the caller fills them.
wchar_t* CString::GetBufferSetLength(int length) {
    length = std::max(length, 0);
    MakePrivate(length);
    SetLength(length);
    return m_pchData;
}

void CString::Preallocate(int length) {
    MakePrivate(std::max(length, 0));
}

int CString::GetAllocLength() const noexcept {
    return BlockOf(m_pchData)->capacity;
}

void CString::FreeExtra() {
    Block* block = BlockOf(m_pchData);
    // A shared block is left alone: an exact copy for this string would add memory while the other
    // owners keep the large block.
    if (IsPrivate(block) && block->capacity > block->length) {
        CString exact(m_pchData, block->length);
        *this = std::move(exact);
    }
}

// ---- characters and appending

wchar_t CString::GetAt(int index) const noexcept {
    return index >= 0 && index < GetLength() ? m_pchData[index] : 0;
}

void CString::SetAt(int index, wchar_t ch) {
    if (index >= 0 && index < GetLength()) {
        // Asks for no extra room; the call serves to detach from other owners before the write.
        MakePrivate(0);
        m_pchData[index] = ch;
    }
}

void CString::Append(const wchar_t* text, int length) {
    if (text == nullptr || length <= 0) {
        return;
    }
    Block* block = BlockOf(m_pchData);
    int oldLength = block->length;
    // Checked before anything changes, so a string that would become too long throws and keeps its
    // text.
    int need = SumLength(oldLength, length);
    if (IsPrivate(block) && block->capacity >= need) {
        // The stored length is updated only afterwards, and text that lies inside this string is
        // still intact at its old place.
        wmemmove(m_pchData + oldLength, text, static_cast<size_t>(length));
    } else {
        // Copy into the new block before the old one goes: text may lie inside it.
        Block* fresh = Allocate(GrownCapacity(block->capacity, need));
        wmemcpy(fresh->Text(), m_pchData, static_cast<size_t>(oldLength));
        wmemcpy(fresh->Text() + oldLength, text, static_cast<size_t>(length));
        Release(block);
        m_pchData = fresh->Text();
    }
    SetLength(need);
}

CString& CString::operator+=(const CString& text) {
    // An empty string shares the other's block rather than copying it. This also lets go of any
    // room it had preallocated.
    if (IsEmpty()) {
        *this = text;
    } else {
        Append(text.m_pchData, text.GetLength());
    }
    return *this;
}

CString& CString::operator+=(const wchar_t* text) {
    Append(text, TextLength(text));
    return *this;
}

CString& CString::operator+=(wchar_t ch) {
    Append(&ch, 1);
    return *this;
}

namespace {

CString Concat(const wchar_t* left, int leftLength, const wchar_t* right, int rightLength) {
    CString result;
    // One allocation of the full size, so both appends below write in place: 3 and 4 characters
    // get a block for 7.
    result.Preallocate(SumLength(leftLength, rightLength));
    result.Append(left, leftLength);
    result.Append(right, rightLength);
    return result;
}

}  // namespace

CString operator+(const CString& left, const CString& right) {
    // With one side empty the other is returned as a further share of its block, without copying
    // text.
    if (left.IsEmpty()) {
        return right;
    }
    if (right.IsEmpty()) {
        return left;
    }
    return Concat(left, left.GetLength(), right, right.GetLength());
}

CString operator+(const CString& left, const wchar_t* right) {
    return Concat(left, left.GetLength(), right, TextLength(right));
}

CString operator+(const wchar_t* left, const CString& right) {
    return Concat(left, TextLength(left), right, right.GetLength());
}

CString operator+(const CString& left, wchar_t right) {
    return Concat(left, left.GetLength(), &right, 1);
}

CString operator+(wchar_t left, const CString& right) {
    return Concat(&left, 1, right, right.GetLength());
}

// ---- formatting

void CString::FormatInto(bool append, const wchar_t* format, va_list args) {
    wchar_t local[kLocalFormatSize];
    va_list firstPass;
    // Formatting consumes a va_list, and a long result needs a second pass, so each pass works on
    // a copy and args stays unread.
    va_copy(firstPass, args);
    int length = KxFormatWide(local, kLocalFormatSize, format, firstPass);
    va_end(firstPass);
    // On failure Format leaves an empty string, while AppendFormat leaves the text as it was.
    if (length < 0) {
        if (!append) {
            Empty();
        }
        return;
    }
    // Strictly less, as the terminator needs a place: 511 characters fit, 512 take the second
    // pass. Formatting into the local buffer also means that arguments pointing into this string
    // are read before it changes.
    if (length < kLocalFormatSize) {
        if (append) {
            Append(local, length);
        } else {
            Assign(local, length);
        }
        return;
    }
    // Too long for the local buffer: format again straight into a new block. The arguments
    // may point into this string, so the old block stays alive until the end.
    int keep = append ? GetLength() : 0;
    Block* fresh = Allocate(SumLength(keep, length));
    wmemcpy(fresh->Text(), m_pchData, static_cast<size_t>(keep));
    va_list secondPass;
    va_copy(secondPass, args);
    KxFormatWide(fresh->Text() + keep, static_cast<size_t>(length) + 1, format, secondPass);
    va_end(secondPass);
    Release(BlockOf(m_pchData));
    m_pchData = fresh->Text();
    SetLength(keep + length);
}

void CString::Format(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    FormatInto(false, format, args);
    va_end(args);
}

void CString::FormatV(const wchar_t* format, va_list args) {
    FormatInto(false, format, args);
}

void CString::AppendFormat(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    FormatInto(true, format, args);
    va_end(args);
}

void CString::AppendFormatV(const wchar_t* format, va_list args) {
    FormatInto(true, format, args);
}

// ---- searching and substrings

int CString::Find(const wchar_t* sub, int start) const noexcept {
    int length = GetLength();
    start = std::max(start, 0);
    if (sub == nullptr || start > length) {
        return -1;
    }
    int subLength = TextLength(sub);
    // Empty or null-free zero-length text is found at once where the search starts, which may be
    // the very end of the string.
    if (subLength == 0) {
        return start;
    }
    return Search(m_pchData, length, start, sub, subLength);
}

int CString::Find(wchar_t ch, int start) const noexcept {
    int length = GetLength();
    start = std::max(start, 0);
    if (start >= length) {
        return -1;
    }
    // The search runs by length, so it passes over zeros within the text and does not report the
    // terminator.
    const wchar_t* at = wmemchr(m_pchData + start, ch, static_cast<size_t>(length - start));
    return at == nullptr ? -1 : static_cast<int>(at - m_pchData);
}

int CString::ReverseFind(wchar_t ch) const noexcept {
    for (int index = GetLength() - 1; index >= 0; --index) {
        if (m_pchData[index] == ch) {
            return index;
        }
    }
    return -1;
}

int CString::FindOneOf(const wchar_t* charSet) const noexcept {
    int length = GetLength();
    // The run of characters not in the set ends at the first member. A null set has none, so the
    // run covers the whole text and the result is -1.
    int index = SpanLength(m_pchData, length, charSet, false);
    return index < length ? index : -1;
}

CString CString::Mid(int start) const {
    return Mid(start, INT_MAX);
}

CString CString::Mid(int start, int count) const {
    int length = GetLength();
    // Start is limited first, because the room left for count depends on it: Mid(2, INT_MAX) of
    // "hello" gets count 3 and returns "llo".
    start = Clamp(start, 0, length);
    count = Clamp(count, 0, length - start);
    // The whole text is asked for, so the block is shared instead of copied.
    if (start == 0 && count == length) {
        return *this;
    }
    return CString(m_pchData + start, count);
}

CString CString::Left(int count) const {
    return Mid(0, count);
}

CString CString::Right(int count) const {
    int length = GetLength();
    // Limited before the subtraction below: Right(5) of "abc" becomes Mid(0, 3), and a negative
    // count gives an empty string.
    count = Clamp(count, 0, length);
    return Mid(length - count, count);
}

CString CString::SpanIncluding(const wchar_t* charSet) const {
    return Left(SpanLength(m_pchData, GetLength(), charSet, true));
}

CString CString::SpanExcluding(const wchar_t* charSet) const {
    return Left(SpanLength(m_pchData, GetLength(), charSet, false));
}

// start is the position to go on from and becomes -1 when no token is left; callers loop until
// then. For "a,,b" with ",", the calls from 0 return "a" with start 2, then "b" with start 5, then
// an empty string with start -1. Runs of separators are skipped, so no empty token comes out in
// between.
CString CString::Tokenize(const wchar_t* tokens, int& start) const {
    int length = GetLength();
    if (start < 0 || start >= length) {
        start = -1;
        return CString();
    }
    int first = start + SpanLength(m_pchData + start, length - start, tokens, true);
    if (first >= length) {
        start = -1;
        return CString();
    }
    int end = first + SpanLength(m_pchData + first, length - first, tokens, false);
    // Steps over the separator that ended the token. After a token at the very end this is length
    // + 1, which the range test of the next call turns into -1.
    start = end + 1;
    return Mid(first, end - first);
}

// ---- trimming and case

namespace {

int LeadingSpace(const wchar_t* text, int length) noexcept {
    int index = 0;
    while (index < length && KxIsSpace(text[index])) {
        ++index;
    }
    return index;
}

int TrailingSpaceStart(const wchar_t* text, int length) noexcept {
    while (length > 0 && KxIsSpace(text[length - 1])) {
        --length;
    }
    return length;
}

int TrailingSetStart(const wchar_t* text, int length, const wchar_t* set) noexcept {
    while (length > 0 && InSet(set, text[length - 1])) {
        --length;
    }
    return length;
}

}  // namespace

CString& CString::TrimLeft() {
    int skip = LeadingSpace(m_pchData, GetLength());
    if (skip > 0) {
        // Source and target lie in the same block here; Assign handles the overlap, or copies
        // first when the block is shared.
        Assign(m_pchData + skip, GetLength() - skip);
    }
    return *this;
}

CString& CString::TrimLeft(const wchar_t* chars) {
    int skip = SpanLength(m_pchData, GetLength(), chars, true);
    if (skip > 0) {
        Assign(m_pchData + skip, GetLength() - skip);
    }
    return *this;
}

CString& CString::TrimLeft(wchar_t ch) {
    // A zero character makes this an empty set, so nothing is trimmed.
    const wchar_t set[2] = {ch, 0};
    return TrimLeft(set);
}

CString& CString::TrimRight() {
    int keep = TrailingSpaceStart(m_pchData, GetLength());
    if (keep < GetLength()) {
        Assign(m_pchData, keep);
    }
    return *this;
}

CString& CString::TrimRight(const wchar_t* chars) {
    int keep = TrailingSetStart(m_pchData, GetLength(), chars);
    if (keep < GetLength()) {
        Assign(m_pchData, keep);
    }
    return *this;
}

CString& CString::TrimRight(wchar_t ch) {
    const wchar_t set[2] = {ch, 0};
    return TrimRight(set);
}

CString& CString::Trim() {
    // The right end goes first, which leaves TrimLeft fewer characters to move.
    return TrimRight().TrimLeft();
}

CString& CString::Trim(const wchar_t* chars) {
    return TrimRight(chars).TrimLeft(chars);
}

CString& CString::Trim(wchar_t ch) {
    return TrimRight(ch).TrimLeft(ch);
}

namespace {

// Maps every character of text through convert, copying the string only when one changes.
template <class Convert>
void MapCharacters(CString& text, Convert convert) {
    int length = text.GetLength();
    const wchar_t* read = text.GetString();
    int first = 0;
    // Looks for the first character that would change while the text is only read, so a string
    // already in the wanted case keeps sharing its block.
    while (first < length && convert(read[first]) == read[first]) {
        ++first;
    }
    if (first == length) {
        return;
    }
    // May replace the block, after which read no longer belongs to this string; the loop therefore
    // reads through write. Characters before first need no conversion.
    wchar_t* write = text.GetBuffer(length);
    for (int index = first; index < length; ++index) {
        write[index] = convert(write[index]);
    }
    // The explicit length keeps text behind an embedded zero, which a measured length would cut
    // off.
    text.ReleaseBuffer(length);
}

}  // namespace

CString& CString::MakeUpper() {
    MapCharacters(*this, KxToUpper);
    return *this;
}

CString& CString::MakeLower() {
    MapCharacters(*this, KxToLower);
    return *this;
}

CString& CString::MakeReverse() {
    int length = GetLength();
    if (length > 1) {
        // The reversal happens in place, so other owners of the block must be left behind first.
        MakePrivate(0);
        std::reverse(m_pchData, m_pchData + length);
    }
    return *this;
}

// ---- editing

int CString::Replace(const wchar_t* oldText, const wchar_t* newText) {
    int oldLength = TextLength(oldText);
    if (oldLength == 0) {
        return 0;
    }
    int length = GetLength();
    int count = CountMatches(m_pchData, length, oldText, oldLength);
    if (count == 0) {
        return 0;
    }
    int newLength = TextLength(newText);
    // Computed in long long, since count times the difference can exceed int. Replacing "." by
    // "::" in "a.b.c" gives 5 + 2 * (2 - 1) = 7. A null newText has length 0 and deletes the
    // matches.
    long long resultLength =
        length + static_cast<long long>(count) * (static_cast<long long>(newLength) - oldLength);
    if (resultLength > kMaxLength) {
        throw std::bad_alloc();
    }
    // Built in a new block: oldText and newText may lie inside this string.
    Block* fresh = Allocate(static_cast<int>(resultLength));
    wchar_t* write = fresh->Text();
    int from = 0;
    // Copies the gap before each match and then the new text; from marks the end of the last
    // match. Since the old block is searched, inserted text is not matched again, so replacing "a"
    // by "aa" ends.
    for (int at = Search(m_pchData, length, 0, oldText, oldLength); at >= 0;
         at = Search(m_pchData, length, at + oldLength, oldText, oldLength)) {
        write = std::copy(m_pchData + from, m_pchData + at, write);
        write = std::copy(newText, newText + newLength, write);
        from = at + oldLength;
    }
    std::copy(m_pchData + from, m_pchData + length, write);
    Release(BlockOf(m_pchData));
    m_pchData = fresh->Text();
    SetLength(static_cast<int>(resultLength));
    return count;
}

int CString::Replace(wchar_t oldChar, wchar_t newChar) {
    int length = GetLength();
    int count = static_cast<int>(std::count(m_pchData, m_pchData + length, oldChar));
    // Equal characters still report their count, but no block is copied for a change that alters
    // nothing.
    if (count > 0 && oldChar != newChar) {
        MakePrivate(0);
        std::replace(m_pchData, m_pchData + length, oldChar, newChar);
    }
    return count;
}

int CString::Remove(wchar_t ch) {
    int length = GetLength();
    int count = static_cast<int>(std::count(m_pchData, m_pchData + length, ch));
    if (count > 0) {
        MakePrivate(0);
        // Closes the gaps by moving the kept characters forward; the text is only shortened by
        // SetLength below.
        std::remove(m_pchData, m_pchData + length, ch);
        SetLength(length - count);
    }
    return count;
}

int CString::Insert(int index, const wchar_t* text) {
    int length = GetLength();
    int insertLength = TextLength(text);
    if (insertLength == 0) {
        return length;
    }
    // A position before the start or past the end is moved to the nearest end rather than refused.
    // The result is the new length.
    index = Clamp(index, 0, length);
    int need = SumLength(length, insertLength);
    // Built in a new block: text may lie inside this string.
    Block* fresh = Allocate(GrownCapacity(BlockOf(m_pchData)->capacity, need));
    wchar_t* write = std::copy(m_pchData, m_pchData + index, fresh->Text());
    write = std::copy(text, text + insertLength, write);
    std::copy(m_pchData + index, m_pchData + length, write);
    Release(BlockOf(m_pchData));
    m_pchData = fresh->Text();
    SetLength(need);
    return need;
}

int CString::Insert(int index, wchar_t ch) {
    const wchar_t text[2] = {ch, 0};
    // A zero character would read as empty text in the other overload; it inserts nothing and the
    // length is returned unchanged.
    return ch == 0 ? GetLength() : Insert(index, text);
}

int CString::Delete(int index, int count) {
    int length = GetLength();
    index = Clamp(index, 0, length);
    count = Clamp(count, 0, length - index);
    if (count > 0) {
        MakePrivate(0);
        // Moves the tail down over the gap: Delete(1, 2) on "abcdef" moves 6 - 1 - 2 = 3
        // characters to index 1, giving "adef" and a length of 4.
        wmemmove(m_pchData + index, m_pchData + index + count,
                 static_cast<size_t>(length - index - count));
        SetLength(length - count);
    }
    return length - count;
}

// ---- comparison

int CString::Compare(const wchar_t* text) const noexcept {
    // Null compares as empty text.
    const wchar_t* other = text != nullptr ? text : EmptyText();
    for (const wchar_t* mine = m_pchData;; ++mine, ++other) {
        if (*mine != *other) {
            // Compared as unsigned, because wchar_t may be signed and large values would then sort
            // before small ones. Comparison ends at the first zero in either text, whatever length
            // is stored.
            return static_cast<unsigned int>(*mine) < static_cast<unsigned int>(*other) ? -1 : 1;
        }
        if (*mine == 0) {
            return 0;
        }
    }
}

int CString::CompareNoCase(const wchar_t* text) const noexcept {
    return _wcsicmp(m_pchData, text != nullptr ? text : EmptyText());
}

// ---- CStringArray

void CStringArray::SetSize(int newSize, int growBy) {
    (void)growBy;
    if (newSize <= 0) {
        // Swapping with a temporary frees the vector's memory, which a resize to 0 would keep.
        std::vector<CString>().swap(m_items);
    } else {
        m_items.resize(static_cast<size_t>(newSize));
    }
}

void CStringArray::RemoveAll() {
    SetSize(0, -1);
}

// An index past the end fills the gap with empty strings: index 5 in an array of 2 gives size 6,
// with entries 2 to 4 empty. A negative index is ignored.
void CStringArray::SetAtGrow(int index, const CString& text) {
    if (index < 0) {
        return;
    }
    if (index == GetSize()) {
        m_items.push_back(text);
        return;
    }
    if (index > GetSize()) {
        CString kept(text);  // text may be an entry, which the resize moves
        m_items.resize(static_cast<size_t>(index) + 1);
        m_items[static_cast<size_t>(index)] = kept;
        return;
    }
    m_items[static_cast<size_t>(index)] = text;
}

int CStringArray::Add(const CString& text) {
    m_items.push_back(text);
    return GetUpperBound();
}

void CStringArray::InsertAt(int index, const CString& text, int count) {
    if (index < 0 || count <= 0) {
        return;
    }
    if (index > GetSize()) {
        CString kept(text);  // text may be an entry, which the resize moves
        // Grows only to index, and the copies are then added at the end: size 2, index 5 and count
        // 2 give 7 entries.
        m_items.resize(static_cast<size_t>(index));
        m_items.insert(m_items.end(), static_cast<size_t>(count), kept);
        return;
    }
    m_items.insert(m_items.begin() + index, static_cast<size_t>(count), text);
}

void CStringArray::RemoveAt(int index, int count) {
    int size = GetSize();
    // Both values are limited to the existing entries, so a range reaching past the end removes
    // just what is there.
    index = Clamp(index, 0, size);
    count = Clamp(count, 0, size - index);
    m_items.erase(m_items.begin() + index, m_items.begin() + index + count);
}

int CStringArray::Append(const CStringArray& other) {
    // The old size is the index of the first entry added, which is what the caller gets back.
    int first = GetSize();
    m_items.insert(m_items.end(), other.m_items.begin(), other.m_items.end());
    return first;
}

// Two strings that return the same non-null address share one block. Null stands for the static
// empty block; a string emptied within a block of its own still returns that block.
const void* KxStringStorage(const CString& text) noexcept {
    const wchar_t* chars = text.GetString();
    return chars == EmptyText() ? nullptr : BlockOf(chars);
}
