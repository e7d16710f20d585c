#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unwind.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "memory/KXCallStackInternal.h"

namespace {

// The address range of this library's code, found once.
struct CodeRange {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
};

int FindOwnCode(dl_phdr_info* info, size_t, void* data) {
    CodeRange& range = *static_cast<CodeRange*>(data);
    const std::uintptr_t own = reinterpret_cast<std::uintptr_t>(&KxCaptureCallStack);
    for (int index = 0; index < info->dlpi_phnum; ++index) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[index];
        std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) && own >= start &&
            own < start + segment.p_memsz) {
            range.start = start;
            range.end = start + segment.p_memsz;
            return 1;
        }
    }
    return 0;
}

struct Capture {
    void** frames;
    int capacity;
    int depth;
    const CodeRange* own;
};

_Unwind_Reason_Code CollectFrame(_Unwind_Context* context, void* data) {
    Capture& capture = *static_cast<Capture*>(data);
    std::uintptr_t pc = _Unwind_GetIP(context);
    if (pc == 0) {
        return _URC_END_OF_STACK;
    }
    if (capture.depth == 0 && pc >= capture.own->start && pc < capture.own->end) {
        return _URC_NO_REASON;
    }
    capture.frames[capture.depth++] = reinterpret_cast<void*>(pc);
    return capture.depth == capture.capacity ? _URC_END_OF_STACK : _URC_NO_REASON;
}

const CodeRange& OwnCode() {
    // The first unwind of a process may load and cache the unwinder's tables: done here, once.
    static const CodeRange range = [] {
        CodeRange found;
        dl_iterate_phdr(FindOwnCode, &found);
        void* frame = nullptr;
        Capture warmUp{&frame, 1, 0, &found};
        _Unwind_Backtrace(CollectFrame, &warmUp);
        return found;
    }();
    return range;
}

}  // namespace

int KxCaptureCallStack(void** frames, int capacity) {
    if (capacity <= 0) {
        return 0;
    }
    Capture capture{frames, capacity, 0, &OwnCode()};
    _Unwind_Backtrace(CollectFrame, &capture);
    return capture.depth;
}

// ---- stack store

std::uint32_t CKXStackStore::Add(void* const* frames, int depth) {
    std::uint32_t record = m_nFree;
    if (record != NO_STACK) {
        m_nFree =
            static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(At(record).frames[0]));
    } else {
        if (m_nUsed == m_chunks.size() * CHUNK_RECORDS) {
            m_chunks.reserve(m_chunks.size() + 1);
            Record* chunk = static_cast<Record*>(std::malloc(CHUNK_RECORDS * sizeof(Record)));
            if (!chunk) {
                throw std::bad_alloc();
            }
            m_chunks.push_back(chunk);
        }
        record = m_nUsed++;
    }
    Record& stored = At(record);
    int kept = std::min(std::max(depth, 0), KX_STACK_FRAMES);
    std::copy(frames, frames + kept, stored.frames);
    std::fill(stored.frames + kept, stored.frames + KX_STACK_FRAMES, nullptr);
    return record;
}

void CKXStackStore::Remove(std::uint32_t record) {
    At(record).frames[0] = reinterpret_cast<void*>(static_cast<std::uintptr_t>(m_nFree));
    m_nFree = record;
}

int CKXStackStore::Frames(std::uint32_t record, void** frames) const {
    const Record& stored = At(record);
    int depth = 0;
    while (depth < KX_STACK_FRAMES && stored.frames[depth]) {
        frames[depth] = stored.frames[depth];
        ++depth;
    }
    return depth;
}

void CKXStackStore::Clear() {
    for (Record* chunk : m_chunks) {
        std::free(chunk);
    }
    m_chunks.clear();
    m_nUsed = 0;
    m_nFree = NO_STACK;
}

// ---- describing frames

namespace {

// The path of the module holding address and the bias its addresses are loaded at.
bool ModuleOf(const void* address, std::string& path, std::uintptr_t& bias) {
    Dl_info info{};
    link_map* map = nullptr;
    if (!dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map) {
        return false;
    }
    bias = map->l_addr;
    path = map->l_name != nullptr ? map->l_name : "";
    if (path.empty()) {  // the program itself
        char self[4096];
        ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
        path = length > 0 ? std::string(self, static_cast<size_t>(length)) : "";
    }
    return !path.empty();
}

std::string Hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// The function symbols of one of the symbol tables of an ELF image (its full table, else its
// dynamic one), ascending.
template <typename Symbol>
std::vector<Symbol> FunctionSymbols(const unsigned char* image, std::size_t length) {
    std::vector<Symbol> symbols;
    const auto* header = reinterpret_cast<const ElfW(Ehdr)*>(image);
    if (length < sizeof(ElfW(Ehdr)) || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 ||
        header->e_ident[EI_CLASS] != ELFCLASS64 || header->e_shentsize != sizeof(ElfW(Shdr)) ||
        header->e_shoff > length ||
        (length - header->e_shoff) / sizeof(ElfW(Shdr)) < header->e_shnum) {
        return symbols;
    }
    const auto* sections = reinterpret_cast<const ElfW(Shdr)*>(image + header->e_shoff);
    for (unsigned wanted : {SHT_SYMTAB, SHT_DYNSYM}) {
        for (unsigned index = 0; index < header->e_shnum; ++index) {
            const ElfW(Shdr)& table = sections[index];
            if (table.sh_type != wanted || table.sh_link >= header->e_shnum ||
                table.sh_offset > length || table.sh_size > length - table.sh_offset) {
                continue;
            }
            const ElfW(Shdr)& names = sections[table.sh_link];
            if (names.sh_offset > length || names.sh_size > length - names.sh_offset) {
                continue;
            }
            const auto* entries = reinterpret_cast<const ElfW(Sym)*>(image + table.sh_offset);
            const char* text = reinterpret_cast<const char*>(image + names.sh_offset);
            for (std::size_t at = 0; at < table.sh_size / sizeof(ElfW(Sym)); ++at) {
                const ElfW(Sym)& entry = entries[at];
                if (ELF64_ST_TYPE(entry.st_info) == STT_FUNC && entry.st_value != 0 &&
                    entry.st_name < names.sh_size &&
                    std::memchr(text + entry.st_name, 0, names.sh_size - entry.st_name)) {
                    symbols.push_back(Symbol{entry.st_value, entry.st_size, text + entry.st_name});
                }
            }
        }
        if (!symbols.empty()) {
            break;
        }
    }
    std::sort(symbols.begin(), symbols.end(),
              [](const Symbol& a, const Symbol& b) { return a.start < b.start; });
    return symbols;
}

}  // namespace

CKXStackDescriber::~CKXStackDescriber() {
    for (auto& entry : m_modules) {
        if (entry.second.mapping) {
            munmap(entry.second.mapping, entry.second.length);
        }
    }
}

CKXStackDescriber::Module& CKXStackDescriber::ModuleAt(const std::string& path) {
    auto found = m_modules.find(path);
    if (found != m_modules.end()) {
        return found->second;
    }
    Module& module = m_modules[path];
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (fd >= 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
        void* mapping =
            mmap(nullptr, static_cast<size_t>(status.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapping != MAP_FAILED) {
            module.mapping = mapping;
            module.length = static_cast<size_t>(status.st_size);
            module.symbols =
                FunctionSymbols<Symbol>(static_cast<const unsigned char*>(mapping), module.length);
        }
    }
    if (fd >= 0) {
        close(fd);
    }
    return module;
}

std::string CKXStackDescriber::FunctionAt(const Module& module, std::uint64_t offset) {
    auto after = std::upper_bound(
        module.symbols.begin(), module.symbols.end(), offset,
        [](std::uint64_t value, const Symbol& symbol) { return value < symbol.start; });
    if (after == module.symbols.begin()) {
        return std::string();
    }
    const Symbol& symbol = *(after - 1);
    if (offset >= symbol.start + std::max<std::uint64_t>(symbol.size, 1)) {
        return std::string();
    }
    int status = -1;
    char* demangled = abi::__cxa_demangle(symbol.name, nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : symbol.name;
    std::free(demangled);
    return name + "+" + Hex(offset - symbol.start);
}

std::string CKXStackDescriber::DescribeFrame(int index, const void* returnAddress) {
    // The call itself lies before the return address: its line is the one wanted.
    const void* call = static_cast<const char*>(returnAddress) - 1;
    std::string line = "\t#" + std::to_string(index) + "\t";
    std::string path;
    std::uintptr_t bias = 0;
    if (!ModuleOf(call, path, bias)) {
        return line + Hex(reinterpret_cast<std::uintptr_t>(call)) + "\n";
    }
    std::uint64_t offset = reinterpret_cast<std::uintptr_t>(call) - bias;
    std::string function = FunctionAt(ModuleAt(path), offset);
    return line + path + "+" + Hex(offset) + (function.empty() ? "" : "\t" + function) + "\n";
}
