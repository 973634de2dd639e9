#pragma once

#include <QString>

class QDialog;
class QWidget;

// The boxes and pickers the dialogs put in front of the user, and the file
// manager they open. The program uses this class as it is; tests derive from
// it to answer without a person.
class CUserPrompts {
public:
    // How a question box was closed: Yes, No, or neither (Escape, the close
    // box, or the button that says to go on).
    enum class Answer { Yes, No, Dismissed };

    virtual ~CUserPrompts() = default;

    // A folder chosen by the user, starting at start; empty when cancelled.
    virtual QString pickFolder(const QString& start);
    // A disk image file chosen by the user; empty when cancelled.
    virtual QString pickImageFile(const QString& start);
    // A box with one OK button; returns once it is closed.
    virtual void message(QWidget* owner, const QString& text, const QString& caption);
    // A warning box with one OK button: something the user asked for cannot be done.
    virtual void warning(QWidget* owner, const QString& text, const QString& caption);
    // A box with Yes and No; Escape and the close box answer No. Yes, the
    // recommended answer the text names, is the default button.
    virtual Answer question(QWidget* owner, const QString& text, const QString& caption);
    // The question whether to stop a running scan. Its buttons: "停止并保存"
    // (Yes), "继续扫描" (Dismissed; Escape and the close box press it too) and
    // "放弃" (No, once a second box has confirmed it; else Dismissed).
    virtual Answer stopQuestion(QWidget* owner, const QString& text, const QString& caption);
    // Shows a window of the program's own (a photo larger) until it is closed.
    virtual void showDialog(QDialog* dialog);
    // Shows the folder in the desktop's file manager.
    virtual void openFolder(const QString& path);
};
