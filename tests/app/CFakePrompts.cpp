/*
 * Each call records its text in the public lists and returns the value preset in the fields.
 * warning() goes through message(), so warnings also land in messages and captions.
 */
#include "CFakePrompts.h"

#include <QDialog>

QString CFakePrompts::pickFolder(const QString& start) {
    pickerStart = start;
    return folderToPick;
}

QString CFakePrompts::pickImageFile(const QString&) {
    return imageToPick;
}

void CFakePrompts::message(QWidget*, const QString& text, const QString& caption) {
    messages << text;
    captions << caption;
    // The hook runs after the text is recorded, so it already sees it in messages.
    if (whileMessageShown)
        whileMessageShown();
}

void CFakePrompts::warning(QWidget* owner, const QString& text, const QString& caption) {
    warnings << text;
    message(owner, text, caption);
}

CUserPrompts::Answer CFakePrompts::question(QWidget*, const QString& text, const QString&) {
    ++questions;
    questionTexts << text;
    if (whileQuestionShown)
        whileQuestionShown();
    return answer;
}

CUserPrompts::Answer CFakePrompts::stopQuestion(QWidget* owner, const QString& text,
                                                const QString& caption) {
    // Counted and recorded as an ordinary question.
    return question(owner, text, caption);
}

void CFakePrompts::openFolder(const QString& path) {
    openedFolders << path;
}

void CFakePrompts::showDialog(QDialog* dialog) {
    // Recorded as "name: title".
    dialogsShown << dialog->objectName() + QStringLiteral(": ") + dialog->windowTitle();
}
