#pragma once

#include <cstdint>
#include <string>

// What a report tells of the machine a run is made on, and of the run.
struct tagRunEnvironment {
    bool hasSystem = false; // the system's names below were found
    std::string sysname;    // "Linux", "Windows"
    std::string release;
    std::string version;
    std::string host;
    std::string arch;
    std::string commandLine; // as typed, each word quoted where a shell would need it
    bool hasUid = false;     // Windows has no user ids
    uint64_t uid = 0;
};

class CRunEnvironment {
public:
    static tagRunEnvironment current();
};
