/*
 * Turns the engine's open-failure and sweep-warning codes into translated sentences with advice,
 * and builds the yes/no questions that put those sentences before a sweep. Each code has its own
 * text. Code::Other falls back to the system's error message or the engine's own line, and the
 * engine's line is appended last as a labelled detail.
 */
#include "app/CReasonText.h"

#include <QCoreApplication>

#include <cstring>

namespace {

// Translated under the same context as the QT_TRANSLATE_NOOP marks, so each marked source finds
// its translation.
QString text(const char* source) {
    return QCoreApplication::translate("CReasonText", source);
}

// The way to the rights to read a drive, said wherever they are missing.
QString rightsAdvice() {
    // Shared by the codes about missing rights, so they give the same way out.
    return text(QT_TRANSLATE_NOOP("CReasonText",
                                  "请安装udisks2(在终端中运行 sudo apt install udisks2)后重试,"
                                  "或者以管理员身份启动本程序(在终端中运行 sudo vallora)。"));
}

// A value the warning does not carry reads as 0 rather than reading past the end.
uint64_t valueAt(const tagSweepWarning& warning, size_t index) {
    return index < warning.values.size() ? warning.values[index] : 0;
}

} // namespace

QString CReasonText::openFailure(const COpenFailureText::tagFailure& failure) {
    using Code = COpenFailureText::Code;
    switch (failure.code) {
    case Code::NoRights:
        return text(QT_TRANSLATE_NOOP("CReasonText", "你没有读取它的权限。")) + QLatin1Char('\n') +
               rightsAdvice();
    case Code::NoRightsRoute:
        return text(QT_TRANSLATE_NOOP("CReasonText",
                                      "读取这个盘需要管理员权限,但这台电脑上没有可以临时获得"
                                      "权限的组件。")) +
               QLatin1Char('\n') + rightsAdvice();
    case Code::RightsNotGranted:
        return text(QT_TRANSLATE_NOOP("CReasonText",
                                      "读取这个盘需要管理员权限,但没有获得(密码没有输入或不对,"
                                      "或者不允许这个用户)。")) +
               QLatin1Char('\n') +
               text(QT_TRANSLATE_NOOP("CReasonText",
                                      "请再试一次并输入管理员密码,或者以管理员身份启动本程序"
                                      "(在终端中运行 sudo vallora)。"));
    case Code::NotFound:
        return text(QT_TRANSLATE_NOOP("CReasonText",
                                      "找不到它,它可能已被拔出或移走。请重新插入后在列表中"
                                      "重新选择。"));
    case Code::NotADevice:
        return text(QT_TRANSLATE_NOOP("CReasonText",
                                      "它不是一个盘,也不是磁盘映像文件。请在列表中选择一个盘,"
                                      "或者选择一个磁盘映像文件。"));
    case Code::IsFolder:
        return text(QT_TRANSLATE_NOOP("CReasonText",
                                      "选择的是一个文件夹。请在列表中选择一个盘,或者选择一个"
                                      "磁盘映像文件。"));
    case Code::Unreadable:
        return text(QT_TRANSLATE_NOOP("CReasonText",
                                      "读取时出错,盘可能已经损坏或没有接好。请检查连接(可以换"
                                      "一个读卡器或接口)后重试。"));
    case Code::FileSystemUnreadable:
        return text(QT_TRANSLATE_NOOP("CReasonText", "这个盘的文件系统(%1)已损坏,无法按它读取。"))
            .arg(QString::fromLatin1(CVolumeOpener::kindText(failure.kind)));
    case Code::Other:
        break;
    }
    // Code::Other lands here with the system's message for failure.error, decoded from the local
    // encoding.
    return text(QT_TRANSLATE_NOOP("CReasonText", "系统拒绝了打开它(%1)。请确认选择的是正确的盘"
                                                 "或文件后重试。"))
        .arg(QString::fromLocal8Bit(std::strerror(failure.error)));
}

QString CReasonText::sweepWarning(const tagSweepWarning& warning) {
    using Code = tagSweepWarning::Code;
    switch (warning.code) {
    case Code::BootSectorUnreadable:
        return text(QT_TRANSLATE_NOOP("CReasonText",
                                      "无法读取这个盘的第一个扇区,因此不知道它的文件系统。将逐个"
                                      "扇区扫描整个盘,盘上现有的照片也会被找到。"));
    case Code::FatSizedForSmallerClusters:
    case Code::RootOutsideVolume:
    case Code::RootNotADirectory:
    case Code::RootNamesOutside:
    case Code::FolderMisplaced:
        // The five codes about a layout that does not match share one text. Its figure is
        // values[2] for FatSizedForSmallerClusters and values[1] for the other four, and it shows
        // 0 if that value is absent.
        return text(QT_TRANSLATE_NOOP("CReasonText",
                                      "这个盘开头记录的格式(每簇%1个扇区)与盘上的内容不符,可能"
                                      "被改写过。扫描可能读错位置,找回的照片可能有损坏。"))
            .arg(valueAt(warning, warning.code == Code::FatSizedForSmallerClusters ? 2 : 1));
    case Code::RootUnreadable:
        return text(QT_TRANSLATE_NOOP("CReasonText",
                                      "无法读取这个盘的根目录,盘可能有损坏。扫描会跳过读不出的"
                                      "地方。"));
    case Code::JournalUnclean:
        return text(QT_TRANSLATE_NOOP("CReasonText",
                                      "这个盘上次没有正常卸载(例如直接拔出),有些改动还没有写入。"
                                      "扫描按盘上现在的记录进行,个别照片可能找不到。"));
    case Code::BitmapsOffVolume:
        return text(QT_TRANSLATE_NOOP("CReasonText",
                                      "这个盘有%1个区域的记录已损坏,这些区域不会被扫描,其中的"
                                      "照片可能找不到。"))
            .arg(valueAt(warning, 0));
    case Code::Other:
        break;
    }
    // Code::Other shows the engine's own line, untranslated.
    return QString::fromStdString(warning.text);
}

QString CReasonText::sweepWarningsQuestion(const std::vector<tagSweepWarning>& warnings) {
    // The question reads as a heading, then each warning after a blank line in the order given,
    // then the recommendation to answer Yes, then the engine's line of every warning as details,
    // so those lines never split the translated part.
    QString out = text(QT_TRANSLATE_NOOP("CReasonText", "扫描前请注意:"));
    for (const tagSweepWarning& warning : warnings)
        out += QStringLiteral("\n\n") + sweepWarning(warning);
    out += QStringLiteral("\n\n") +
           text(QT_TRANSLATE_NOOP("CReasonText",
                                  "建议选择“是”开始扫描:扫描只读取这个盘,不会改动它。如果找到"
                                  "的照片很少,可以再用深度扫描试一次。"));
    // A warning with an empty engine line adds nothing here.
    for (const tagSweepWarning& warning : warnings)
        out += detail(warning.text);
    return out;
}

QString CReasonText::rawSweepQuestion(const COpenFailureText::tagFailure& failure) {
    // The failure's explanation comes first, then the offer to sweep every sector, then the
    // engine's line.
    return openFailure(failure) + QStringLiteral("\n\n") +
           text(QT_TRANSLATE_NOOP("CReasonText",
                                  "建议选择“是”,改为逐个扇区扫描整个盘。这样不区分已用和空闲"
                                  "的空间,盘上现有的照片也会被再次找到。")) +
           detail(failure.text);
}

QString CReasonText::detail(const std::string& engineLine) {
    // An empty line gives an empty result, so callers may append it whether or not there is a
    // line.
    if (engineLine.empty())
        return {};
    return QStringLiteral("\n\n") + text(QT_TRANSLATE_NOOP("CReasonText", "详细信息:%1"))
                                        .arg(QString::fromStdString(engineLine));
}

// Appended to a drive's entry in the list; the hint below is its tooltip.
QString CReasonText::needsRightsMark() {
    return text(QT_TRANSLATE_NOOP("CReasonText", "(需要管理员权限)"));
}

QString CReasonText::needsRightsHint() {
    return text(QT_TRANSLATE_NOOP("CReasonText",
                                  "读取这个盘需要管理员权限:开始扫描时会要求输入管理员密码。"));
}
