// The main dialog's drive list, its output folder rules and its ends.
#include "CDiskImageMaker.h"
#include "CFakePrompts.h"
#include "CFakeSysfs.h"
#include "CLoopDevice.h"
#include "CMountPoint.h"
#include "CTempDir.h"
#include "app/CDriveCombo.h"
#include "app/CScanDig.h"
#include "app/CValloraDlg.h"
#include "platform/CDriveList.h"
#include "platform/CFileDevice.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Returns the device number of the file system holding path. The stat result is not checked;
// because st starts zeroed, a failed stat yields 0.
dev_t folderDevice(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    // buildMachine gives this number to sdz1, so the output folder counts as lying on sdz1 and on
    // its disk sdz.
    return st.st_dev;
}

// A machine with a fixed NVMe disk, a removable card, an optical drive, RAM
// and loop devices, an empty card slot, and the disk that holds the test's
// temporary folder (sdz, its partition sdz1).
void buildMachine(CFakeSysfs& fake, dev_t tempFolderDevice) {
    // Sizes are in 512-byte units. The expected list in driveListFromSysfs shows that sr0, loop0,
    // zram0, ram0 and the size-0 sdb are left out. Only the NVMe disk, the card, sdz and their
    // partitions remain.
    fake.addDisk("sda", makedev(8, 0), 2000000, true, "Card Reader");
    fake.addPartition("sda", "sda1", 1, makedev(8, 1), 1999000);
    fake.addDisk("sr0", makedev(11, 0), 700000, true, "DVD", "5");
    fake.addDisk("nvme0n1", makedev(259, 0), 1000000000, false, "Fast SSD");
    fake.addPartition("nvme0n1", "nvme0n1p2", 2, makedev(259, 2), 900000000);
    fake.addPartition("nvme0n1", "nvme0n1p10", 10, makedev(259, 10), 1000);
    fake.addPartition("nvme0n1", "nvme0n1p1", 1, makedev(259, 1), 1000000);
    fake.addDisk("loop0", makedev(7, 0), 1000, false);
    fake.addDisk("zram0", makedev(252, 0), 1000, false);
    fake.addDisk("ram0", makedev(1, 0), 1000, false);
    // Size 0 stands for a slot with no card in it, so it is not among the listed entries.
    fake.addDisk("sdb", makedev(8, 16), 0, true, "Empty Slot");
    fake.addDisk("sdz", makedev(65, 160), 4000000, false, "Temp Disk");
    // The partition takes the real device of the test's output folder, so the same-drive checks in
    // the dialog refuse folders under output while sdz or sdz1 is selected.
    fake.addPartition("sdz", "sdz1", 1, tempFolderDevice, 3900000);
    fake.addLabel("PHOTOS", "sda1");
    // The label carries a \x20 escape, and the list expects it decoded to "My Disk".
    fake.addLabel("My\\x20Disk", "nvme0n1p2");
}

// What check answers for an ordinary user: as root, in a child process
// that has become nobody.
bool asNobody(const std::function<bool()>& check) {
    // Not root: the current user is already an ordinary user, so the check runs in place without a
    // fork.
    if (::geteuid() != 0)
        return check();
    // The child answers through its exit code alone. _exit leaves the parent's exit handlers and
    // buffers alone in the child.
    const pid_t child = ::fork();
    if (child == 0) {
        // The group is dropped before the user, since setgid would be refused once the process is
        // no longer root. A failed drop exits with 2, which the parent reads as "cannot read".
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        ::_exit(check() ? 1 : 0);
    }
    // Only a normal exit with code 1 counts as readable. A crash, a signal or exit code 2 all give
    // false.
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

} // namespace

// Each slot gets a fresh fake machine from init and drops it in cleanup. The slots build dialogs
// against the fake sysfs and answer their prompts through CFakePrompts.
class TestAppDrives : public QObject {
    Q_OBJECT

private slots:
    // root holds the fake sysfs and dev trees. output is the folder whose device becomes sdz1, so
    // every slot sees the same machine.
    void init() {
        root = std::make_unique<CTempDir>();
        output = std::make_unique<CTempDir>();
        fake = std::make_unique<CFakeSysfs>(root->path());
        buildMachine(*fake, folderDevice(output->path()));
    }
    // Released in the reverse order of creation: the fake tree lives under root's folder.
    void cleanup() {
        fake.reset();
        output.reset();
        root.reset();
    }

    // The expected names are ordered by disk, with the partitions after their disk by partition
    // number: nvme0n1p10 follows nvme0n1p2, not nvme0n1p1.
    void driveListFromSysfs() {
        const auto entries = fake->driveList().list();
        QStringList names;
        for (const auto& entry : entries)
            names << QString::fromStdString(entry.name);
        // The list leaves out the optical drive, the RAM and zram disks, the loop device with no
        // backing file and the empty slot.
        QCOMPARE(names, QStringList({"nvme0n1", "nvme0n1p1", "nvme0n1p2", "nvme0n1p10", "sda",
                                     "sda1", "sdz", "sdz1"}));
        // Index 5 is sda1 in the order checked above.
        const tagDriveEntry& card = entries[5];
        QCOMPARE(card.devicePath, fake->devRoot() + "/sda1");
        // 1999000 units of 512 bytes give 1023488000 bytes, which the display text below rounds to
        // "1.0 GB".
        QCOMPARE(card.sizeBytes, 1999000ull * 512);
        QCOMPARE(card.label, std::string("PHOTOS"));
        QVERIFY(card.removable);
        QVERIFY(card.partition);
        QCOMPARE(card.deviceNumber, makedev(8, 1));
        // Index 2 is nvme0n1p2, whose raw label My\x20Disk comes back with the escape decoded.
        QCOMPARE(entries[2].label, std::string("My Disk"));
        QVERIFY(!entries[0].removable);
        // The text is the path, then the size, the quoted label and the removable mark. The disk
        // line below shows the model in place of a label: 1000000000 units × 512 = 512000000000
        // bytes, written "512.0 GB", so the sizes are in decimal units.
        QCOMPARE(CDriveList::displayText(card),
                 fake->devRoot() + "/sda1  1.0 GB  \"PHOTOS\"  (可移动)");
        QCOMPARE(CDriveList::displayText(entries[0]),
                 fake->devRoot() + "/nvme0n1  512.0 GB  Fast SSD");
        QCOMPARE(card.fileSystem, std::string());
    }

    // The file system udev found is shown, named as the program names it.
    void driveListShowsFileSystems() {
        // For vfat the version string (FAT16) is what is shown. exfat and ext4 are shown under
        // their type names.
        fake->addFileSystem(makedev(8, 1), "exfat", "1.0");
        fake->addFileSystem(makedev(259, 2), "ext4", "1.0");
        fake->addFileSystem(makedev(259, 1), "vfat", "FAT16");
        const auto entries = fake->driveList().list();
        // Index 1 is nvme0n1p1, index 2 nvme0n1p2 and index 5 sda1, as in driveListFromSysfs.
        QCOMPARE(entries[1].fileSystem, std::string("FAT16"));
        QCOMPARE(entries[2].fileSystem, std::string("ext4"));
        QCOMPARE(entries[5].fileSystem, std::string("exfat"));
        // The file system goes between the size and the label.
        QCOMPARE(CDriveList::displayText(entries[5]),
                 fake->devRoot() + "/sda1  1.0 GB  exfat  \"PHOTOS\"  (可移动)");
        QCOMPARE(entries[0].fileSystem, std::string());
    }

    // A second fake machine whose sda1 holds the output folder's device. The running system is
    // named through the path passed to driveList, so sda and its partition become the system disk.
    void listProtectsTheSystemDiskAndFollowsCards() {
        CTempDir machine;
        CFakeSysfs box(machine.path());
        // The output folder stands in for the path of the running system; its device marks sda1
        // and so sda.
        const dev_t system = folderDevice(output->path());
        box.addDisk("sda", makedev(8, 0), 4000000, false, "System SSD");
        box.addPartition("sda", "sda1", 1, system, 3900000);
        box.addDisk("sdb", makedev(8, 16), 15523840, true, "Card Reader");
        box.addPartition("sdb", "sdb1", 1, makedev(8, 17), 15521792);
        box.addFileSystem(makedev(8, 17), "vfat", "FAT32");
        box.addMount(makedev(8, 17), "/media/me/CARD", "vfat");
        // An attached loop device is listed with its backing file. loop4 has size 0 and is left
        // out, so only loop3 appears.
        box.addLoop("loop3", makedev(7, 3), 16384, "/home/me/card.img");
        box.addDisk("loop4", makedev(7, 4), 0, false); // nothing attached
        // The running system lies on sda.
        const auto entries = box.driveList(output->path()).list();
        QStringList names;
        for (const auto& entry : entries)
            names << QString::fromStdString(entry.name);
        // loop3 sorts first, and the size-0 loop4 is missing from the list.
        QCOMPARE(names, QStringList({"loop3", "sda", "sda1", "sdb", "sdb1"}));
        // 16384 × 512 = 8388608 bytes, shown as "8.4 MB". The image mark is followed by the
        // backing file's path.
        QCOMPARE(CDriveList::displayText(entries[0]),
                 box.devRoot() + "/loop3  8.4 MB  映像 /home/me/card.img");
        QCOMPARE(CDriveList::displayText(entries[2]), box.devRoot() + "/sda1  2.0 GB  (系统盘)");
        QCOMPARE(CDriveList::displayText(entries[4]),
                 box.devRoot() + "/sdb1  7.9 GB  FAT32  挂载于 /media/me/CARD  (可移动)");
        // The whole disk and its partition carry the system-disk flag. The loop device and the
        // card do not.
        QVERIFY(entries[1].systemDisk && entries[2].systemDisk);
        QVERIFY(!entries[0].systemDisk && !entries[3].systemDisk && !entries[4].systemDisk);

        // The first entry that is not the system's is chosen; the system's never.
        CFakePrompts prompts;
        // Added before the dialog is built. Since it sorts last, picking loop3 shows the choice is
        // "first entry not on the system disk", not "last" or "some removable".
        box.addDisk("sdz", makedev(65, 160), 1000, false); // sorts last
        CDriveList systemFirst = box.driveList(output->path());
        CValloraDlg dialog(&prompts, systemFirst, QUrl());
        CDriveCombo* combo = dialog.driveCombo();
        // loop3 is index 0 and not on the system disk, so it is chosen. sda and sda1, the system
        // disk, are passed over.
        QCOMPARE(dialog.selectedSource().name, std::string("loop3"));
        // A card put in: the list follows and the choice stays.
        combo->setCurrentIndex(combo->findData(QString::fromStdString(box.devRoot() + "/sdb1")));
        // The count is taken after the card sdb1 is chosen, so the refresh below can be checked
        // both for the added entry and for the kept choice.
        const int before = combo->count();
        box.addDisk("sdc", makedev(8, 32), 2000, true);
        dialog.refreshDrivesIfChanged();
        QCOMPARE(combo->count(), before + 1);
        QCOMPARE(dialog.selectedSource().name, std::string("sdb1"));
        // Index 1 is sda. Its tooltip ends with the system-disk mark.
        QVERIFY(combo->itemData(1, Qt::ToolTipRole).toString().endsWith("(系统盘)"));
    }

    // An empty sys and dev tree gives no drives at all.
    void emptyMachineSelectsNothing() {
        CTempDir empty;
        CFakePrompts prompts;
        CValloraDlg dialog(&prompts, CDriveList(empty.path() + "/sys", empty.path() + "/dev"),
                           QUrl());
        // No drive is chosen, so the index is -1 and the selected source has an empty path.
        QCOMPARE(dialog.driveCombo()->currentIndex(), -1);
        // The image-file chooser is always the last entry, even with no drives.
        QCOMPARE(dialog.driveCombo()->count(), 1); // only the image-file chooser
        QVERIFY(dialog.selectedSource().path.empty());
        // With nothing selected any folder is accepted.
        prompts.folderToPick = QString::fromStdString(output->path());
        dialog.OnBnClickedBrowse();
        QVERIFY(prompts.messages.isEmpty());
        QCOMPARE(dialog.outputFolder(), prompts.folderToPick);
    }

    // The fake machine lists 8 drives, so the combo holds 9 entries with the image chooser at
    // index 8.
    void listIsRebuiltOnDropDown() {
        CFakePrompts prompts;
        CValloraDlg dialog(&prompts, fake->driveList(), QUrl());
        CDriveCombo* combo = dialog.driveCombo();
        QCOMPARE(combo->currentIndex(), 0);
        // The 8 listed drives plus the image-file chooser.
        QCOMPARE(combo->count(), 9);
        QCOMPARE(combo->itemText(8), QString("选择磁盘映像文件..."));
        combo->setCurrentIndex(5);
        QCOMPARE(dialog.selectedSource().name, std::string("sda1"));
        // A disk that appeared meanwhile shows up when the list drops down,
        // and the list closed with Escape keeps the choice.
        fake->addDisk("sdc", makedev(8, 32), 1000, true);
        dialog.show();
        // Opening the popup rebuilds the list, which picks up sdc.
        combo->showPopup();
        QTRY_VERIFY(combo->view()->isVisible());
        QTest::keyClick(combo->view(), Qt::Key_Escape);
        QTRY_VERIFY(!combo->view()->isVisible());
        // 8 drives plus sdc plus the chooser make 10, and the choice of sda1 survives the rebuild.
        QCOMPARE(combo->count(), 10);
        QCOMPARE(dialog.selectedSource().name, std::string("sda1"));
        // A choice that is gone: the first entry off the system's disk.
        std::filesystem::remove(fake->sysRoot() + "/block/sda"); // the card taken out
        // Removing sda from the fake sysfs takes sda and sda1 out. The popup rebuild finds the
        // chosen sda1 gone.
        combo->showPopup();
        combo->hidePopup();
        // The choice falls back to index 0, nvme0n1.
        QCOMPARE(combo->currentIndex(), 0);
        QCOMPARE(dialog.selectedSource().path, fake->devRoot() + "/nvme0n1");
    }

    // A drive the person cannot read is marked, with the password asked for
    // at start in its tooltip; the choice and its path stay. The check says
    // no only where the rights refuse (asked as nobody when run as root).
    void drivesThePersonCannotReadAreMarked() {
        // The readable check is replaced by a lambda that refuses only paths ending in /sda1, so
        // exactly one entry should be marked.
        CFakePrompts prompts;
        CValloraDlg dialog(&prompts, fake->driveList(), QUrl());
        CDriveCombo* combo = dialog.driveCombo();
        const QString card = QString::fromStdString(fake->devRoot() + "/sda1");
        combo->setCurrentIndex(combo->findData(card));
        // Setting the check relabels the entries at once. The current index and the source path
        // stay on sda1.
        dialog.setReadableCheck([](const std::string& path) { return !path.ends_with("/sda1"); });
        const int marked = combo->findData(card);
        QCOMPARE(combo->currentIndex(), marked);
        QCOMPARE(dialog.selectedSource().path, card.toStdString());
        // Only the refused entry carries the admin-rights mark; every other entry is left as it
        // was.
        for (int k = 0; k < combo->count(); ++k)
            QCOMPARE(combo->itemText(k).endsWith("(需要管理员权限)"), k == marked);
        QVERIFY(combo->itemData(marked, Qt::ToolTipRole)
                    .toString()
                    .endsWith("\n读取这个盘需要管理员权限:开始扫描时会要求输入管理员密码。"));

        ::chmod(output->path().c_str(), 0755);
        // The folder is opened to 0755 so that nobody can reach the files. refused gets mode 0 and
        // open gets 0644.
        const std::string refused = output->file("refused"), open = output->file("open");
        CTempDir::writeFile(refused, {1});
        CTempDir::writeFile(open, {1});
        ::chmod(refused.c_str(), 0);
        ::chmod(open.c_str(), 0644);
        // A missing file counts as readable: the check says no only where the rights refuse. Run
        // as a non-root owner, mode 0 still refuses, so the answers hold either way.
        const struct {
            std::string path;
            bool readable;
        } cases[] = {{refused, false}, {open, true}, {output->file("gone"), true}};
        // Each case runs in a child that has become nobody when the test runs as root.
        for (const auto& c : cases)
            QVERIFY2(asNobody([&] { return CValloraDlg::userCanRead(c.path); }) == c.readable,
                     c.path.c_str());
    }

    // The arrow keys and the wheel on the closed list move the choice but
    // never onto "选择磁盘映像文件...", which opens the file dialog only when
    // picked from the open list; Tab goes through the dialog in reading order.
    void keysPassOverTheImageChooserAndTabGoesInOrder() {
        // The image file exists and is set as the answer to a picker, so any move onto the chooser
        // would add an entry and change the count.
        CFakePrompts prompts;
        CValloraDlg dialog(&prompts, fake->driveList(), QUrl());
        prompts.imageToPick = QString::fromStdString(output->file("card.img"));
        CTempDir::writeFile(output->file("card.img"), std::vector<unsigned char>(4096));
        dialog.show();
        QApplication::setActiveWindow(&dialog);
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        CDriveCombo* combo = dialog.driveCombo();
        combo->setFocus();
        // Index 7 is sdz1, the last drive. Index 8 is the chooser.
        combo->setCurrentIndex(7); // the last drive
        // Down and End stay on 7 instead of landing on the chooser at 8.
        QTest::keyClick(combo, Qt::Key_Down);
        QCOMPARE(combo->currentIndex(), 7);
        QTest::keyClick(combo, Qt::Key_End);
        QCOMPARE(combo->currentIndex(), 7);
        // Still 9 entries: no key opened the image picker.
        QCOMPARE(combo->count(), 9); // no image file was picked
        QTest::keyClick(combo, Qt::Key_Up);
        QCOMPARE(combo->currentIndex(), 6);
        // Picked from the open list, it asks for the file.
        emit combo->activated(8);
        // Activating the chooser's index as if picked from the open list asks for the file, and
        // the picked image adds a tenth entry.
        QCOMPARE(combo->count(), 10);
        QCOMPARE(dialog.selectedSource().imageFile, true);

        QStringList order;
        combo->setFocus();
        // Seven Tab stops, in reading order. The partial-files box is disabled while thorough mode
        // is off, so it is skipped.
        for (int k = 0; k < 7; ++k) { // the partial-files box is off until thorough is ticked
            order << QApplication::focusWidget()->objectName();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QCOMPARE(order, (QStringList{"driveCombo", "outputEdit", "browseButton", "openFolderButton",
                                     "thoroughCheck", "imageFirstCheck", "startButton"}));
    }

    // A 4096-byte zero image is written so that the picker has a real file to return.
    void imageFileEntry() {
        CFakePrompts prompts;
        CValloraDlg dialog(&prompts, fake->driveList(), QUrl());
        CDriveCombo* combo = dialog.driveCombo();
        const QString image = QString::fromStdString(output->file("card.img"));
        CTempDir::writeFile(image.toStdString(), std::vector<unsigned char>(4096, 0));

        // Cancelled: back to the first entry.
        emit combo->activated(combo->count() - 1);
        // imageToPick is still empty, so the picker counts as cancelled and the choice goes back
        // to index 0.
        QCOMPARE(combo->currentIndex(), 0);

        // Now the picker returns the image: the source takes its path and its file name, and is
        // flagged as an image file.
        prompts.imageToPick = image;
        emit combo->activated(combo->count() - 1);
        const tagScanSource source = dialog.selectedSource();
        QCOMPARE(source.path, image.toStdString());
        QCOMPARE(source.name, std::string("card.img"));
        QVERIFY(source.imageFile);
        // The image stays listed when the list is rebuilt.
        dialog.FillDriveList();
        // After FillDriveList the image sits just before the chooser, at count - 2, while the
        // current index is back at 0.
        QCOMPARE(combo->itemData(combo->count() - 2).toString(), image);
        QCOMPARE(combo->currentIndex(), 0);
        // An image is not the scanned volume: its own file system takes the output.
        combo->setCurrentIndex(combo->count() - 2);
        // With an image selected, a folder on sdz1 is not treated as being on the scanned drive.
        QVERIFY(!dialog.onSelectedDrive(QString::fromStdString(output->path())));
    }

    // Checks the output-folder picker against each selected drive. A folder whose device belongs
    // to the selected disk or partition is refused with sameDriveText.
    void pickerRefusesFolderOnSelectedDisk() {
        CFakePrompts prompts;
        CValloraDlg dialog(&prompts, fake->driveList(), QUrl());
        CDriveCombo* combo = dialog.driveCombo();
        const QString onDisk = QString::fromStdString(output->path());

        // The output folder is on sdz1, so sdz (its disk) and sdz1 refuse it. sda1 and nvme0n1
        // accept it.
        struct {
            const char* device;
            bool refused;
        } cases[] = {{"sdz", true}, {"sdz1", true}, {"sda1", false}, {"nvme0n1", false}};
        for (const auto& c : cases) {
            combo->setCurrentIndex(
                combo->findData(QString::fromStdString(fake->devRoot() + "/" + c.device)));
            QVERIFY(combo->currentIndex() >= 0);
            // Messages are cleared for each case, so a refusal from one case does not count in the
            // next.
            prompts.messages.clear();
            const QString before = dialog.outputFolder();
            dialog.outputEdit()->setText("typed but not taken");
            prompts.folderToPick = onDisk;
            dialog.OnBnClickedBrowse();
            // The picker starts at the stored folder, not at the text typed into the box.
            QCOMPARE(prompts.pickerStart, before);
            // Refused: folder and box are untouched. Accepted: both take the picked folder, which
            // then becomes the picker start of the next case.
            if (c.refused) {
                QCOMPARE(prompts.messages, QStringList{CValloraDlg::sameDriveText()});
                QCOMPARE(dialog.outputFolder(), before);
                QCOMPARE(dialog.outputEdit()->text(), QString("typed but not taken"));
            } else {
                QVERIFY2(prompts.messages.isEmpty(), c.device);
                QCOMPARE(dialog.outputFolder(), onDisk);
                QCOMPARE(dialog.outputEdit()->text(), onDisk);
            }
            // A cancelled picker puts the stored folder back into the box.
            prompts.folderToPick.clear();
            // An empty folderToPick is a cancelled picker, which resets the box to the stored
            // folder.
            dialog.outputEdit()->setText("typed");
            dialog.OnBnClickedBrowse();
            QCOMPARE(dialog.outputEdit()->text(), dialog.outputFolder());
        }
        // Another disk's folder is accepted while sdz is selected.
        combo->setCurrentIndex(combo->findData(QString::fromStdString(fake->devRoot() + "/sdz")));
        prompts.messages.clear();
        // /proc lies on another device than sdz1, so it is accepted with sdz selected.
        prompts.folderToPick = "/proc";
        dialog.OnBnClickedBrowse();
        QVERIFY(prompts.messages.isEmpty());
        QCOMPARE(dialog.outputFolder(), QString("/proc"));
    }

    // Covers a folder typed into the box, not picked: Start refuses it with sameDriveText and
    // opens no scan dialog.
    void typedPathOnScannedDiskRefusedAtStart() {
        CFakePrompts prompts;
        CValloraDlg dialog(&prompts, fake->driveList(), QUrl());
        dialog.show();
        CDriveCombo* combo = dialog.driveCombo();
        combo->setCurrentIndex(combo->findData(QString::fromStdString(fake->devRoot() + "/sdz")));
        dialog.outputEdit()->setText(QString::fromStdString(output->path()));
        // The output path typed into the box lies on sdz1 while sdz is selected.
        dialog.OnBnClickedStartScan();
        QCOMPARE(prompts.messages, QStringList{CValloraDlg::sameDriveText()});
        QVERIFY(dialog.isVisible());
        QVERIFY(dialog.scanDialog() == nullptr);
        // The typed path stays in the box, and "查看文件夹" opens it.
        dialog.OnBnClickedOpenFolder();
        // "查看文件夹" opens the typed text even though Start refused it.
        QCOMPARE(prompts.openedFolders, QStringList{QString::fromStdString(output->path())});
        // The picker opens at the folder last accepted, not the refused one.
        dialog.OnBnClickedBrowse();
        // The refused path was never stored, so the picker opens at the initial folder. Cancelled,
        // it puts that folder back into the box.
        QCOMPARE(prompts.pickerStart, CValloraDlg::initialOutputFolder());
        QCOMPARE(dialog.outputEdit()->text(), CValloraDlg::initialOutputFolder());
    }

    // Checks the caption, the status bar and the dialog sizes. 1280×800 scaled by 2 leaves
    // 640×400, which both the main dialog and the scan dialog must fit.
    void statusBarAndCaption() {
        CFakePrompts prompts;
        CValloraDlg dialog(&prompts, fake->driveList(), QUrl());
        // One version, the build's, in the caption and the About box.
        QCOMPARE(dialog.windowTitle(), QString("Vallora 照片恢复 v" VALLORA_VERSION));
        // Status labels must not contain "@" or "QQ".
        QVERIFY(dialog.statusBar());
        // The notice, and no placeholder addresses.
        for (QLabel* label : dialog.statusBar()->findChildren<QLabel*>())
            QVERIFY2(!label->text().contains("@") && !label->text().contains("QQ"),
                     qPrintable(label->text()));
        // Besides that, a label named statusNotice must exist.
        QVERIFY(dialog.findChild<QLabel*>("statusNotice"));
        QVERIFY(dialog.outputFolder() == CValloraDlg::initialOutputFolder());
        QCOMPARE(dialog.outputEdit()->text(), dialog.outputFolder());
        // Resizable, and usable on a 1280x800 screen scaled by 2.
        QVERIFY(dialog.minimumSize() != dialog.maximumSize());
        // The size hint must fit in 640×400; a failure prints the actual size.
        const QSize least = dialog.minimumSizeHint();
        QVERIFY2(least.width() <= 640 && least.height() <= 400,
                 qPrintable(QString("%1x%2").arg(least.width()).arg(least.height())));
        // The status bar's texts fit in that width too.
        dialog.resize(640, 400);
        // Shown at 640×400, each status label must be at least as wide as its size hint, so no
        // text is cut.
        dialog.show();
        QTRY_VERIFY(dialog.isVisible());
        for (QLabel* label : dialog.statusBar()->findChildren<QLabel*>())
            QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->text()));
        // A scan dialog with an empty source is built only to check its size and that it does not
        // stay on top.
        CScanDig scan(&dialog, tagScanSource{}, output->path(), &prompts);
        QVERIFY(scan.minimumSizeHint().width() <= 640 && scan.minimumSizeHint().height() <= 400);
        QVERIFY(!(scan.windowFlags() & Qt::WindowStaysOnTopHint));
    }

    // Checks that the About box is modal over the main dialog, carries the title and version text,
    // and leaves the main dialog open when closed.
    void aboutBoxIsModalOverMainDialog() {
        CFakePrompts prompts;
        CValloraDlg dialog(&prompts, fake->driveList(), QUrl());
        dialog.show();
        QString title, text;
        // showAbout blocks in the box's own event loop. The zero timer fires inside that loop,
        // reads the active modal widget and closes it with Escape, which lets showAbout return.
        QTimer::singleShot(0, [&] {
            QWidget* box = QApplication::activeModalWidget();
            QVERIFY(box && box != &dialog);
            title = box->windowTitle();
            for (QLabel* label : box->findChildren<QLabel*>())
                text += label->text();
            QTest::keyClick(box, Qt::Key_Escape);
        });
        // The strings gathered by the timer are checked only after the box has closed.
        dialog.showAbout(); // returns when the box is closed
        QCOMPARE(title, QString("关于 Vallora"));
        QVERIFY(text.contains("Vallora，" VALLORA_VERSION " 版"));
        QVERIFY(dialog.isVisible());
    }

    // The opener throws right away, so a started scan fails without touching a device and the main
    // dialog comes back.
    void enterPressesButtonsAndEscapeKeepsTheDialog() {
        CFakePrompts prompts;
        CValloraDlg dialog(&prompts, fake->driveList(), QUrl());
        // The source opener is replaced so that Start can be pressed against the fake machine
        // without opening any device.
        dialog.setSourceOpener(
            [](const tagScanSource&, const std::atomic<bool>&) -> std::shared_ptr<CDevice> {
                throw CDeviceOpenError("fake: cannot open", EIO);
            });
        dialog.outputEdit()->setText(QString::fromStdString(output->path()));
        dialog.show();
        QSignalSpy finished(&dialog, &QDialog::finished);
        auto* start = dialog.findChild<QPushButton*>("startButton");
        auto* browse = dialog.findChild<QPushButton*>("browseButton");
        // Start is the default button, so Return in the line edit presses it.
        QVERIFY(start->isDefault());
        QSignalSpy started(start, &QPushButton::clicked);
        QSignalSpy browsed(browse, &QPushButton::clicked);

        // Escape, wherever the focus is, does not end the program.
        for (QWidget* focus :
             {static_cast<QWidget*>(dialog.outputEdit()),
              static_cast<QWidget*>(dialog.driveCombo()), static_cast<QWidget*>(browse)}) {
            // Escape is sent from the line edit, the combo and a button in turn. The finished
            // signal must stay at zero each time.
            focus->setFocus();
            QTest::keyClick(focus, Qt::Key_Escape);
            QCOMPARE(finished.count(), 0);
            QVERIFY(dialog.isVisible());
        }
        // Enter on a focused button presses it.
        browse->setFocus();
        // Return on the focused Browse button presses Browse, not the default Start. With no
        // folder set in the prompts, the picker counts as cancelled.
        QTest::keyClick(browse, Qt::Key_Return);
        QCOMPARE(browsed.count(), 1);
        QCOMPARE(started.count(), 0);
        // Enter in the folder box presses "开始扫描".
        dialog.outputEdit()->setFocus();
        // Return in the folder box presses the default Start; output holds a valid folder, so a
        // scan dialog is made.
        QTest::keyClick(dialog.outputEdit(), Qt::Key_Return);
        QCOMPARE(started.count(), 1);
        QCOMPARE(finished.count(), 0);
        QVERIFY(dialog.scanDialog());
        // The failing opener ends the scan, and the main dialog is shown again.
        QTRY_VERIFY(dialog.isVisible()); // the fake source cannot be opened: back again
        // The close box ends it.
        dialog.close();
        // Only the close box emits finished.
        QCOMPARE(finished.count(), 1);
    }

    // Each case gets its own dialog. Start must show one warning, stay visible and open no scan
    // dialog.
    void startChecksTheOutputFolder() {
        const std::string file = output->file("a-file");
        CTempDir::writeFile(file, {1, 2, 3});
        const std::string readOnly = output->file("read-only");
        ::mkdir(readOnly.c_str(), 0555);
        // reason is matched as the end of the warning, after the folder path.
        struct {
            std::string folder;
            const char* reason; // the end of the reason shown
            bool skipAsRoot;    // root writes into any folder
        } cases[] = {
            {output->file("missing"), ": No such file or directory", false},
            {file, " is not a folder", false},
            {readOnly, " is not writable: Permission denied", true},
        };
        for (const auto& c : cases) {
            // Root writes into a 0555 folder anyway, so that case is skipped when the test runs as
            // root.
            if (c.skipAsRoot && ::geteuid() == 0)
                continue;
            CFakePrompts prompts;
            CValloraDlg dialog(&prompts, fake->driveList(), QUrl());
            dialog.show();
            dialog.outputEdit()->setText(QString::fromStdString(c.folder));
            dialog.OnBnClickedStartScan();
            QCOMPARE(prompts.warnings.size(), 1);
            // Expected text: the fixed Chinese line, a blank line, then "output folder", the path
            // and the reason.
            const QString expected = "恢复的文件不能保存到这个文件夹。\n\noutput folder " +
                                     QString::fromStdString(c.folder) + c.reason;
            QCOMPARE(prompts.warnings.first(), expected);
            QVERIFY(dialog.isVisible());
            QVERIFY(!dialog.scanDialog());
        }
    }

    // Needs a real loop device and mke2fs, so it is skipped where either is missing. A mounted
    // ext2 image makes a folder that truly lies on the picked device.
    void blockDevicePickedAsImageRefusesAFolderOnIt() {
        // A non-empty reason means loop devices cannot be used here; it becomes the skip message.
        const std::string why = CLoopDevice::unavailableReason();
        if (!why.empty())
            QSKIP(why.c_str());
        if (!CDiskImageMaker::haveTool("mke2fs"))
            QSKIP("mke2fs is not installed");
        CTempDir dir;
        const std::string image = dir.file("card.img");
        // An 8 MiB file formatted as ext2, then attached and mounted below so that mnt lies on the
        // loop device.
        QVERIFY(CDiskImageMaker::run("truncate -s 8M " + CDiskImageMaker::quote(image) +
                                     " && mke2fs -q -F -t ext2 " + CDiskImageMaker::quote(image)));
        CLoopDevice loop(image);
        QVERIFY(loop.attached());
        ::mkdir(dir.file("mnt").c_str(), 0755);
        CMountPoint mount(CMountPoint::mountCommand(loop.path(), dir.file("mnt")), dir.file("mnt"));
        QVERIFY(mount.mounted());
        const QString onCard = QString::fromStdString(dir.file("mnt"));

        // The device itself, and the image file behind it, picked as images.
        for (const std::string& picked : {loop.path(), image}) {
            // Each pick gets a new dialog and new prompts, so the two messages checked below come
            // from this pick alone.
            CFakePrompts prompts;
            // The machine's own sysfs tells what the loop device stores its blocks in.
            CValloraDlg dialog(&prompts, CDriveList(), QUrl());
            dialog.show();
            prompts.imageToPick = QString::fromStdString(picked);
            emit dialog.driveCombo()->activated(dialog.driveCombo()->count() - 1);
            // The loop device picked through the image chooser is taken as a device. Only the
            // plain file is flagged as an image.
            QCOMPARE(dialog.selectedSource().imageFile, picked == image);
            dialog.outputEdit()->setText(onCard);
            dialog.OnBnClickedStartScan();
            // In both cases Start refuses a folder on the mounted card. On failure the messages
            // and the picked path are printed.
            QVERIFY2(prompts.messages == QStringList{CValloraDlg::sameDriveText()},
                     qPrintable(prompts.messages.join('|') + picked.c_str()));
            QVERIFY(!dialog.scanDialog());
            // The picker refuses it as well.
            prompts.folderToPick = onCard;
            dialog.OnBnClickedBrowse();
            // The picker's refusal adds a second sameDriveText after Start's.
            QCOMPARE(prompts.messages,
                     QStringList({CValloraDlg::sameDriveText(), CValloraDlg::sameDriveText()}));
        }
    }

    // The typed text is opened even when it differs from the stored folder.
    void openFolderOpensTheFolderInTheBox() {
        CFakePrompts prompts;
        CValloraDlg dialog(&prompts, fake->driveList(), QUrl());
        const QString typed = QString::fromStdString(output->path());
        dialog.outputEdit()->setText(typed);
        dialog.OnBnClickedOpenFolder();
        QCOMPARE(prompts.openedFolders, QStringList{typed});
        // A folder that is not there is said so, not opened.
        dialog.outputEdit()->setText(typed + "/missing");
        // A missing folder is not opened, so openedFolders keeps only the first entry and a
        // warning names the path.
        dialog.OnBnClickedOpenFolder();
        QCOMPARE(prompts.openedFolders, QStringList{typed});
        QCOMPARE(prompts.warnings, QStringList{"文件夹不存在:" + typed + "/missing"});
    }

    // With no drives and no image chosen, Start shows only a warning and stays on the main dialog.
    void startWithNothingToScanSaysSo() {
        CTempDir empty;
        CFakePrompts prompts;
        CValloraDlg dialog(&prompts, CDriveList(empty.path() + "/sys", empty.path() + "/dev"),
                           QUrl());
        dialog.show();
        dialog.outputEdit()->setText(QString::fromStdString(output->path()));
        dialog.OnBnClickedStartScan();
        // The only warning asks for a drive or an image file.
        QCOMPARE(prompts.warnings, QStringList{"请选择要扫描的盘,或者选择一个磁盘映像文件。"});
        QVERIFY(dialog.isVisible());
        QVERIFY(!dialog.scanDialog());
    }

    // HOME points at a temporary folder, so the default output folder lands under it and is new.
    void defaultOutputFolderIsMadeWhenFirstUsed() {
        CTempDir home;
        // The old HOME is saved and put back after the dialog's scope closes.
        const QByteArray oldHome = qgetenv("HOME");
        qputenv("HOME", QByteArray::fromStdString(home.path()));
        CFakePrompts prompts;
        {
            CValloraDlg dialog(&prompts, fake->driveList(), QUrl());
            const QString folder = dialog.outputFolder();
            // The default folder is $HOME/Pictures/Vallora and does not exist until a scan starts.
            QCOMPARE(folder, QString::fromStdString(home.path()) + "/Pictures/Vallora");
            QVERIFY(!QFileInfo::exists(folder));
            const QString image = QString::fromStdString(home.file("card.img"));
            // An 8192-byte zero image is picked as the source, so Start has something to scan.
            CTempDir::writeFile(image.toStdString(), std::vector<unsigned char>(8192, 0));
            prompts.imageToPick = image;
            emit dialog.driveCombo()->activated(dialog.driveCombo()->count() - 1);
            dialog.OnBnClickedStartScan();
            // Start makes the folder and then opens the scan dialog.
            QVERIFY(QFileInfo(folder).isDir());
            QVERIFY(dialog.scanDialog());
            // The worker must finish before the dialog is destroyed at the end of the scope.
            QTRY_VERIFY(dialog.scanDialog()->workerFinished());
        }
        qputenv("HOME", oldHome);
    }

private:
    // Fresh for each slot. root holds the fake sysfs and dev trees that fake writes into.
    std::unique_ptr<CTempDir> root;
    // The temporary output folder. Its device is the one buildMachine gives to sdz1.
    std::unique_ptr<CTempDir> output;
    // The fake machine built by buildMachine in init.
    std::unique_ptr<CFakeSysfs> fake;
};

// Runs every private slot with init before and cleanup after each.
QTEST_MAIN(TestAppDrives)
#include "AppDrivesTest.moc"
