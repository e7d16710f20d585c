// A table of text cells printed with aligned columns: the first column left-aligned, the
// others right-aligned.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace kxbench {

class TextTable {
public:
    explicit TextTable(std::vector<std::string> header) { m_Rows.push_back(std::move(header)); }

    void AddRow(std::vector<std::string> cells) { m_Rows.push_back(std::move(cells)); }
    // A rule line before the next row.
    void AddRule() { m_Rules.push_back(m_Rows.size()); }
    // Left-aligns every column instead.
    void AlignLeft() { m_AlignLeft = true; }
    void Print(FILE* out) const;

private:
    std::vector<std::vector<std::string>> m_Rows;
    std::vector<size_t> m_Rules;
    bool m_AlignLeft = false;
};

}  // namespace kxbench
