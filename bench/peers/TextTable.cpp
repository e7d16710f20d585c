/*
 * Lays out the rows gathered by TextTable in two passes: the first finds the widest cell of each
 * column, the second pads and prints. Rows may differ in length, and a short one simply ends
 * early.
 */
#include "TextTable.h"

#include <algorithm>

namespace kxbench {
namespace {

// Display width of UTF-8 text: one column per character.
size_t Width(const std::string& text) {
    size_t width = 0;
    for (unsigned char byte : text) {
        // UTF-8 continuation bytes have the form 10xxxxxx and add nothing, so "café" is 5 bytes
        // but 4 columns.
        width += (byte & 0xC0) != 0x80;
    }
    return width;
}

}  // namespace

void TextTable::Print(FILE* out) const {
    std::vector<size_t> widths;
    for (const auto& row : m_Rows) {
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (size_t column = 0; column < row.size(); ++column) {
            widths[column] = std::max(widths[column], Width(row[column]));
        }
    }
    size_t total = 0;
    for (size_t width : widths) {
        total += width + 2;
    }
    for (size_t index = 0; index < m_Rows.size(); ++index) {
        // Row 0 is the header, so index 1 always gets a rule; AddRule stored the index of the row
        // that followed it.
        if (index == 1 || std::count(m_Rules.begin(), m_Rules.end(), index) != 0) {
            // The last column has no gap after it: widths 5 and 3 total 10, and the rule is 8
            // long.
            std::fprintf(out, "%s\n", std::string(total - 2, '-').c_str());
        }
        const auto& row = m_Rows[index];
        std::string line;
        for (size_t column = 0; column < row.size(); ++column) {
            std::string padding(widths[column] - Width(row[column]), ' ');
            bool left = m_AlignLeft || column == 0;
            line += left ? row[column] + padding : padding + row[column];
            line += column + 1 < row.size() ? "  " : "";
        }
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        std::fprintf(out, "%s\n", line.c_str());
    }
}

}  // namespace kxbench
