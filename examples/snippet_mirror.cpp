// Mirror pointers: a pointer that the pointed-to object clears when it goes away.
#include "snippet_drive.h"

struct Document {
    CNotifyPtr notifier;  // tells every registered mirror pointer when the document dies
};

class DocumentRef : public CKXMirrorPtr {
public:
    void ClearMirrorPtr() override { document = nullptr; }
    Document* document = nullptr;
};

int main() {
    UsePrivateDriveC();
    DocumentRef ref;
    {
        Document doc;
        ref.document = &doc;
        doc.notifier.AddNotifyPtr(&ref);  // remove it with RemoveNotifyPtr if ref dies first
    }
    std::printf("document pointer after the document died: %p\n",
                static_cast<void*>(ref.document));  // null
    return 0;
}
