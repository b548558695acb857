// GetErrorText(code): the system's message for a Win32 code as the settings dialog and the
// download tasks show it: trailing blanks, line ends, full stops ("." and the ideographic
// "。") and NULs removed; "" when the system has no message for the code. Inserts such as
// "%1" stay as they are.
//
// Thread-safety: pure function over constant tables.
#pragma once

#include <string>

std::string GetErrorText(int code);
