/*
 * Maps the names a person types to Choice values, detects the file system on a device, resolves a
 * Choice and the detected name to a Kind, and builds the matching CVolumeAccess. open runs detect,
 * resolve and build in that order and passes the device on to the access it builds. geometry and
 * describe then read sizes, detail and warning off that access for display. Byte-range errors
 * raised while an access parses its metadata leave build as CVolumeOpenError.
 */
#include "volume/CVolumeOpener.h"

#include "platform/CByteView.h"
#include "platform/CDevice.h"

#include "platform/CFsProbe.h"
#ifndef _WIN32
#include "platform/CProbeMirror.h"
#endif
#include "volume/CExFATVolumeAccess.h"
#if VALLORA_WITH_EXT
#include "volume/CExtVolumeAccess.h"
#endif
#include "volume/CFAT32VolumeAccess.h"
#include "volume/CFATVolumeAccess.h"
#include "volume/CNTFSAccessBuilder.h"
#include "volume/CNTFSVolumeAccess.h"
#include "volume/CRawVolumeAccess.h"
#include "volume/CVolumeOpenError.h"

bool CVolumeOpener::parseChoice(const std::string& text, Choice& choice) {
    // Only the exact lower-case names from choiceText match, and choice is left unchanged when
    // none does.
    for (Choice c : {Choice::Auto, Choice::Raw, Choice::Fat32, Choice::Ntfs, Choice::ExFat,
                     Choice::Fat, Choice::Ext}) {
        if (text == choiceText(c)) {
            choice = c;
            return true;
        }
    }
    return false;
}

const char* CVolumeOpener::choiceText(Choice choice) {
    switch (choice) {
    case Choice::Auto:
        return "auto";
    case Choice::Raw:
        return "raw";
    case Choice::Fat32:
        return "fat32";
    case Choice::Ntfs:
        return "ntfs";
    case Choice::ExFat:
        return "exfat";
    case Choice::Fat:
        return "fat";
    case Choice::Ext:
        return "ext";
    }
    // Reached only for a value outside the enumeration.
    return "auto";
}

const char* CVolumeOpener::kindText(Kind kind) {
    switch (kind) {
    case Kind::Raw:
        return "raw";
    case Kind::Fat32:
        return "FAT32";
    case Kind::Ntfs:
        return "NTFS";
    case Kind::ExFat:
        return "exFAT";
    case Kind::Fat:
        return "FAT12/FAT16";
    case Kind::Ext:
        return "ext2/3/4";
    }
    // Reached only for a value outside the enumeration.
    return "raw";
}

std::string CVolumeOpener::detect(CDevice& device) {
#ifndef _WIN32
    // A source with a container format is probed through a CProbeMirror descriptor, not through
    // its own; this branch exists only off Windows.
    if (!device.containerFormat().empty())
        return CFsProbe::probeDescriptor(CProbeMirror(device).descriptor());
#endif
    // Otherwise an open descriptor is probed directly, and without one (a descriptor below 0) the
    // path is probed.
    if (device.descriptor() >= 0)
        return CFsProbe::probeDescriptor(device.descriptor());
    return CFsProbe::probePath(device.path());
}

CVolumeOpener::Kind CVolumeOpener::resolve(Choice choice, const std::string& fileSystem) {
    switch (choice) {
    case Choice::Raw:
        return Kind::Raw;
    case Choice::Fat32:
        return Kind::Fat32;
    case Choice::Ntfs:
        return Kind::Ntfs;
    case Choice::ExFat:
        return Kind::ExFat;
    case Choice::Fat:
        return Kind::Fat;
    case Choice::Ext:
        return Kind::Ext;
    case Choice::Auto:
        break;
    }
    // Names are compared exactly and case matters: "exfat" is lower case, while "NTFS" and "FAT32"
    // are upper case. An empty name from detect falls through to Raw.
    if (fileSystem == "NTFS")
        return Kind::Ntfs;
    if (fileSystem == "FAT32")
        return Kind::Fat32;
    if (fileSystem == "FAT12" || fileSystem == "FAT16")
        return Kind::Fat;
    if (fileSystem == "exfat")
        return Kind::ExFat;
    if (fileSystem == "ext2" || fileSystem == "ext3" || fileSystem == "ext4")
        return Kind::Ext;
    return Kind::Raw;
}

std::unique_ptr<CVolumeAccess> CVolumeOpener::build(Kind kind, std::shared_ptr<CDevice> device) {
    try {
        // Only CByteRangeError is translated here; any other exception from an access constructor
        // passes through unchanged.
        return buildAccess(kind, std::move(device));
    } catch (const CByteRangeError&) {
        // A structure whose fields run outside the bytes read for it.
        throw CVolumeOpenError(std::string("the ") + kindText(kind) +
                               " metadata is corrupt (a field lies outside its structure)");
    }
}

std::unique_ptr<CVolumeAccess> CVolumeOpener::buildAccess(Kind kind,
                                                          std::shared_ptr<CDevice> device) {
    switch (kind) {
    case Kind::Fat32:
        return std::make_unique<CFAT32VolumeAccess>(std::move(device));
    case Kind::Ntfs:
        return buildNtfs(std::move(device));
    case Kind::ExFat:
        return std::make_unique<CExFATVolumeAccess>(std::move(device));
    case Kind::Fat:
        return std::make_unique<CFATVolumeAccess>(std::move(device));
    case Kind::Ext:
#if VALLORA_WITH_EXT
        // In a build with ext support this returns the ext access.
        return std::make_unique<CExtVolumeAccess>(std::move(device));
#else
        // In a build without ext support, an ext kind fails here as CVolumeOpenError, whether it
        // was chosen or detected.
        throw CVolumeOpenError("ext2/3/4 volumes are not read by this build of the program "
                               "(made without libext2fs)");
#endif
    case Kind::Raw:
        break;
    }
    // Raw, and any value outside the enumeration, build the raw access.
    return std::make_unique<CRawVolumeAccess>(std::move(device));
}

// The NTFS access: open the NTFS volume on the device, load its allocation
// bitmap and build the access over it.
std::unique_ptr<CVolumeAccess> CVolumeOpener::buildNtfs(std::shared_ptr<CDevice> device) {
    CNTFSAccessBuilder builder(std::move(device));
    std::unique_ptr<CNTFSVolumeAccess> access = builder.build();
    // The builder's description is stored on the access before the builder goes out of scope.
    access->setDescription(builder.describe());
    return access;
}

CVolumeOpener::tagOpened CVolumeOpener::open(std::shared_ptr<CDevice> device, Choice choice) {
    tagOpened opened;
    // Detection reads the device before build moves ownership of it into the access.
    opened.fileSystem = detect(*device);
    opened.kind = resolve(choice, opened.fileSystem);
    opened.access = build(opened.kind, std::move(device));
    return opened;
}

tagVolumeGeometry CVolumeOpener::geometry(Kind kind, CVolumeAccess& access) {
    tagVolumeGeometry g;
    g.sectorSize = access.getSectorSize();
    g.clusterSize = access.getClusterSize();
    g.clusterCount = access.getClusterCount();
    g.detail = access.volumeDetail();
    g.warning = access.volumeWarning();
    // The raw access reports every cluster free, so its count is clusterCount, taken without a
    // pass over the clusters.
    g.freeClusters = kind == Kind::Raw ? g.clusterCount : access.countFreeClusters();
    return g;
}

std::string CVolumeOpener::describe(const std::string& fileSystem, Choice choice, Kind kind,
                                    const tagVolumeGeometry& g) {
    std::string text;
    text +=
        "File system: " + (fileSystem.empty() ? std::string("not recognised") : fileSystem) + "\n";
    // "(auto)" marks an access that came from detection and "(chosen)" one the person named, even
    // when both give the same kind.
    text += std::string("Access: ") + kindText(kind) +
            (choice == Choice::Auto ? " (auto)" : " (chosen)") + "\n";
    text += "Sector size: " + std::to_string(g.sectorSize) + " bytes\n";
    text += "Cluster size: " + std::to_string(g.clusterSize) + " bytes\n";
    text += "Clusters: " + std::to_string(g.clusterCount) +
            ", free: " + std::to_string(g.freeClusters) + "\n";
    // The Volume and Warning lines appear only when their text is not empty.
    if (!g.detail.empty())
        text += "Volume: " + g.detail + "\n";
    if (!g.warning.empty())
        text += "Warning: " + g.warning + "\n";
    return text;
}
