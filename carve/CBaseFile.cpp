/*
 * Gives candidates a default testSector that never ends or gives up, and names found files by
 * their position.
 */
#include "carve/CBaseFile.h"

CBaseFile::Verdict CBaseFile::testSector(uint64_t, const unsigned char*, uint32_t) {
    return Verdict::Continue;
}

// Sector 10 with startByte 512 gives "1992-512.jpg"; startByte 0 gives "1992.jpg".
std::string CBaseFile::fileName() const {
    // Files are named by their first sector + 1982.
    std::string name = std::to_string(startSector + 1982);
    if (startByte != 0)
        name += "-" + std::to_string(startByte);
    return name + ".jpg";
}
