/*
 * Reads the capture time from a JPEG's EXIF data with libexif. read parses at most kHeadBytes of
 * the JPEG. It tries DateTimeOriginal with its OffsetTimeOriginal first, and falls back to IFD0's
 * DateTime with OffsetTime. parse turns the "YYYY:MM:DD HH:MM:SS" text into a time_t. It treats
 * the text as UTC shifted by the offset when one parses, and as local time through mktime
 * otherwise.
 */
#include "output/CPhotoDate.h"

#include <libexif/exif-data.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

// The text of an ASCII entry, up to its terminator.
std::string entryText(ExifData* data, ExifIfd ifd, ExifTag tag) {
    // A missing entry, a non-ASCII entry or one without data gives an empty string, which parse
    // rejects by its length.
    ExifEntry* entry = exif_content_get_entry(data->ifd[ifd], tag);
    if (!entry || entry->format != EXIF_FORMAT_ASCII || !entry->data)
        return {};
    const char* text = reinterpret_cast<const char*>(entry->data);
    const size_t size = entry->size;
    // Stops at the first NUL, or at the entry's stated size when it has none.
    return std::string(text, std::find(text, text + size, '\0'));
}

// "+HH:MM" or "-HH:MM" in seconds east of UTC.
bool parseOffset(const std::string& offset, long& seconds) {
    int hours = 0, minutes = 0;
    char sign = 0, end = 0;
    // Six characters exactly, with only three conversions filled, so a trailing character is
    // refused.
    if (offset.size() != 6 ||
        std::sscanf(offset.c_str(), "%c%2d:%2d%c", &sign, &hours, &minutes, &end) != 3)
        return false;
    if ((sign != '+' && sign != '-') || hours > 14 || minutes > 59)
        return false;
    // Example: "+05:30" gives (5 * 60 + 30) * 60 = 19800; "-08:00" gives -28800.
    seconds = (long(hours) * 60 + minutes) * 60 * (sign == '-' ? -1 : 1);
    return true;
}

} // namespace

bool CPhotoDate::parse(const std::string& date, const std::string& offset, time_t& when) {
    int year, month, day, hour, minute, second;
    char end = 0;
    // The colon positions are checked directly, and the trailing %c makes any extra character
    // produce a seventh conversion, so the text is refused.
    if (date.size() != 19 || date[4] != ':' || date[7] != ':' || date[13] != ':' ||
        std::sscanf(date.c_str(), "%4d:%2d:%2d %2d:%2d:%2d%c", &year, &month, &day, &hour, &minute,
                    &second, &end) != 6)
        return false;
    if (year < 1900 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > 59 || hour < 0 || minute < 0 || second < 0)
        return false;
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    long east = 0;
    // timegm reads the fields as UTC; subtracting the offset gives the true instant. Example:
    // 12:00:00 with "+02:00" gives 10:00 UTC. Both branches normalise parts, which the check below
    // relies on.
    if (parseOffset(offset, east)) {
#ifdef _WIN32
        when = ::_mkgmtime(&parts) - east;
#else
        when = timegm(&parts) - east;
#endif
    } else {
        // -1 lets mktime decide whether daylight saving applied on that date.
        parts.tm_isdst = -1;
        when = std::mktime(&parts);
    }
    // A day the month does not have (31 April) comes back moved on.
    return parts.tm_mday == day && parts.tm_mon == month - 1;
}

bool CPhotoDate::read(const unsigned char* jpeg, size_t length, time_t& when) {
    // Capped at kHeadBytes, and kept within the unsigned int that libexif's size parameter takes.
    const unsigned int size = unsigned(std::min(length, kHeadBytes));
    std::unique_ptr<ExifData, void (*)(ExifData*)> data(exif_data_new_from_data(jpeg, size),
                                                        exif_data_unref);
    if (!data)
        return false;
    // The || tries the original capture time first; the second parse runs only when the first
    // fails.
    return parse(entryText(data.get(), EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL),
                 entryText(data.get(), EXIF_IFD_EXIF, EXIF_TAG_OFFSET_TIME_ORIGINAL), when) ||
           parse(entryText(data.get(), EXIF_IFD_0, EXIF_TAG_DATE_TIME),
                 entryText(data.get(), EXIF_IFD_EXIF, EXIF_TAG_OFFSET_TIME), when);
}
