// The sizes the parser can hold, as settings that tests lower to reach them with small inputs.
#pragma once

#include <cstddef>

// The longest text, in characters, that one node takes from a parse (a quick string holds fewer
// than 2^32 - 1); a longer one fails the parse with error 113. Returns the previous limit; 0
// restores the default.
std::size_t OXSetMaxNodeText(std::size_t characters);
std::size_t OXMaxNodeText();
// The longest text, in characters, that Parse reads (lines and columns count in int); a longer
// one fails the parse with error 113 and keeps the previous tree.
std::size_t OXSetMaxParseText(std::size_t characters);
std::size_t OXMaxParseText();
