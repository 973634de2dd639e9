/*
 * A combo box that signals just before its list opens, and flags any change of choice made by keys
 * or the wheel on the closed list.
 */
#include "app/CDriveCombo.h"

#include <QKeyEvent>
#include <QWheelEvent>

CDriveCombo::CDriveCombo(QWidget* parent) : QComboBox(parent) {}

void CDriveCombo::showPopup() {
    emit aboutToDropDown();
    QComboBox::showPopup();
}

void CDriveCombo::keyPressEvent(QKeyEvent* event) {
    // Both are set before the base class moves the choice, so handlers run during that move can
    // see them.
    keysFrom = currentIndex();
    keysMoving = true;
    QComboBox::keyPressEvent(event);
    keysMoving = false;
}

void CDriveCombo::wheelEvent(QWheelEvent* event) {
    // The wheel moves the choice as the arrow keys do.
    keysFrom = currentIndex();
    keysMoving = true;
    QComboBox::wheelEvent(event);
    keysMoving = false;
}
