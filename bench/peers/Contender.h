// One library (or reference pass) under measurement, behind one small interface so that the
// harness treats all of them alike.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Documents.h"

namespace kxbench {

class Contender {
public:
    virtual ~Contender() = default;

    // Column label.
    virtual const char* Name() const = 0;
    // Untimed work before a document is measured (a wide copy of the text, say).
    virtual void Prepare(const Document& /*document*/) {}
    // Builds the complete tree of the document from its bytes (or makes the reference pass).
    // false on failure, with Error() describing it.
    virtual bool Parse(const Document& document) = 0;
    // Destroys the tree of the last Parse.
    virtual void Release() {}
    // Whether this is a reference pass (no parser) rather than a library kxbase is compared to.
    virtual bool IsReference() const { return false; }
    // Whether Parse leaves a tree whose memory is worth reporting.
    virtual bool HoldsTree() const { return true; }
    // Whether Write is supported.
    virtual bool CanWrite() const { return false; }
    // Writes the tree of the last successful Parse to a file; false on failure.
    virtual bool Write(const std::string& /*path*/) { return false; }
    // Number of elements in the tree of the last Parse, -1 when not counted.
    virtual long ElementCount() const { return -1; }

    const std::string& Error() const { return m_Error; }

protected:
    std::string m_Error;
};

// kxbase: widening with KX_A2W, then Parse.
void AddKxbaseContenders(std::vector<std::unique_ptr<Contender>>& contenders);
// The widening pass alone and a memchr pass over the bytes.
void AddReferenceContenders(std::vector<std::unique_ptr<Contender>>& contenders);
// Each peer library found at configure time, in a fixed order.
void AddPeerContenders(std::vector<std::unique_ptr<Contender>>& contenders);
// Routes the peers' C allocation hooks through the allocation counter; call before any use.
void InstallPeerAllocators();

// The UTF-8 text widened by the library's own conversion, as kxbase receives it.
std::wstring WidenWithKxbase(const std::string& bytes);

}  // namespace kxbench
