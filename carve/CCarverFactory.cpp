/*
 * Builds the carving mode a sweep chose. The thorough mode exists only when VALLORA_WITH_THOROUGH
 * is nonzero.
 */
#include "carve/CCarverFactory.h"

#include "carve/CDefaultCarver.h"

#if VALLORA_WITH_THOROUGH
#include "carve/CThoroughCarver.h"
#endif

bool CCarverFactory::has(Mode mode) {
    return mode == Mode::Default || VALLORA_WITH_THOROUGH;
}

std::unique_ptr<CCarver> CCarverFactory::make(const tagChoice& choice, CVolumeAccess* access,
                                              uint32_t sectorSize, CCarver::tagHooks hooks) {
#if VALLORA_WITH_THOROUGH
    if (choice.mode == Mode::Thorough)
        return std::make_unique<CThoroughCarver>(access, sectorSize, choice.keepPartial,
                                                 std::move(hooks), choice.keepBytes,
                                                 choice.decodeThreads);
#else
    (void)choice;
    (void)access;
#endif
    // Reached for Default, and for Thorough in a build without it. The thorough options
    // (keepPartial, keepBytes, decodeThreads) are then unused.
    return std::make_unique<CDefaultCarver>(sectorSize, std::move(hooks));
}
