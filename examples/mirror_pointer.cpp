// Mirror pointers: a window keeps a pointer to a document; when the document dies, the
// document's notifier clears that pointer, so the window never uses a dangling one.
#include <cstdio>
#include <string>

#include "mirror/KXMirrorPtr.h"
#include "mirror/NotifyPtr.h"

// The object that may go away embeds a notifier.
class CDocument {
public:
    explicit CDocument(std::string title) : m_title(std::move(title)) {}
    ~CDocument() { std::printf("document \"%s\" is destroyed\n", m_title.c_str()); }

    const std::string& Title() const { return m_title; }
    CNotifyPtr m_notify;

private:
    std::string m_title;
};

// A window's pointer to a document. It registers itself with the document's notifier, and
// removes itself again before it points elsewhere or goes away.
class CDocumentLink : public CKXMirrorPtr {
public:
    explicit CDocumentLink(const char* window) : m_window(window) {}
    CDocumentLink(const CDocumentLink&) = delete;
    CDocumentLink& operator=(const CDocumentLink&) = delete;
    ~CDocumentLink() override { Attach(nullptr); }

    void Attach(CDocument* document) {
        if (m_pDocument != nullptr) {
            m_pDocument->m_notify.RemoveNotifyPtr(this);
        }
        m_pDocument = document;
        if (m_pDocument != nullptr) {
            m_pDocument->m_notify.AddNotifyPtr(this);
        }
    }

    void Show() const {
        if (m_pDocument != nullptr) {
            std::printf("%s shows \"%s\"\n", m_window, m_pDocument->Title().c_str());
        } else {
            std::printf("%s shows nothing\n", m_window);
        }
    }

    // Called by the document's notifier while the document is being destroyed: forget it, and
    // touch nothing of it any more.
    void ClearMirrorPtr() override {
        std::printf("%s forgets its document\n", m_window);
        m_pDocument = nullptr;
    }

private:
    const char* m_window;
    CDocument* m_pDocument = nullptr;
};

int main() {
    CDocumentLink editor("editor");
    CDocumentLink preview("preview");
    {
        CDocument report("report.txt");
        editor.Attach(&report);
        preview.Attach(&report);
        std::printf("\"%s\" has %d mirror pointers\n", report.Title().c_str(),
                    report.m_notify.m_arrMirrorPtr.GetSize());
        editor.Show();
        preview.Show();
    }
    editor.Show();
    preview.Show();

    CDocument notes("notes.txt");
    editor.Attach(&notes);
    preview.Attach(&notes);
    preview.Attach(nullptr);  // unregistered: the notifier will not call it
    editor.Show();
    std::printf("the owner clears its mirror pointers itself:\n");
    notes.m_notify.DoClearMirrorPtr();
    editor.Show();
    return 0;
}
