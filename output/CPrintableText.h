#pragma once

#include <string>

// Text from hostile places (a resume file, a path, a file system's label)
// made safe to print on a terminal or in a log: control characters, DEL and
// the C1 controls as UTF-8 are written as \xHH, so no escape sequence in
// them reaches the terminal. Everything else, UTF-8 text included, is kept.
class CPrintableText {
public:
    static std::string of(const std::string& text);
};
