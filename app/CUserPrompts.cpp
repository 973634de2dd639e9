/*
 * The default prompts: Qt's file pickers, modal QMessageBox boxes run with exec, and opening a
 * folder in the desktop's file manager. Each method stands alone and keeps no state between calls,
 * so any one can be overridden on its own. stopQuestion maps three custom buttons to an Answer,
 * and asks a second confirming question before it gives No.
 */
#include "app/CUserPrompts.h"

#include "privilege/CRootHandOver.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

// QFileDialog returns an empty string when cancelled; ShowDirsOnly hides plain files.
QString CUserPrompts::pickFolder(const QString& start) {
    return QFileDialog::getExistingDirectory(nullptr, QString(), start, QFileDialog::ShowDirsOnly);
}

// The filter text is translated so its labels follow the language. ";;" separates the image filter
// from the all-files one.
QString CUserPrompts::pickImageFile(const QString& start) {
    return QFileDialog::getOpenFileName(
        nullptr, QString(), start,
        QCoreApplication::translate(
            "CUserPrompts",
            "磁盘映像 (*.img *.dd *.raw *.bin *.iso *.E01 *.e01 *.Ex01);;所有文件 (*)"));
}

namespace {

// A box sizes itself to its text: a short text under a long caption leaves
// the caption cut. The box is made as wide as the caption and the title
// bar's buttons.
void fitCaption(QMessageBox& box, const QString& caption) {
    // If the box's layout is not a grid, nothing is added and the box keeps its own width.
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid)
        return;
    constexpr int kTitleBarButtons = 160;
    // The caption's width is measured in the box's own font, and the title-bar allowance is added
    // to it.
    const int width = box.fontMetrics().horizontalAdvance(caption) + kTitleBarButtons;
    // The spacer has zero height and spans every column of a new bottom row, so it only widens the
    // box.
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

} // namespace

void CUserPrompts::message(QWidget* owner, const QString& text, const QString& caption) {
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, owner);
    fitCaption(box, caption);
    box.exec();
}

void CUserPrompts::warning(QWidget* owner, const QString& text, const QString& caption) {
    QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Ok, owner);
    box.exec();
}

CUserPrompts::Answer CUserPrompts::question(QWidget* owner, const QString& text,
                                            const QString& caption) {
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No,
                    owner);
    // Yes is the answer the program's questions recommend.
    box.setDefaultButton(QMessageBox::Yes);
    // Any other result, including Escape or the close box, counts as No.
    return box.exec() == QMessageBox::Yes ? Answer::Yes : Answer::No;
}

CUserPrompts::Answer CUserPrompts::stopQuestion(QWidget* owner, const QString& text,
                                                const QString& caption) {
    // The buttons say what they do: "No" read as "do not stop" in English.
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::NoButton, owner);
    QPushButton* save = box.addButton(QCoreApplication::translate("CUserPrompts", "停止并保存"),
                                      QMessageBox::AcceptRole);
    QPushButton* goOn = box.addButton(QCoreApplication::translate("CUserPrompts", "继续扫描"),
                                      QMessageBox::RejectRole);
    QPushButton* discard = box.addButton(QCoreApplication::translate("CUserPrompts", "放弃"),
                                         QMessageBox::DestructiveRole);
    // Escape and Enter both go on scanning, so a hasty key never stops the scan.
    box.setEscapeButton(goOn);
    box.setDefaultButton(goOn);
    box.exec();
    if (box.clickedButton() == save)
        return Answer::Yes;
    // Any closing other than save or discard, such as Escape, the close box or go on, is
    // Dismissed.
    if (box.clickedButton() != discard)
        return Answer::Dismissed;
    // Nothing found and not yet saved can be had back: asked once more.
    QMessageBox sure(
        QMessageBox::Warning, caption,
        QCoreApplication::translate("CUserPrompts",
                                    "停止扫描,不再保存已找到的照片吗?已经保存的照片留在文件夹里。"),
        QMessageBox::NoButton, owner);
    QPushButton* yes = sure.addButton(QCoreApplication::translate("CUserPrompts", "放弃"),
                                      QMessageBox::DestructiveRole);
    QPushButton* back = sure.addButton(QCoreApplication::translate("CUserPrompts", "继续扫描"),
                                       QMessageBox::RejectRole);
    sure.setEscapeButton(back);
    sure.setDefaultButton(back);
    sure.exec();
    // Only the confirming button gives No; backing out by Escape or the other button gives
    // Dismissed.
    return sure.clickedButton() == yes ? Answer::No : Answer::Dismissed;
}

void CUserPrompts::openFolder(const QString& path) {
    if (path.isEmpty())
        return;
    // The folder is first opened through the root hand-over; only when that returns false does
    // QDesktopServices open it.
    if (CRootHandOver::openFolderAsUser(QFile::encodeName(path).toStdString()))
        return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

// exec blocks until the dialog is closed.
void CUserPrompts::showDialog(QDialog* dialog) {
    dialog->exec();
}
