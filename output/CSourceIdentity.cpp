/*
 * Builds a source's identity from its size, sector size, detected file system, volume serial and a
 * SHA-256 over its head and evenly spread samples, and compares a recorded identity with a found
 * one, naming the first field that differs.
 */
#include "output/CSourceIdentity.h"

#include "platform/CDevice.h"
#include "platform/CFsProbe.h"
#ifndef _WIN32
#include "platform/CProbeMirror.h"
#endif
#include "output/CPrintableText.h"
#include "output/CSha256.h"
#include "volume/CVolumeOpener.h"

#include <algorithm>
#include <vector>

bool CSourceIdentity::of(CDevice& device, tagSourceIdentity& identity) {
    identity.byteSize = device.byteSize();
    identity.sectorSize = device.sectorSize();
    identity.fileSystem = CVolumeOpener::detect(device);
    identity.serial = device.descriptor() >= 0 ? CFsProbe::volumeSerial(device.descriptor()) : "";
#ifndef _WIN32
    // A container-format source is probed through a CProbeMirror of it, replacing any serial read
    // from the raw descriptor.
    if (!device.containerFormat().empty())
        identity.serial = CFsProbe::volumeSerial(CProbeMirror(device).descriptor());
#endif
    auto readInto = [&device](uint64_t offset, std::vector<unsigned char>& bytes) {
        int error = 0;
        return device.readExactly(offset, bytes.data(), uint32_t(bytes.size()), error);
    };
    CSha256 digest;
    // The head is kHeadBytes, or the whole source if smaller; any failed read fails the identity.
    std::vector<unsigned char> bytes(size_t(std::min<uint64_t>(kHeadBytes, identity.byteSize)));
    if (!readInto(0, bytes))
        return false;
    digest.update(bytes.data(), bytes.size());
    if (identity.byteSize >= uint64_t(kHeadBytes) + kSampleBytes) {
        // Example: for a 1 GiB source, spread is (1073741824 - 1048576 - 4096) / 64 = 16760768, so
        // sample k starts at 1048576 + 16760768·k and the 64th ends exactly at the source's end.
        const uint64_t spread = (identity.byteSize - kHeadBytes - kSampleBytes) / kSamples;
        bytes.resize(kSampleBytes);
        for (uint32_t k = 1; k <= kSamples; ++k) {
            if (!readInto(kHeadBytes + spread * k, bytes))
                return false;
            digest.update(bytes.data(), bytes.size());
        }
    }
    identity.digest = digest.hexDigest();
    return true;
}

std::string CSourceIdentity::difference(const tagSourceIdentity& recorded,
                                        const tagSourceIdentity& found) {
    // Only what was recorded is told, escaped: the source opened may be a
    // file the person running the program could not read themselves.
    auto shown = [](const std::string& text) {
        return text.empty() ? std::string("none") : CPrintableText::of(text);
    };
    // Fields are compared in a fixed order, so only the first mismatch is told, with the digest
    // last.
    if (found.byteSize != recorded.byteSize)
        return "its size is not the " + std::to_string(recorded.byteSize) + " bytes recorded";
    if (found.sectorSize != recorded.sectorSize)
        return "its sectors do not hold the " + std::to_string(recorded.sectorSize) +
               " bytes recorded";
    if (found.fileSystem != recorded.fileSystem)
        return "its file system is not the one recorded (" + shown(recorded.fileSystem) + ")";
    if (found.serial != recorded.serial)
        return "its file system identifier is not the one recorded (" + shown(recorded.serial) +
               ")";
    if (found.digest != recorded.digest)
        return "its bytes differ (the first " + std::to_string(kHeadBytes >> 10) +
               " KiB, or pieces spread over it)";
    return "";
}
