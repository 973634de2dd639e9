#pragma once

#include <QComboBox>

// The drive list: tells its dialog just before it drops down, so that the
// list is rebuilt every time the user opens it, and whether an entry was
// reached by the arrow keys on the closed list (which move the choice, and
// must not start what choosing from the open list starts).
class CDriveCombo : public QComboBox {
    Q_OBJECT
public:
    explicit CDriveCombo(QWidget* parent = nullptr);
    void showPopup() override;
    // True while a key on the closed list is handled; the entry chosen
    // before it.
    bool movedByKeys() const { return keysMoving; }
    int indexBeforeKeys() const { return keysFrom; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    bool keysMoving = false;
    int keysFrom = -1;

signals:
    void aboutToDropDown();
};
