// kxleaks --stacks: the call stacks of the leaked blocks, from the stack file the memory tracker
// writes beside its memory log, with each frame's function, file and line where addr2line finds
// them.
#pragma once

#include <string>

namespace KxTool {

// The stack file beside a memory log: its name with "Stacks" before the extension
// (KXtestMemory.log gives KXtestMemoryStacks.log).
std::string StackFileOf(const std::string& logFile);

// Appends to out, for each block of stackFileText (already decoded to wide text), its leak line
// and its frames symbolised, one frame a line.
void FormatLeakStacks(const std::wstring& stackFileText, std::string& out);

}  // namespace KxTool
