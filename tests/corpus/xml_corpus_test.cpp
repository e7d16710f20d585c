// Standard XML mode on the XML files that Debian packages install (shared-mime-info, iso-codes,
// dbus, polkit, fontconfig, docbook-xml, icon themes, xkb-data): every file that xmllint accepts
// parses without error, gives the tree pugixml gives (parse_full with parse_ws_pcdata, since
// the mode keeps white space only texts), and writes a file that xmllint accepts and that reads
// back to the same tree. Files that are not installed are skipped.
//
// KXBASE_XML_CORPUS_LIMIT caps the number of files (default 300, spread over the whole list);
// 0 takes every file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "common/KXBaseCommonFun.h"
#include "markup/OXParser.h"

namespace {

namespace fs = std::filesystem;

// A folder that doesn't exist costs nothing here, because CorpusFiles gets an error for it and
// goes on to the next.
const char* const kRoots[] = {
    "/usr/share/mime",     "/usr/share/xml",     "/usr/share/dbus-1",
    "/usr/share/polkit-1", "/etc/fonts",         "/usr/share/fontconfig",
    "/usr/share/icons",    "/usr/share/X11/xkb", "/usr/share/gnome/help",
    "/usr/share/help",
};
// Compared with the extension as std::filesystem gives it, so each entry needs its leading dot and
// the match is case sensitive.
const char* const kExtensions[] = {".xml", ".policy", ".conf", ".svg", ".xsl", ".page"};

std::vector<std::string> CorpusFiles() {
    std::vector<std::string> files;
    for (const char* root : kRoots) {
        std::error_code error;
        // The error_code overload reports a missing root through error instead of throwing, and
        // the loop below then doesn't run for that root.
        fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied,
                                            error);
        // A failed increment ends the walk of this root only. An error left by is_regular_file
        // doesn't end it, because increment runs before the condition is looked at again and
        // clears error when it succeeds.
        for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            const fs::path& path = it->path();
            if (!it->is_regular_file(error)) {
                continue;
            }
            const std::string extension = path.extension().string();
            if (std::find(std::begin(kExtensions), std::end(kExtensions), extension) !=
                std::end(kExtensions)) {
                files.push_back(path.string());
            }
        }
    }
    // Directory order is unspecified; sorting makes the selection below the same on every run over
    // the same files.
    std::sort(files.begin(), files.end());
    const char* limitText = std::getenv("KXBASE_XML_CORPUS_LIMIT");
    // strtoul gives 0 for text that isn't a number, so such a value takes every file, as an
    // explicit 0 does.
    const size_t limit = limitText != nullptr ? std::strtoul(limitText, nullptr, 10) : 300;
    if (limit != 0 && files.size() > limit) {
        std::vector<std::string> spread;
        for (size_t i = 0; i < limit; ++i) {
            // Even steps through the sorted list: with 1000 files and a limit of 300 the indexes
            // are 0, 3, 6, 10 and so on up to 996. Since there are more files than the limit, no
            // index comes twice.
            spread.push_back(files[i * files.size() / limit]);
        }
        files.swap(spread);
    }
    return files;
}

bool HaveXmllint() {
    return access("/usr/bin/xmllint", X_OK) == 0;
}

// 1 when "xmllint OPTION --nonet FILE" exits with 0; its output goes to output, its messages
// are dropped.
bool RunXmllint(const char* option, const std::string& file, const char* output = "/dev/null") {
    // The child only redirects its output and becomes xmllint; the parent waits for it, so the
    // output file is complete when the function returns.
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        const int out = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(null, 2);
        // The argument list is variadic, so the end marker has to be a real char pointer, hence
        // the cast of nullptr.
        execl("/usr/bin/xmllint", "xmllint", option, "--nonet", file.c_str(),
              static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process, which would otherwise run or be flushed twice; 127 makes the
        // parent see a failure.
        _exit(127);
    }
    int status = 0;
    // The check of child comes first because waitpid with -1, the result of a failed fork, would
    // wait for any child. Death by a signal counts as a failure too.
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

bool XmllintAccepts(const std::string& file) {
    // --noout parses without writing the document, so only the exit status matters.
    return RunXmllint("--noout", file);
}

// pugixml's tree of file. pugixml leaves references to entities that the document declares as
// they stand; for a document that declares entities the tree is that of xmllint --noent's
// output, which has them replaced, less the XML declaration that xmllint adds.
std::string PugiTree(const std::string& file, const std::string& scratch, bool declaresEntities);

// Encodes each wchar_t as one code point, so that our wide texts can be compared with pugixml's
// bytes. For example 0xE9 becomes C3 A9 and 0x20AC becomes E2 82 AC. The text must not be null and
// must end with a zero.
std::string Utf8(const wchar_t* text) {
    std::string out;
    for (; *text != 0; ++text) {
        unsigned int c = static_cast<unsigned int>(*text);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// text on one line: line feeds and backslashes escaped.
std::string OneLine(const std::string& text) {
    // LineStarting, AttributesSorted and FirstDifference take a line feed as the end of a node, so
    // none may stay inside a text. Backslashes are doubled so that a literal backslash followed by
    // n stays distinct from an escaped line feed.
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

bool IsXmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// One line per node, depth first, in a form both trees give. The XML declaration is compared
// by its presence only (pugixml keeps it as attributes).
void DescribeOurs(COXParserElement* element, int depth, std::string& out) {
    // The indent is the depth in spaces, and an element's attributes come before its children, one
    // level deeper than its own line. <a x="1">t</a> gives "<a", " @x=1" and " text t".
    // DescribePugi must use the same words and order, so change both together.
    const std::string indent(static_cast<size_t>(depth), ' ');
    for (int i = 0; i < element->NumAttributes(); ++i) {
        COXAttribute* attribute = element->Attribute(i);
        out += indent + "@" + Utf8(attribute->GetName()) + "=" +
               OneLine(Utf8(attribute->GetStringValue())) + "\n";
    }
    for (int i = 0; i < element->NumObjects(); ++i) {
        COXParserObject* object = element->Object(i);
        // For an element this text is its name.
        const std::string text = OneLine(Utf8(object->GetText()));
        switch (object->GetType()) {
            case OBJ_ELEMENT:
                out += indent + "<" + text + "\n";
                DescribeOurs(static_cast<COXParserElement*>(object), depth + 1, out);
                break;
            case OBJ_TEXT:
                out += indent + "text " + text + "\n";
                break;
            case OBJ_CDATA:
                out += indent + "cdata " + text + "\n";
                break;
            case OBJ_COMMENT:
                out += indent + "comment " + text + "\n";
                break;
            case OBJ_PROCINST: {
                // Our node holds target and data in one text, where pugixml has a name and a
                // value, so the text is split at the first blank: "xml-stylesheet href='a'" gives
                // the target "xml-stylesheet" and the data "href='a'".
                size_t target = 0;
                while (target < text.size() && !IsXmlSpace(text[target])) {
                    ++target;
                }
                // The whole target is compared, so "xml-stylesheet" isn't taken for the
                // declaration.
                if (text.substr(0, target) == "xml") {
                    out += indent + "declaration\n";
                    break;
                }
                size_t data = target;
                while (data < text.size() && IsXmlSpace(text[data])) {
                    ++data;
                }
                out += indent + "pi " + text.substr(0, target) + " " + text.substr(data) + "\n";
                break;
            }
            case OBJ_MARKUP: {
                // Our text begins with the DOCTYPE keyword and pugixml's value doesn't, so the
                // keyword and the blanks after it are left out.
                size_t start = text.compare(0, 7, "DOCTYPE") == 0 ? 7 : 0;
                while (start < text.size() && IsXmlSpace(text[start])) {
                    ++start;
                }
                out += indent + "doctype " + text.substr(start) + "\n";
                break;
            }
            default:
                // DescribePugi writes no such line, so a node of an unexpected type shows up as a
                // tree difference.
                out += indent + "type " + std::to_string(object->GetType()) + "\n";
                break;
        }
    }
}

void DescribePugi(const pugi::xml_node& parent, int depth, std::string& out) {
    const std::string indent(static_cast<size_t>(depth), ' ');
    // For a declaration node the attributes are never visited, since only elements are descended
    // into; this matches the bare "declaration" line of DescribeOurs.
    for (const pugi::xml_attribute& attribute : parent.attributes()) {
        out += indent + "@" + attribute.name() + "=" + OneLine(attribute.value()) + "\n";
    }
    for (const pugi::xml_node& node : parent.children()) {
        switch (node.type()) {
            case pugi::node_element:
                out += indent + "<" + node.name() + "\n";
                DescribePugi(node, depth + 1, out);
                break;
            case pugi::node_pcdata:
                out += indent + "text " + OneLine(node.value()) + "\n";
                break;
            case pugi::node_cdata:
                out += indent + "cdata " + OneLine(node.value()) + "\n";
                break;
            case pugi::node_comment:
                out += indent + "comment " + OneLine(node.value()) + "\n";
                break;
            case pugi::node_pi:
                out += indent + "pi " + node.name() + " " + OneLine(node.value()) + "\n";
                break;
            case pugi::node_declaration:
                out += indent + "declaration\n";
                break;
            case pugi::node_doctype:
                out += indent + "doctype " + OneLine(node.value()) + "\n";
                break;
            // What remains are the null and document types, which don't occur as children.
            default:
                break;
        }
    }
}

struct Parsed {
    // The return value of ParseFile; the test takes 1 with an empty errors list as success.
    int result = 0;
    std::vector<std::string> errors;  // those that are not notices about unread entities
    std::string tree;
};

int CollectError(int code, const wchar_t* message, int line, int column, unsigned long data) {
    if (code >= 131 && code <= 133) {
        return 0;  // notices: a DTD outside the document is not read
    }
    // data is the address of the errors vector that ParseStandard registered, carried in an
    // unsigned long, which must therefore be as wide as a pointer.
    auto* errors = reinterpret_cast<std::vector<std::string>*>(data);
    errors->push_back(std::to_string(line) + ":" + std::to_string(column) + ": " +
                      std::to_string(code) + " " + Utf8(message));
    return 0;
}

// The caller supplies the parser because the test goes on to write the parsed tree from it with
// WriteFile.
Parsed ParseStandard(COXParser& parser, const std::string& file) {
    Parsed parsed;
    parser.SetStandardXml(1);
    parser.SetErrorRptFunction(CollectError, reinterpret_cast<unsigned long>(&parsed.errors));
    std::wstring path(file.begin(), file.end());
    parsed.result = parser.ParseFile(path.c_str());
    // The registered address points into the local result, so the callback is taken off before the
    // function returns and the parser lives on.
    parser.SetErrorRptFunction(nullptr, 0);
    DescribeOurs(parser.Root(), 0, parsed.tree);
    return parsed;
}

std::string PugiTreeOf(const std::string& file) {
    pugi::xml_document document;
    std::string tree;
    // A file that pugixml can't load gives an empty tree, which then counts as a difference from
    // ours.
    if (document.load_file(file.c_str(), pugi::parse_full | pugi::parse_ws_pcdata)) {
        DescribePugi(document, 0, tree);
    }
    return tree;
}

// The line of tree that starts with prefix, with its line feed; empty when there is none.
std::string LineStarting(const std::string& tree, const std::string& prefix) {
    // The match is at the start of the tree or right after a line feed. Nested lines begin with
    // their indent, so a prefix without spaces finds top level nodes only.
    const size_t at = tree.compare(0, prefix.size(), prefix) == 0 ? 0 : tree.find("\n" + prefix);
    if (at == std::string::npos) {
        return {};
    }
    const size_t start = at == 0 ? 0 : at + 1;
    return tree.substr(start, tree.find('\n', start) + 1 - start);
}

// tree with the attribute lines of each element sorted (xmllint writes namespace declarations
// first).
std::string AttributesSorted(const std::string& tree) {
    std::vector<std::string> lines;
    // Each line must end with a line feed, as both Describe functions write it. Without one at the
    // end, end + 1 would wrap to 0 and the loop would start over.
    for (size_t at = 0; at < tree.size();) {
        const size_t end = tree.find('\n', at);
        lines.push_back(tree.substr(at, end - at + 1));
        at = end + 1;
    }
    // Only attribute lines have "@" as their first character after the indent; a text that begins
    // with "@" still has "text " before it.
    const auto isAttribute = [](const std::string& line) {
        return line.find_first_not_of(' ') != std::string::npos &&
               line[line.find_first_not_of(' ')] == '@';
    };
    // A run of attribute lines belongs to a single element, because the next element's "<" line
    // comes before its own attributes. Sorting run by run thus never moves an attribute to another
    // element.
    for (size_t i = 0; i < lines.size();) {
        size_t j = i;
        while (j < lines.size() && isAttribute(lines[j])) {
            ++j;
        }
        std::sort(lines.begin() + static_cast<long>(i), lines.begin() + static_cast<long>(j));
        // Without an attribute at i the step is one line, otherwise it goes past the sorted run.
        i = j == i ? i + 1 : j;
    }
    std::string out;
    for (const std::string& line : lines) {
        out += line;
    }
    return out;
}

std::string PugiTree(const std::string& file, const std::string& scratch, bool declaresEntities) {
    const std::string tree = PugiTreeOf(file);
    // If xmllint can't expand the document, the comparison falls back to pugixml's own tree.
    if (!declaresEntities || !RunXmllint("--noent", file, scratch.c_str())) {
        return tree;
    }
    // xmllint writes the DOCTYPE in a layout of its own and adds a declaration.
    std::string expanded = PugiTreeOf(scratch);
    // The declaration is dropped only when the source had none; 12 is the length of "declaration"
    // with its line feed.
    if (tree.compare(0, 12, "declaration\n") != 0 &&
        expanded.compare(0, 12, "declaration\n") == 0) {
        expanded.erase(0, 12);
    }
    const std::string doctype = LineStarting(tree, "doctype ");
    const std::string rewritten = LineStarting(expanded, "doctype ");
    if (!doctype.empty() && !rewritten.empty()) {
        // The DOCTYPE line from the source file goes back in, so our DOCTYPE is still compared
        // with the text as written.
        expanded.replace(expanded.find(rewritten), rewritten.size(), doctype);
    }
    return expanded;
}

std::string FirstDifference(const std::string& a, const std::string& b) {
    size_t line = 0;
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) {
        if (a[i] == '\n') {
            ++line;
        }
        ++i;
    }
    const size_t from = a.rfind('\n', i == 0 ? 0 : i - 1);
    const size_t start = from == std::string::npos ? 0 : from + 1;
    return "line " + std::to_string(line + 1) + ": ours \"" +
           a.substr(start, std::min<size_t>(120, a.size() - start)) + "\" / other \"" +
           b.substr(start, std::min<size_t>(120, b.size() - start)) + "\"";
}

}  // namespace

TEST(XmlCorpus, StandardModeMatchesPeersAndRoundTrips) {
    if (!HaveXmllint()) {
        GTEST_SKIP() << "xmllint is not installed (package libxml2-utils)";
    }
    const std::vector<std::string> files = CorpusFiles();
    if (files.empty()) {
        GTEST_SKIP() << "no installed XML files found";
    }
    // The process id keeps test runs going on at the same time from overwriting each other's file.
    // The same file serves as PugiTree's scratch output and later as the target of WriteFile.
    const std::string written =
        (fs::temp_directory_path() / ("kxbase_corpus_" + std::to_string(getpid()) + ".xml"))
            .string();
    const std::wstring writtenPath(written.begin(), written.end());
    size_t accepted = 0, parseErrors = 0, treeDifferences = 0, writeFailures = 0,
           rejectedWrites = 0, roundTripDifferences = 0;
    std::vector<std::string> details;
    const auto note = [&details](const std::string& text) {
        // Caps the printed details only; the counters still include every failure.
        if (details.size() < 40) {
            details.push_back(text);
        }
    };
    for (const std::string& file : files) {
        if (!XmllintAccepts(file)) {
            continue;
        }
        ++accepted;
        COXParser parser;
        const Parsed ours = ParseStandard(parser, file);
        // An error reported through the callback fails the file even when the parser returns 1.
        // The tree and the round trip are then not looked at.
        if (ours.result != 1 || !ours.errors.empty()) {
            ++parseErrors;
            note(file + ": parse " + std::to_string(ours.result) + " " +
                 (ours.errors.empty() ? "" : ours.errors.front()));
            continue;
        }
        {
            std::ifstream in(file, std::ios::binary);
            // The extra parentheses around the first iterator keep this from being read as a
            // function declaration.
            const std::string bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
            const bool declaresEntities = bytes.find("<!ENTITY") != std::string::npos;
            const std::string theirs = PugiTree(file, written, declaresEntities);
            // Attribute order is ignored only where the tree may come from xmllint's rewritten
            // output; for other documents the order must match too.
            const bool same = declaresEntities
                                  ? AttributesSorted(theirs) == AttributesSorted(ours.tree)
                                  : theirs == ours.tree;
            // A difference here doesn't end the work on this file: writing and reading back are
            // still checked.
            if (!same) {
                ++treeDifferences;
                note(file + ": tree differs from pugixml's at " +
                     FirstDifference(ours.tree, theirs));
            }
        }
        // Removes what PugiTree may have left under this name, so that the checks below can't read
        // xmllint's output in place of ours.
        std::remove(written.c_str());
        if (parser.WriteFile(writtenPath.c_str()) != 1) {
            ++writeFailures;
            note(file + ": WriteFile failed");
            continue;
        }
        if (!XmllintAccepts(written)) {
            ++rejectedWrites;
            note(file + ": xmllint rejects the written file");
            continue;
        }
        // A fresh parser, so that nothing from the first parse can carry over into the reread
        // tree.
        COXParser again;
        const Parsed reread = ParseStandard(again, written);
        // Compared with our first tree rather than pugixml's, and with the attributes in their
        // order.
        if (reread.result != 1 || !reread.errors.empty() || reread.tree != ours.tree) {
            ++roundTripDifferences;
            note(file + ": written file reads back differently at " +
                 FirstDifference(reread.tree, ours.tree) +
                 (reread.errors.empty() ? "" : " " + reread.errors.front()));
        }
    }
    std::remove(written.c_str());
    std::printf(
        "%zu files, %zu accepted by xmllint: %zu parse errors, %zu trees unlike pugixml's, "
        "%zu writes failed, %zu written files rejected by xmllint, %zu round trips "
        "differ\n",
        files.size(), accepted, parseErrors, treeDifferences, writeFailures, rejectedWrites,
        roundTripDifferences);
    for (const std::string& detail : details) {
        std::printf("  %s\n", detail.c_str());
    }
    // The checks come after the loop and don't stop at the first failure, so one run reports all
    // five counts.
    EXPECT_EQ(parseErrors, 0u);
    EXPECT_EQ(treeDifferences, 0u);
    EXPECT_EQ(writeFailures, 0u);
    EXPECT_EQ(rejectedWrites, 0u);
    EXPECT_EQ(roundTripDifferences, 0u);
}
