/*
 * Feeds the copy into an image file to the scan window. Each progress report becomes the window's
 * caption and a bar position out of a fixed 1000 steps. The copy is told to stop once the window
 * is abandoned or asks for any stop.
 */
#include "app/CImagingProgress.h"

#include "app/CScanDig.h"

#include <QCoreApplication>

namespace {

constexpr uint64_t kBarSteps = 1000;

QString tr(const char* source) {
    return QCoreApplication::translate("CImagingProgress", source);
}

QString passText(const tagImagingProgress& p) {
    switch (p.phase) {
    case CRescueMap::Phase::Copying:
        // Pass 0 or 1 is the first copy; any later Copying pass copies what was skipped.
        return p.pass <= 1 ? tr("第1遍:复制读得快的部分") : tr("第1遍:复制跳过的部分");
    case CRescueMap::Phase::Trimming:
        return tr("第2遍:修整坏区边缘");
    case CRescueMap::Phase::Scraping:
        return tr("第3遍:逐扇区读取坏区");
    case CRescueMap::Phase::Retrying:
        return tr("重试坏扇区(第%1次)").arg(p.pass);
    case CRescueMap::Phase::Finished:
        break;
    }
    return tr("复制完成");
}

} // namespace

QString CImagingProgress::text(const tagImagingProgress& p) {
    // An empty source counts as 100%, and the bar below as full, so neither divides by zero.
    const double percent = p.size ? double(p.finished) * 100 / double(p.size) : 100;
    QString line = tr("正在复制成映像文件,%1,已读取%2%,剩余%3个区域,%4个坏区")
                       .arg(passText(p))
                       .arg(percent, 0, 'f', 2)
                       .arg(p.skippedAreas)
                       .arg(p.badAreas);
    if (p.secondsLeft >= 0 && p.phase != CRescueMap::Phase::Finished)
        line += tr(",约剩%1分钟").arg(qint64(p.secondsLeft / 60) + 1);
    return line;
}

void CImagingProgress::imagingProgress(const tagImagingProgress& p) {
    dialog->setCaption(text(p));
    dialog->setProgressRange(kBarSteps);
    dialog->setProgressPos(p.size ? p.finished * kBarSteps / p.size : kBarSteps);
}

bool CImagingProgress::imagingStopRequested() {
    return dialog->abandonFlag().load() ||
           dialog->stopRequest() != CScanFrontEnd::StopRequest::Running;
}
