#pragma once

#include "scan/CScanFrontEnd.h"

#include <QWidget>

#include <utility>
#include <vector>

class QLabel;
class QListWidget;
class QPushButton;

// What a scan came to, shown in the scan window once it is over and kept
// there until the person closes it: how many photos were found and saved,
// each one not saved and why, the stretches that could not be read,
// whether the sweep can be taken up later, and what to do next (look at
// the folder, scan another drive, try the thorough mode).
class CResultView : public QWidget {
    Q_OBJECT
public:
    // A photo not saved: its name, why in plain words, the system's words.
    struct tagNotSaved {
        QString name;
        QString why;
        QString detail;
    };

    explicit CResultView(QWidget* parent = nullptr);

    // summary is the summary text as the box showed it; thoroughOffered
    // shows the suggestion to sweep again in the thorough mode.
    void showResult(const CScanFrontEnd::tagResult& result, const QString& summary,
                    const std::vector<tagNotSaved>& notSaved,
                    const std::vector<std::pair<uint64_t, uint64_t>>& unreadable,
                    bool thoroughOffered);

    QLabel* headline() const { return headlineLabel; }
    QLabel* counts() const { return countsLabel; }
    QListWidget* notSavedList() const { return notSaved; }
    // Whether the sweep can be taken up later (shown when it did not finish).
    QLabel* resumeNote() const { return resumeLabel; }
    QPushButton* thoroughButton() const { return thorough; }

signals:
    void openFolderClicked();
    void otherDriveClicked();
    void thoroughClicked();

private:
    QLabel* headlineLabel;
    QLabel* countsLabel;
    QLabel* summaryLabel;
    QListWidget* notSaved;
    QLabel* unreadableLabel;
    QLabel* resumeLabel;
    QLabel* suggestionLabel;
    QPushButton* thorough;
    QPushButton* openFolder;
    QPushButton* otherDrive;
};
