/*
 * Gathers what a front end shows before a sweep: the fallback warning first, then the access's own
 * warnings. collect returns plain lines and collectCoded returns tagSweepWarning values. Both go
 * through rawFallbackCoded, so the plain fallback line is the text of the coded one.
 */
#include "volume/CSweepWarnings.h"

#include "platform/CDevice.h"
#include "volume/CVolumeAccess.h"

#include <cstring>

std::vector<std::string> CSweepWarnings::collect(CDevice& device, CVolumeOpener::Choice choice,
                                                 CVolumeOpener::Kind kind, CVolumeAccess& access) {
    std::vector<std::string> warnings;
    const std::string fallback = rawFallback(device, choice, kind);
    if (!fallback.empty())
        warnings.push_back(fallback);
    const std::string own = access.volumeWarning();
    if (!own.empty())
        warnings.push_back(own);
    return warnings;
}

std::vector<tagSweepWarning> CSweepWarnings::collectCoded(CDevice& device,
                                                          CVolumeOpener::Choice choice,
                                                          CVolumeOpener::Kind kind,
                                                          CVolumeAccess& access) {
    std::vector<tagSweepWarning> warnings;
    tagSweepWarning fallback = rawFallbackCoded(device, choice, kind);
    if (!fallback.text.empty())
        warnings.push_back(std::move(fallback));
    // The coded path takes the access's volumeWarnings, one entry per warning line, where collect
    // takes the single volumeWarning string.
    for (tagSweepWarning& own : access.volumeWarnings())
        warnings.push_back(std::move(own));
    return warnings;
}

std::string CSweepWarnings::rawFallback(CDevice& device, CVolumeOpener::Choice choice,
                                        CVolumeOpener::Kind kind) {
    return rawFallbackCoded(device, choice, kind).text;
}

tagSweepWarning CSweepWarnings::rawFallbackCoded(CDevice& device, CVolumeOpener::Choice choice,
                                                 CVolumeOpener::Kind kind) {
    // A chosen access, or an automatic choice that found a file system, needs no fallback warning;
    // the empty tagSweepWarning has text "", which the callers drop.
    if (choice != CVolumeOpener::Choice::Auto || kind != CVolumeOpener::Kind::Raw)
        return {};
    // The file system is told by the first sectors: when they cannot be
    // read, "nothing recognised" is not "no file system", and the sweep
    // that follows takes in the photos still in use as well.
    std::vector<unsigned char> sector(device.sectorSize() ? device.sectorSize() : 512);
    uint32_t got = 0;
    int error = 0;
    // One sector is read at offset 0, using 512 bytes when the device reports sector size 0. Any
    // successful read means no warning, even a short one, since got is not checked.
    if (device.readAt(0, sector.data(), uint32_t(sector.size()), got, error))
        return {};
    // The error number goes into values, as BootSectorUnreadable declares, and strerror words it
    // for the text.
    return {tagSweepWarning::Code::BootSectorUnreadable,
            {uint64_t(error)},
            "the boot sector of " + device.path() + " cannot be read (" + std::strerror(error) +
                "), so its file system is unknown: every sector is swept, and photos still in use "
                "are recovered too"};
}
