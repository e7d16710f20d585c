// The profile-file reader and writer: the input holds a file, a section, a key and a value
// (and a second section and key), separated by NUL bytes. After a write the key reads back the
// value, every other key keeps its value and every other line of the file is kept.
#include <fstream>
#include <iterator>
#include <vector>

#include "FuzzSupport.h"
#include "platform/KxSystemInternal.h"

namespace {

const wchar_t* const kFile = L"C:\\fuzz.ini";

std::vector<std::string> Fields(const std::uint8_t* data, std::size_t size, std::size_t count) {
    std::vector<std::string> fields(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && fields.size() < count) {
            fields.emplace_back();
        } else {
            fields.back().push_back(static_cast<char>(data[i]));
        }
    }
    fields.resize(count);
    return fields;
}

std::wstring Trimmed(const std::wstring& text) {
    std::size_t first = 0, last = text.size();
    while (first < last && KxIsSpace(text[first])) {
        ++first;
    }
    while (last > first && KxIsSpace(text[last - 1])) {
        --last;
    }
    return text.substr(first, last - first);
}

std::wstring Read(const std::wstring& section, const std::wstring& key) {
    std::vector<wchar_t> buffer(4096);
    GetPrivateProfileStringW(section.c_str(), key.c_str(), L"\x1F(none)", buffer.data(),
                             static_cast<DWORD>(buffer.size()), kFile);
    return buffer.data();
}

std::string Slurp(const std::string& hostPath) {
    std::ifstream file(hostPath, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Lines without their line ends (and without a byte-order mark, which is not a line's).
std::vector<std::string> Lines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::size_t start = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos) {
            end = bytes.size();
        }
        std::string line = bytes.substr(start, end - start);
        while (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// A line that may be the key's own line (so the write may change or drop it).
bool MayBeKeyLine(const std::string& line, const std::wstring& key) {
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) {
        return false;
    }
    const std::wstring lineKey = Trimmed(kxfuzz::Widen(line.substr(0, equals)));
    return _wcsicmp(lineKey.c_str(), Trimmed(key).c_str()) == 0;
}

// Every line of before, except lines of the key, appears in after in the same order.
void CheckLinesKept(const std::string& before, const std::string& after, const std::wstring& key,
                    bool wholeSectionRemoved) {
    const std::vector<std::string> old = Lines(before);
    const std::vector<std::string> now = Lines(after);
    std::size_t at = 0;
    for (const std::string& line : old) {
        if (MayBeKeyLine(line, key)) {
            at += at < now.size() && now[at] == line ? 1 : 0;
            continue;
        }
        std::size_t found = at;
        while (found < now.size() && now[found] != line) {
            ++found;
        }
        if (found < now.size()) {
            at = found + 1;
        } else if (!wholeSectionRemoved) {
            kxfuzz::Fail("a line of the file was lost by the write");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string hostPath = kxfuzz::DriveRoot() + "/fuzz.ini";
    if (size == 0) {
        return 0;
    }
    const unsigned char mode = data[0] % 3;  // 0 set, 1 remove the key, 2 remove the section
    std::vector<std::string> fields = Fields(data + 1, size - 1, 6);
    {
        std::ofstream file(hostPath, std::ios::binary | std::ios::trunc);
        file << fields[0];
    }
    const std::wstring section = kxfuzz::Widen(fields[1]);
    const std::wstring key = kxfuzz::Widen(fields[2]);
    const std::wstring value = kxfuzz::Widen(fields[3]);
    const std::wstring otherSection = kxfuzz::Widen(fields[4]);
    const std::wstring otherKey = kxfuzz::Widen(fields[5]);
    const std::wstring otherBefore = Read(otherSection, otherKey);

    const BOOL ok = WritePrivateProfileStringW(section.c_str(), mode == 2 ? nullptr : key.c_str(),
                                               mode == 0 ? value.c_str() : nullptr, kFile);
    const std::string after = Slurp(hostPath);
    if (!ok) {
        kxfuzz::Check(after == fields[0], "a refused write changed the file");
        return 0;
    }
    if (mode == 0) {
        kxfuzz::Check(Read(section, key) == Trimmed(value), "the written value does not read back");
    } else if (mode == 1) {
        kxfuzz::Check(Read(section, key) == L"\x1F(none)", "a removed key still reads");
    }
    const bool sameSection = _wcsicmp(Trimmed(section).c_str(), Trimmed(otherSection).c_str()) == 0;
    const bool sameKey = _wcsicmp(Trimmed(key).c_str(), Trimmed(otherKey).c_str()) == 0;
    if (!sameSection || (mode != 2 && !sameKey)) {
        kxfuzz::Check(Read(otherSection, otherKey) == otherBefore, "another key changed");
    }
    CheckLinesKept(fields[0], after, key, mode == 2);
    return 0;
}
