#pragma once

#include <QCoreApplication>
#include <QString>

// The publisher's names and lines that the dialogs show.
class CPublisher {
public:
    static constexpr const char* kShortName = "Vallora";
    static constexpr const char* kDisplayName = QT_TRANSLATE_NOOP("CPublisher", "Vallora 照片恢复");
    // The caption and the About box give the one version the build has.
    static constexpr const char* kCaptionVersion = " v%1";
    static constexpr const char* kAboutVersion = QT_TRANSLATE_NOOP("CPublisher", "，%1 版");
    static constexpr const char* kAboutNotice =
        QT_TRANSLATE_NOOP("CPublisher", "免费软件，只读扫描，不改动被扫描的盘");
    static constexpr const char* kStatusNotice =
        QT_TRANSLATE_NOOP("CPublisher", "请勿向要扫描的盘写入文件");
    // The settings key the program names at start-up; nothing is stored.
    static constexpr const char* kSettingsKey = "应用程序向导生成的本地应用程序";

    // One of the lines above in the user's language.
    static QString text(const char* line) {
        return QCoreApplication::translate("CPublisher", line);
    }
    // The program's version, from the build.
    static QString version() { return QStringLiteral(VALLORA_VERSION); }
    // The main window's caption: the name and the version. The desktop adds
    // the program's display name to every caption that does not end with
    // it, so the display name is this caption.
    static QString caption() {
        return text(kDisplayName) + QString::fromLatin1(kCaptionVersion).arg(version());
    }
};
