// Call stacks of registrations: capturing them, keeping them, and describing them for the stack
// file beside the memory log.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

constexpr int KX_STACK_FRAMES = 16;

// Fills frames with up to capacity return addresses of the calls that led here, beginning with
// the innermost call from outside this library (the library's own frames, the tracker's among
// them, are left out). Allocates nothing (after the first call of the process). Returns how many.
int KxCaptureCallStack(void** frames, int capacity);

// The stacks of the live registrations: fixed records of KX_STACK_FRAMES return addresses in
// chunks that never move, reused through a free list.
class CKXStackStore {
public:
    static constexpr std::uint32_t NO_STACK = 0xFFFFFFFFu;

    CKXStackStore() = default;
    CKXStackStore(const CKXStackStore&) = delete;
    CKXStackStore& operator=(const CKXStackStore&) = delete;
    ~CKXStackStore() { Clear(); }

    // Keeps depth frames (at most KX_STACK_FRAMES); returns the record's number.
    std::uint32_t Add(void* const* frames, int depth);
    void Remove(std::uint32_t record);
    // Copies the frames of record into frames (room for KX_STACK_FRAMES); returns how many.
    int Frames(std::uint32_t record, void** frames) const;
    void Clear();

private:
    static constexpr std::uint32_t CHUNK_RECORDS = 4096;
    struct Record {
        void* frames[KX_STACK_FRAMES];  // unused ones null; frames[0] of a free record: the next
    };
    Record& At(std::uint32_t record) const {
        return m_chunks[record / CHUNK_RECORDS][record % CHUNK_RECORDS];
    }

    std::vector<Record*> m_chunks;
    std::uint32_t m_nUsed = 0;  // records handed out at least once
    std::uint32_t m_nFree = NO_STACK;
};

// Describes return addresses as "module+0xoffset" and, where the module's symbol table (or its
// dynamic one) holds the function, "name+0xdelta". Modules are read, and each return address
// described, once per describer: leaked blocks mostly share their callers.
class CKXStackDescriber {
public:
    CKXStackDescriber() = default;
    CKXStackDescriber(const CKXStackDescriber&) = delete;
    CKXStackDescriber& operator=(const CKXStackDescriber&) = delete;
    ~CKXStackDescriber();

    // One line of the stack file: "\t#index\tmodule+0xoffset[\tfunction+0xdelta]\n", where
    // offset is the call's own address in the module (one byte before the return address).
    std::string DescribeFrame(int index, const void* returnAddress);

private:
    struct Symbol {
        std::uint64_t start;
        std::uint64_t size;
        const char* name;
    };
    struct Module {
        void* mapping = nullptr;
        std::size_t length = 0;
        std::vector<Symbol> symbols;  // ascending start
    };
    Module& ModuleAt(const std::string& path);
    static std::string FunctionAt(const Module& module, std::uint64_t offset);
    std::string DescribeAddress(const void* returnAddress);

    std::map<std::string, Module> m_modules;
    std::unordered_map<const void*, std::string> m_described;  // what follows "\t#index\t"
};
