/*
 * Sets up and runs the Qt application. It registers the compiled-in resources once, installs
 * translators for the system locale, sets the program's names and icon, and runs the main dialog.
 * InitInstance installs the translations before it builds the dialog, so the dialog's texts are
 * already translated, and the event loop ends when the dialog finishes or asks for the program to
 * end.
 */
#include "app/CValloraApp.h"

#include "app/CPublisher.h"
#include "app/CValloraDlg.h"

#include <QIcon>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

static void registerResources() {
    Q_INIT_RESOURCE(vallora);
    Q_INIT_RESOURCE(vallora_translations);
}

CValloraApp::CValloraApp(int& argc, char** argv) : QApplication(argc, argv) {
    initResources();
}

void CValloraApp::initResources() {
    // A function-local static runs its initializer only once, so the calls from the constructor
    // and from installTranslations register the resources a single time.
    static const bool done = (registerResources(), true);
    (void)done;
}

bool CValloraApp::installTranslations(const QLocale& locale) {
    initResources();
    // The static translators outlive each call. Those from an earlier call are removed and freed
    // first, so calling again for another locale replaces them.
    static std::unique_ptr<QTranslator> own, qt;
    for (auto* installed : {&own, &qt}) {
        if (*installed)
            QCoreApplication::removeTranslator(installed->get());
        installed->reset();
    }
    bool ok = true;
    const QString qtFolder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // Chinese gets only Qt's qtbase translator; every other language gets only the program's
    // English file.
    if (locale.language() == QLocale::Chinese) {
        // The texts are Chinese already; Qt's own buttons and dialogs follow.
        qt = std::make_unique<QTranslator>();
        ok = qt->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), qtFolder);
    } else {
        own = std::make_unique<QTranslator>();
        ok = own->load(QStringLiteral(":/i18n/vallora_en.qm"));
    }
    for (auto* loaded : {&own, &qt}) {
        // A translator that did not load, or loaded empty, is freed rather than installed; ok
        // still reports how the load went.
        if (*loaded && !(*loaded)->isEmpty())
            QCoreApplication::installTranslator(loaded->get());
        else
            loaded->reset();
    }
    return ok;
}

int CValloraApp::InitInstance() {
    installTranslations(QLocale());
    setApplicationName(QString::fromUtf8(CPublisher::kShortName));
    setApplicationDisplayName(CPublisher::caption());
    setDesktopFileName(QStringLiteral("vallora"));
    setWindowIcon(QIcon(QStringLiteral(":/vallora/vallora.png")));
    // Named as the program always has; nothing is stored under it.
    setOrganizationName(QString::fromUtf8(CPublisher::kSettingsKey));
    // The main dialog hides itself during a scan: that must not end the program.
    setQuitOnLastWindowClosed(false);

    CValloraDlg dialog;
    // Either the dialog finishing or its request to end the program ends the event loop with code
    // 0.
    connect(&dialog, &QDialog::finished, this, [] { QCoreApplication::exit(0); });
    connect(&dialog, &CValloraDlg::programEndRequested, this, [] { QCoreApplication::exit(0); });
    dialog.show();
    return exec();
}
