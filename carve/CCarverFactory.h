#pragma once

#include "carve/CCarver.h"

#include <memory>

class CVolumeAccess;

// The carving modes: the one place that knows which of them this build has.
class CCarverFactory {
public:
    enum class Mode { Default, Thorough };
    // The most threads the thorough mode decodes on.
    static constexpr uint32_t kMaxDecodeThreads = 64;
    struct tagChoice {
        Mode mode = Mode::Default;
        // Thorough: the files cut short or not decoding are kept (partials).
        bool keepPartial = false;
        // Thorough: photos come with the bytes their decoding read, for a
        // sweep that writes them as they are found.
        bool keepBytes = false;
        // Thorough: the threads that decode (0: one for each processor, up
        // to kMaxDecodeThreads).
        uint32_t decodeThreads = 0;
    };

    // True when this build has the mode.
    static bool has(Mode mode);
    // The chosen mode over access; a mode the build lacks carves by the
    // default rules.
    static std::unique_ptr<CCarver> make(const tagChoice& choice, CVolumeAccess* access,
                                         uint32_t sectorSize, CCarver::tagHooks hooks);
};
