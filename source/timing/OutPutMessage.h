/// \file
/// COutPutMessage: writes the timing statistics (CRecord) as a text report to
/// "C:\Temp\timing.log" and asks the shell to open it.
///
/// A report is a run of entries, each written as CR LF, its text, CR LF (so entries are parted
/// by one empty line), in the narrow code page: the heading, then per table (in ascending order
/// of table name) the table line, per function its line and statistics, the table summary and a
/// separator, and last the overall summary. With the superaddition mode of CTimingSet off each
/// report replaces the file, with it on the reports follow one another. A derived class may send
/// the entries elsewhere by overriding Clear, AddOneLine and Show.
#pragma once

#include "../platform/KxExport.h"
#include "../platform/KxString.h"

class KXBASE_API COutPutMessage {
public:
    /// Makes the folder "C:\Temp\" if needed; the report file is not touched.
    COutPutMessage();
    COutPutMessage(const COutPutMessage& other) = default;
    COutPutMessage& operator=(const COutPutMessage& other) = default;
    virtual ~COutPutMessage();

    /// Writes one report of all tables and shows it. Returns 1 when every entry was written; 0
    /// when an entry was lost (every entry is still tried and the report shown), or when a
    /// record counted 2^32 runs and wrapped to 0 (the report stops at its function line).
    /// The statistics are left as they are.
    int PrintRecord();

    /// Writes the same tables as JSON to "C:\Temp\timing.json" (see TimingViews.h), replacing
    /// the file. Returns 1 when written, else 0.
    int PrintJson();
    /// Writes them as an HTML page to "C:\Temp\timing.html", replacing the file, and with bShow
    /// opens the page with the desktop's viewer (as Show opens the report). Returns 1 when
    /// written, else 0 (the page is then not shown).
    int PrintHtml(bool bShow = true);

protected:
    /// Deletes the report file, so that the report starts a new one. Returns 1.
    virtual int Clear();
    /// Appends one entry: CR LF, strLine, CR LF. Returns 1 when written, else 0.
    virtual int AddOneLine(const CString& strLine);
    /// Opens the report file with the desktop's viewer.
    virtual void Show();

    /// Appends strText in the narrow code page at the end of the file strFile, making it when
    /// missing. Returns 1 when written, 0 when the file cannot be opened or written.
    int AppendFileContent(const CString& strFile, const CString& strText);

    CString m_strFilePath;  ///< the report file, "C:\Temp\timing.log"
};
