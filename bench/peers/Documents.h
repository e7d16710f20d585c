// The documents the benchmark parses: real files that Debian packages install, and generated
// ones of known shape.
#pragma once

#include <string>
#include <vector>

namespace kxbench {

struct Document {
    std::string name;    // short label for the table
    std::string origin;  // the file it was read from, or "generated"
    std::string bytes;   // UTF-8 text
};

// Reads the installed documents that exist; every one that is missing adds a line to notes.
std::vector<Document> LoadInstalledDocuments(std::vector<std::string>& notes);

// Well-formed XML that every peer accepts and that stays within the kxbase dialect (no text run
// starts with '>' or '/'). scale 1 gives a 20 MB mixed document and 4 MB of each other kind.
std::vector<Document> GenerateDocuments(double scale);

}  // namespace kxbench
