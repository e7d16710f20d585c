#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unwind.h>

#include <algorithm>
#include <atomic>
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

// ---- capturing
//
// The unwinder reads each frame's call frame information, about 100 ns a frame. Most stacks
// repeat the same return addresses, and on x86-64 the frame a return address leads into has a
// size fixed by that address: its canonical frame address (CFA, the caller's stack pointer) lies
// that far above the stack pointer there, and the next return address is just below the CFA.
// So the sizes the unwinder finds are kept by return address, and a stack made only of known
// addresses is walked from them directly. An address whose frame was seen with two sizes
// (alloca, a realigned stack) is never walked directly; reads stay inside the thread's stack.

constexpr int MAX_STEPS = 64;  // frames looked at, the library's own ones included

struct Step {
    std::uintptr_t pc;
    std::uintptr_t cfa;
};

struct Unwinding {
    Step steps[MAX_STEPS];
    int count;
    int wanted;  // stop once this many steps lie outside the library's own leading frames
    int outside;
    bool ended;   // the unwinder reached the outermost frame
    bool signal;  // a signal frame was met: what follows it is not learned
    const CodeRange* own;
};

_Unwind_Reason_Code CollectStep(_Unwind_Context* context, void* data) {
    Unwinding& unwinding = *static_cast<Unwinding*>(data);
    int beforeInstruction = 0;
    std::uintptr_t pc = _Unwind_GetIPInfo(context, &beforeInstruction);
    if (pc == 0) {
        unwinding.ended = true;
        return _URC_END_OF_STACK;
    }
    unwinding.signal = unwinding.signal || beforeInstruction;
    unwinding.steps[unwinding.count++] = Step{pc, _Unwind_GetCFA(context)};
    bool inOwnCode = pc >= unwinding.own->start && pc < unwinding.own->end;
    if (unwinding.outside > 0 || !inOwnCode) {
        ++unwinding.outside;
    }
    return unwinding.outside == unwinding.wanted || unwinding.count == MAX_STEPS ? _URC_END_OF_STACK
                                                                                 : _URC_NO_REASON;
}

#if defined(__x86_64__)
constexpr bool DIRECT_WALK = true;
#else
constexpr bool DIRECT_WALK = false;
#endif

// Frame sizes by return address: (address << 16) | size, in a table indexed by a hash of the
// address; each word is read and written whole, so threads need no lock.
constexpr unsigned SIZE_SLOTS = 8192;
constexpr std::uint64_t OUTERMOST = 0xFFFE;  // the unwinder ends after this frame
constexpr std::uint64_t VARIABLE = 0xFFFF;   // seen with two sizes
std::atomic<std::uint64_t> g_frameSizes[SIZE_SLOTS];

std::atomic<std::uint64_t>& SizeSlot(std::uintptr_t pc) {
    return g_frameSizes[(pc * 0x9E3779B97F4A7C15ull) >> 51];
}

// The size kept for pc, or 0 when none.
std::uint64_t KnownSize(std::uintptr_t pc) {
    std::uint64_t word = SizeSlot(pc).load(std::memory_order_relaxed);
    return (word >> 16) == pc ? (word & 0xFFFF) : 0;
}

void LearnSize(std::uintptr_t pc, std::uint64_t size) {
    if ((pc >> 48) != 0 || size == 0 || size >= OUTERMOST) {
        size = VARIABLE;  // not representable: never walked directly
    }
    std::uint64_t known = KnownSize(pc);
    if (known != 0 && known != size) {
        size = VARIABLE;
    }
    SizeSlot(pc).store((static_cast<std::uint64_t>(pc) << 16) | size, std::memory_order_relaxed);
}

// Learns the sizes of the frames an unwinding met. The unwinder's CFA of a step is the stack
// pointer of that frame at its return address (the CFA of the frame it called), so a frame's
// size is the distance to the next step's.
void LearnSizes(const Unwinding& unwinding) {
    if (!DIRECT_WALK || unwinding.signal) {
        return;
    }
    for (int index = 1; index + 1 < unwinding.count; ++index) {
        const Step& step = unwinding.steps[index];
        LearnSize(step.pc, unwinding.steps[index + 1].cfa - step.cfa);
    }
    if (unwinding.ended && unwinding.count > 1) {
        LearnSize(unwinding.steps[unwinding.count - 1].pc, OUTERMOST);
    }
}

// The top of this thread's stack, found once per thread; 0 when unknown.
std::uintptr_t StackTop() {
    static thread_local std::uintptr_t top = 1;  // 1: not looked for yet
    if (top == 1) {
        top = 0;
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            void* bottom = nullptr;
            size_t size = 0;
            if (pthread_attr_getstack(&attributes, &bottom, &size) == 0) {
                top = reinterpret_cast<std::uintptr_t>(bottom) + size;
            }
            pthread_attr_destroy(&attributes);
        }
    }
    return top;
}

// Walks from the frame of return address pc whose stack pointer there is sp, through known sizes
// only.
// Returns the frames kept, or -1 when an address is not known (the unwinder must do it).
__attribute__((no_sanitize_address)) int WalkKnown(std::uintptr_t pc, std::uintptr_t sp,
                                                   const CodeRange& own, void** frames,
                                                   int capacity) {
    const std::uintptr_t top = StackTop();
    int depth = 0;
    for (int step = 1; step < MAX_STEPS; ++step) {
        if (depth > 0 || pc < own.start || pc >= own.end) {
            frames[depth++] = reinterpret_cast<void*>(pc);
            if (depth == capacity) {
                return depth;
            }
        }
        std::uint64_t size = KnownSize(pc);
        if (size == OUTERMOST) {
            return depth;
        }
        std::uintptr_t cfa = sp + size;
        if (size == 0 || size == VARIABLE || cfa > top || cfa < sp + 8) {
            return -1;
        }
        pc = *reinterpret_cast<const std::uintptr_t*>(cfa - 8);
        sp = cfa;
    }
    return -1;
}

// The frames outside the library's leading ones, from what the unwinder met.
int KeptFrames(const Unwinding& unwinding, void** frames, int capacity) {
    int depth = 0;
    for (int index = 0; index < unwinding.count && depth < capacity; ++index) {
        std::uintptr_t pc = unwinding.steps[index].pc;
        if (depth > 0 || pc < unwinding.own->start || pc >= unwinding.own->end) {
            frames[depth++] = reinterpret_cast<void*>(pc);
        }
    }
    return depth;
}

__attribute__((noinline)) int Capture(void** frames, int capacity, const CodeRange& own) {
    if (DIRECT_WALK) {
        std::uintptr_t pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
        std::uintptr_t sp = reinterpret_cast<std::uintptr_t>(__builtin_dwarf_cfa());
        int depth = WalkKnown(pc, sp, own, frames, capacity);
        if (depth >= 0) {
            return depth;
        }
    }
    Unwinding unwinding;
    unwinding.count = 0;
    unwinding.wanted = capacity;
    unwinding.outside = 0;
    unwinding.ended = false;
    unwinding.signal = false;
    unwinding.own = &own;
    _Unwind_Backtrace(CollectStep, &unwinding);
    LearnSizes(unwinding);
    // The first step is this function, which the direct walk leaves out too.
    return KeptFrames(unwinding, frames, capacity);
}

const CodeRange& OwnCode() {
    // The first unwind of a process may load and cache the unwinder's tables: done here, once.
    static const CodeRange range = [] {
        CodeRange found;
        dl_iterate_phdr(FindOwnCode, &found);
        void* frame = nullptr;
        Capture(&frame, 1, found);
        return found;
    }();
    return range;
}

}  // namespace

int KxCaptureCallStack(void** frames, int capacity) {
    if (capacity <= 0) {
        return 0;
    }
    const CodeRange& own = OwnCode();
    return Capture(frames, std::min(capacity, MAX_STEPS), own);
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

std::string CKXStackDescriber::DescribeAddress(const void* returnAddress) {
    // The call itself lies before the return address: its line is the one wanted.
    const void* call = static_cast<const char*>(returnAddress) - 1;
    std::string path;
    std::uintptr_t bias = 0;
    if (!ModuleOf(call, path, bias)) {
        return Hex(reinterpret_cast<std::uintptr_t>(call)) + "\n";
    }
    std::uint64_t offset = reinterpret_cast<std::uintptr_t>(call) - bias;
    std::string function = FunctionAt(ModuleAt(path), offset);
    return path + "+" + Hex(offset) + (function.empty() ? "" : "\t" + function) + "\n";
}

std::string CKXStackDescriber::DescribeFrame(int index, const void* returnAddress) {
    auto found = m_described.find(returnAddress);
    if (found == m_described.end()) {
        found = m_described.emplace(returnAddress, DescribeAddress(returnAddress)).first;
    }
    return "\t#" + std::to_string(index) + "\t" + found->second;
}
