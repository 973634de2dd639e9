// report.xml in a build without libxml2 (VALLORA_WITH_REPORT off): the
// front ends offer no report there, and a report asked for all the same is
// told as not written.
#include "output/CDfxmlReport.h"

#include <stdexcept>

std::string CDfxmlReport::document(const tagReportSource&, const tagReportScan&,
                                   const CRecoveryLog&) {
    throw std::runtime_error("this build writes no report");
}

bool CDfxmlReport::write(int, const std::string&, uid_t, gid_t, std::string&, std::string& error) {
    error = "this build writes no report";
    return false;
}

tagReportSource CDfxmlReport::describeSource(const std::string&, const CDevice&, const std::string&,
                                             CVolumeOpener::Choice, CVolumeOpener::Kind) {
    return {};
}
