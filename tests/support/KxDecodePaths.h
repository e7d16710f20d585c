// The paths of the UTF-8 block decoder and encoder, for tests that compare them.
#pragma once

#include <vector>

#include "platform/KxUtf8BlocksInternal.h"

// Keeps the UTF-8 block decoder and encoder on one path while it lives.
class DecodePathLimit {
public:
    explicit DecodePathLimit(KxUtf8DecodePath path) : m_previous(KxLimitUtf8DecodePath(path)) {}
    ~DecodePathLimit() { KxLimitUtf8DecodePath(m_previous); }
    DecodePathLimit(const DecodePathLimit&) = delete;
    DecodePathLimit& operator=(const DecodePathLimit&) = delete;

private:
    KxUtf8DecodePath m_previous;
};

// The block paths this processor runs, the scalar one first.
inline std::vector<KxUtf8DecodePath> BlockPaths() {
    std::vector<KxUtf8DecodePath> paths{KxUtf8DecodePath::kScalar};
    for (KxUtf8DecodePath path :
         {KxUtf8DecodePath::kSsse3, KxUtf8DecodePath::kAvx2, KxUtf8DecodePath::kAvx512}) {
        if (path <= KxUtf8BestDecodePath()) {
            paths.push_back(path);
        }
    }
    return paths;
}
