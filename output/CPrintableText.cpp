/*
 * Copies text byte by byte into a new string. Bytes below 0x20 and DEL are written as \xHH
 * escapes, as are the two-byte UTF-8 forms of U+0080 to U+009F; every other byte is copied as it
 * is.
 */
#include "output/CPrintableText.h"

namespace {

// The lead byte of the two-byte UTF-8 sequences U+0080 to U+00BF; the C1
// controls are U+0080 to U+009F.
constexpr unsigned char kLatin1Lead = 0xC2;
constexpr unsigned char kC1First = 0x80;
constexpr unsigned char kC1Last = 0x9F;

void putEscaped(std::string& out, unsigned char c) {
    static const char kHex[] = "0123456789ABCDEF";
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
}

} // namespace

std::string CPrintableText::of(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            putEscaped(out, c);
        } else if (c == kLatin1Lead && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= kC1First &&
                   static_cast<unsigned char>(text[i + 1]) <= kC1Last) {
            // A 0xC2 is escaped only when a next byte exists and lies in 0x80 to 0x9F. Both bytes
            // then go out escaped and i skips the second, so C2 85 becomes \xC2\x85.
            putEscaped(out, c);
            putEscaped(out, static_cast<unsigned char>(text[++i]));
        } else {
            out += char(c);
        }
    }
    return out;
}
