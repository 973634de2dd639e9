#pragma once

#include "imaging/CImagingFrontEnd.h"
#include "imaging/CRescueMap.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

class CDevice;

// Copies a source into an image file the way GNU ddrescue does, so that a
// failing card is read as little as possible:
//   pass 1 (copying) reads the untried areas in large reads, and skips ahead
//     past every read that fails or is slow, by a step that doubles with each
//     such read in a row; the areas it skipped are read next, in large
//     reads without skipping; a failed large read is marked non-trimmed;
//   pass 2 (trimming) reads each non-trimmed area one sector at a time from
//     its leading edge forwards and from its trailing edge backwards, each up
//     to the first sector that fails; what lies between is non-scraped;
//   pass 3 (scraping) reads the non-scraped areas one sector at a time;
//   optional retries read the bad sectors again, one at a time.
// Each good sector is written into the image at its own offset once read;
// the map records what was read, and is saved (through saveMap) often, so
// that a killed copy goes on where it stopped. The image is written at
// least as far as the map says before each save.
class CImager {
public:
    enum class Outcome {
        Finished,   // every area tried (some may have stayed bad)
        Stopped,    // the front end asked to stop
        SourceLost, // the source went away (unplugged)
        Failed,     // the image or the map could not be written (failure())
    };
    struct tagSettings {
        uint32_t largeRead = 64u << 10; // bytes of a pass-1 read (as ddrescue's cluster)
        // Reads grow up to this size, doubling with each good read in a row
        // (back to largeRead after one that fails or is slow).
        uint32_t longestRead = 1u << 20;
        uint64_t firstSkip = 64u << 10; // the first step past a failed or slow read
        uint32_t retries = 0;           // retry passes over the bad sectors
        double slowReadSeconds = 0.5;   // a large read taking this long is slow
        double mapSaveSeconds = 1.0;    // the map is saved at least this often
        // Seconds on the clock that times each read (the tests give their
        // own); empty: the steady clock.
        std::function<double()> readClock;
    };
    // Saves the map; false with why. The copy stops when it cannot.
    using MapSaver = std::function<bool(const CRescueMap&, std::string&)>;

    CImager(CDevice& source, int imageFd, CRescueMap& map, MapSaver saveMap,
            const tagSettings& settings);

    Outcome run(CImagingFrontEnd* frontEnd);
    const std::string& failure() const { return why; }
    uint64_t readErrors() const { return errors; }

private:
    enum class ReadResult { Good, Failed, Lost, WriteFailed };

    bool copyPass(bool skipping);
    bool trimPass();
    bool scrapePass();
    bool retryPass(bool forwards);
    // Reads [pos, pos + length) and writes what it read into the image;
    // good receives the bytes read from pos on before a failure.
    ReadResult copy(uint64_t pos, uint32_t length, uint64_t& good, bool& slow);
    // Reads [from, to) (one sector or less) and marks it bad when it fails.
    ReadResult copySector(uint64_t from, uint64_t to);
    // Saves the map when it is due (or now); false when the copy must end.
    bool checkpoint(bool now);
    // Reports progress when it is due (or now); false when asked to stop.
    bool keepGoing(bool now);
    void enterPhase(CRescueMap::Phase phase, uint32_t pass);
    double readClockNow() const;

    CDevice& source;
    int image;
    CRescueMap& map;
    MapSaver saver;
    tagSettings settings;
    uint32_t sector;
    CImagingFrontEnd* frontEnd = nullptr;
    unsigned char* buffer = nullptr;
    std::string why;
    Outcome ending = Outcome::Finished;
    uint64_t errors = 0;
    uint64_t passBytes = 0;
    uint64_t runBytes = 0;  // bytes read into the image by this run
    uint64_t unflushed = 0; // bytes written since the last writeback was started
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point lastSaved;
    std::chrono::steady_clock::time_point lastShown;
};
