/// \file
/// Export macro of the library: the library builds with hidden visibility, and only what carries
/// KXBASE_API is visible to the modules that link it.
#pragma once

#define KXBASE_API __attribute__((visibility("default")))
