/*
 * Turns what the scan engine reports (counts, sector and cluster positions, outcome and reason
 * codes) into the scan window's texts in the person's language. Each static method looks up one
 * source text under the "CScanText" translation context, marked with QT_TRANSLATE_NOOP so the
 * translation tools collect it, and splices numbers in with QString::arg. The methods keep no
 * state and need no order of calls. summary and caption both read a finished
 * CScanFrontEnd::tagResult: summary joins its counts into one text, and caption picks a single
 * headline from the same result.
 */
#include "app/CScanText.h"

#include <QCoreApplication>

namespace {

// The context passed here must match the one inside each QT_TRANSLATE_NOOP, or the lookup finds
// nothing and the Chinese source text is shown as it stands.
QString text(const char* source) {
    return QCoreApplication::translate("CScanText", source);
}

} // namespace

QString CScanText::totalSectors(uint64_t sectors) {
    return text(QT_TRANSLATE_NOOP("CScanText", "总扇区:%1")).arg(sectors);
}

QString CScanText::sweptSectors(uint64_t sectors) {
    return text(QT_TRANSLATE_NOOP("CScanText", "已扫描:%1个扇区")).arg(sectors);
}

// Example: cluster 1 of 3 gives 33.333…, shown as "33.33%". A clusterCount of 0 gives "0.00%"
// rather than dividing by zero.
QString CScanText::sweptPercent(uint64_t cluster, uint64_t clusterCount) {
    // Figured as the sweep figures it, in single precision.
    const float share =
        clusterCount ? static_cast<float>(double(cluster) * 100 / double(clusterCount)) : 0.0f;
    return QString::number(double(share), 'f', 2) + QLatin1Char('%');
}

QString CScanText::percent(double share) {
    return QString::number(share, 'f', 2) + QLatin1Char('%');
}

QString CScanText::found(uint32_t count) {
    return text(QT_TRANSLATE_NOOP("CScanText", "找到%1个文件")).arg(count);
}

QString CScanText::writing() {
    return text(QT_TRANSLATE_NOOP("CScanText", "搜索完成,文件恢复中..."));
}

QString CScanText::saved(uint32_t count) {
    return text(QT_TRANSLATE_NOOP("CScanText", "成功恢复%1个文件")).arg(count);
}

// Integer division truncates: 2 of 3 gives 200 / 3 = 66, shown as "66%", not 67%. A total of 0
// gives "0%".
QString CScanText::writtenPercent(uint64_t handled, uint64_t total) {
    return QString::number(total ? handled * 100 / total : 0) + QLatin1Char('%');
}

// The first sentence, with seconds and saved count, is always there. Each later clause is added
// only when its count is above zero, and the duplicate and partial clauses only for a thorough
// sweep. Example: renamed 2 and everything else 0 gives the first sentence plus the renamed
// clause.
QString CScanText::summary(const CScanFrontEnd::tagResult& result) {
    QString out = text(QT_TRANSLATE_NOOP("CScanText", "用时%1秒,成功恢复%2个文件"))
                      .arg(result.seconds)
                      .arg(result.saved);
    if (result.renamed > 0)
        out += text(QT_TRANSLATE_NOOP("CScanText", ",其中%1个因同名文件已存在而另存新名"))
                   .arg(result.renamed);
    if (result.identical > 0)
        out += text(QT_TRANSLATE_NOOP("CScanText", ",%1个已存在相同文件,未重复写入"))
                   .arg(result.identical);
    if (result.thorough && result.duplicatesSkipped > 0)
        out +=
            text(QT_TRANSLATE_NOOP("CScanText", ",跳过%1个重复文件")).arg(result.duplicatesSkipped);
    // The folder name goes in as an argument, outside the translated text, so every language shows
    // the same literal folder name.
    if (result.thorough && result.partialFiles > 0)
        out += text(QT_TRANSLATE_NOOP("CScanText", ",%1个不完整文件存入%2文件夹"))
                   .arg(result.partialFiles)
                   .arg(QStringLiteral("partial"));
    // An unfinished sweep and unreadable sectors each start on a new line. Their percentages use
    // arg with field width 0, 'f' and 2 decimals, so 40.125 shows as "40.13" before the literal
    // percent sign.
    if (!result.sweptWhole)
        out += QLatin1Char('\n') +
               text(QT_TRANSLATE_NOOP("CScanText", "扫描未完成:已扫描%1个扇区,共%2个扇区(%3%)"))
                   .arg(result.sweptSectors)
                   .arg(result.totalSectors)
                   .arg(result.sweptPercent, 0, 'f', 2);
    if (result.unreadableSectors > 0)
        out += QLatin1Char('\n') +
               text(QT_TRANSLATE_NOOP("CScanText", "%1个扇区无法读取,已跳过(占%2%)"))
                   .arg(result.unreadableSectors)
                   .arg(result.unreadablePercent, 0, 'f', 2);
    return out;
}

// The checks run in a fixed order, and the first match wins: an unfinished scan, then unreadable
// sectors, then photos found but not saved. Example: complete, no unreadable sectors, found 10 and
// saved 9 gives the "some photos not saved" caption.
QString CScanText::caption(const CScanFrontEnd::tagResult& result) {
    if (!result.complete)
        return text(QT_TRANSLATE_NOOP("CScanText", "扫描终止"));
    if (result.unreadableSectors > 0)
        return text(QT_TRANSLATE_NOOP("CScanText", "扫描完成,部分扇区无法读取"));
    // Done only when every photo found is in the folder.
    if (result.saved < result.found)
        return text(QT_TRANSLATE_NOOP("CScanText", "扫描结束,部分照片未能保存"));
    return text(QT_TRANSLATE_NOOP("CScanText", "扫描完成"));
}

// CannotWrite, and any value outside the named cases, fall through to the general write-failure
// text after the switch.
QString CScanText::notWritten(CScanFrontEnd::NotWritten why) {
    switch (why) {
    case CScanFrontEnd::NotWritten::DiskFull:
        return text(QT_TRANSLATE_NOOP("CScanText", "保存的盘已满"));
    case CScanFrontEnd::NotWritten::CannotCreate:
        return text(QT_TRANSLATE_NOOP("CScanText", "无法在输出文件夹中创建这个文件"));
    case CScanFrontEnd::NotWritten::SourceUnreadable:
        return text(QT_TRANSLATE_NOOP("CScanText", "无法从扫描的盘读出这张照片"));
    case CScanFrontEnd::NotWritten::FolderGone:
        return text(QT_TRANSLATE_NOOP("CScanText", "输出文件夹已无法访问"));
    case CScanFrontEnd::NotWritten::CannotWrite:
        break;
    }
    return text(QT_TRANSLATE_NOOP("CScanText", "写入输出文件夹失败"));
}

QString CScanText::resumeLater() {
    return text(QT_TRANSLATE_NOOP("CScanText",
                                  "这个输出文件夹里保存着没有完成的扫描,以后可以接着进行:再次选择"
                                  "同一个盘和同一个输出文件夹,开始扫描时选择继续。"));
}

QString CScanText::preparing() {
    return text(QT_TRANSLATE_NOOP("CScanText", "正在初始化,请等待......"));
}

// sourceName is put in as given, for %1.
QString CScanText::searching(const QString& sourceName) {
    return text(QT_TRANSLATE_NOOP("CScanText", "正在搜索%1盘文件")).arg(sourceName);
}
