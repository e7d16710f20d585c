// Real-world documents found at the paths their Debian packages install them to.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Documents.h"

namespace kxbench {
namespace {

// The package name is used only in the note about a file that could not be read.
struct InstalledFile {
    const char* name;
    const char* package;
    const char* path;
};

const InstalledFile kInstalledFiles[] = {
    {"freedesktop.org", "shared-mime-info", "/usr/share/mime/packages/freedesktop.org.xml"},
    {"iso_639-3", "iso-codes", "/usr/share/xml/iso-codes/iso_639-3.xml"},
    {"iso_3166-2", "iso-codes", "/usr/share/xml/iso-codes/iso_3166-2.xml"},
    {"xkb-base", "xkb-data", "/usr/share/X11/xkb/rules/base.xml"},
    {"svg-appearance", "adwaita-icon-theme",
     "/usr/share/icons/Adwaita/scalable/legacy/preferences-desktop-appearance-symbolic.svg"},
    {"svg-weather-fog", "adwaita-icon-theme",
     "/usr/share/icons/Adwaita/scalable/status/weather-fog-symbolic.svg"},
    {"svg-folder", "adwaita-icon-theme",
     "/usr/share/icons/Adwaita/scalable/places/folder-symbolic.svg"},
};

const char kDbusInterfaces[] = "/usr/share/dbus-1/interfaces";
const size_t kMaxDbusFiles = 3;

// An empty file counts as a failure too, so AddFile reports it like a missing one and no empty
// document is measured. Binary mode keeps the bytes exactly as they are on disk.
bool ReadFile(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream content;
    content << in.rdbuf();
    bytes = content.str();
    return !bytes.empty();
}

void AddFile(const std::string& name, const std::string& path, std::vector<Document>& documents,
             std::vector<std::string>& notes, const char* package) {
    // The fields are filled in the order name, origin, bytes. The text is read straight into the
    // document, which is then moved into the list, so a large file is not copied again.
    Document document{name, path, {}};
    if (ReadFile(path, document.bytes)) {
        documents.push_back(std::move(document));
    } else {
        notes.push_back("skipped " + name + ": " + path + " not found (package " + package + ")");
    }
}

// The largest few interface files, so that the table shows documents of some size.
void AddDbusInterfaces(std::vector<Document>& documents, std::vector<std::string>& notes) {
    std::error_code error;
    std::vector<std::filesystem::path> files;
    // With the error code argument, a directory that cannot be opened gives an empty range instead
    // of an exception. The loop is then skipped, and the empty list leads to the note below.
    for (const auto& entry : std::filesystem::directory_iterator(kDbusInterfaces, error)) {
        if (entry.is_regular_file(error) && entry.path().extension() == ".xml") {
            files.push_back(entry.path());
        }
    }
    if (files.empty()) {
        notes.push_back(std::string("skipped dbus interfaces: no *.xml in ") + kDbusInterfaces +
                        " (package dbus and the services that install interface files)");
        return;
    }
    // Sorts by descending size. The comparison must be strict: two files of equal size have to
    // compare false both ways, or std::sort has no valid order to work with.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
        std::error_code ignored;
        return std::filesystem::file_size(a, ignored) > std::filesystem::file_size(b, ignored);
    });
    // The minimum keeps resize from adding empty paths: 10 files are cut to 3, while 2 files stay
    // 2.
    files.resize(std::min(files.size(), kMaxDbusFiles));
    for (const auto& file : files) {
        // The label is the part after the last dot once the extension is gone:
        // org.example.Power.xml has the stem org.example.Power and becomes dbus-Power. A stem
        // without a dot is used whole.
        std::string stem = file.stem().string();
        size_t lastDot = stem.rfind('.');
        std::string shortName = lastDot == std::string::npos ? stem : stem.substr(lastDot + 1);
        AddFile("dbus-" + shortName, file.string(), documents, notes, "dbus");
    }
}

}  // namespace

// Documents keep the order of the table, with the D-Bus files last. A file that cannot be read
// leaves a note and no entry, so the result may be empty.
std::vector<Document> LoadInstalledDocuments(std::vector<std::string>& notes) {
    std::vector<Document> documents;
    for (const InstalledFile& file : kInstalledFiles) {
        AddFile(file.name, file.path, documents, notes, file.package);
    }
    AddDbusInterfaces(documents, notes);
    return documents;
}

}  // namespace kxbench
