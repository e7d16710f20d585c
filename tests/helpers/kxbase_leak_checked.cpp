// Child program of the leak checker tests, run under LeakSanitizer or valgrind: with
// record-memory mode on (the parent made the marker file in KXBASE_DRIVE_C) it registers,
// marks and releases blocks at several sites, then leaks exactly one registered block, made in
// LeakOneTrackedBlock. Given "stacks", it records the call stacks of the registrations too.
#include <cstring>

#include "memory/KXTrackMemory.h"
#include "platform/KxPlatform.h"

namespace {

__attribute__((noinline)) void LeakOneTrackedBlock() {
    char* block = KX_TRACK_NEW(new char[40]);
    std::memset(block, 'x', 40);
}

__attribute__((noinline)) void UseAndReleaseBlocks() {
    char* blocks[64];
    for (int index = 0; index < 64; ++index) {
        blocks[index] = index % 2 ? KX_TRACK_NEW(new char[24]) : KX_TRACK_NEW(new char[16]);
    }
    CKXMemoryManager::Instance()->AddSpecMemory(blocks[5]);
    for (char* block : blocks) {
        KX_TRACK_DELETE_ARRAY(block);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "stacks") == 0) {
        KxPlatform::SetTrackStacks(1);
    }
    if (!CKXMemoryManager::Instance()->IsRecordMem()) {
        return 3;
    }
    UseAndReleaseBlocks();
    LeakOneTrackedBlock();
    UseAndReleaseBlocks();
    return 0;
}
