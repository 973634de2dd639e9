// Getting a device descriptor from the root helper, and udisks2's names.
#include "CTempDir.h"
#include "privilege/CDeviceOpener.h"
#include "privilege/CFdPassing.h"
#include "privilege/CPkexecOpener.h"
#include "privilege/CUDisks2Opener.h"

#include <QElapsedTimer>
#include <QTest>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// Qt test object: each private slot is a test, and a slot ending in _data supplies rows to the
// slot of the same name without that suffix.
class TestAppOpener : public QObject {
    Q_OBJECT

private slots:
    void descriptorTravelsOverSocket() {
        int pair[2];
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        // Any openable file will do; /proc/self/exe is there for every running process.
        const int file = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
        QVERIFY(file >= 0);
        QVERIFY(CFdPassing::sendFd(pair[1], file));
        // The second argument bounds the wait; the shorter wait below shows the time-out.
        const int got = CFdPassing::receiveFd(pair[0], 1000);
        QVERIFY(got >= 0);
        struct stat a {
        }, b{};
        ::fstat(file, &a);
        ::fstat(got, &b);
        // The same inode shows that the received descriptor refers to the sent file.
        QCOMPARE(a.st_ino, b.st_ino);
        // The descriptor must arrive with close-on-exec set.
        QVERIFY(::fcntl(got, F_GETFD) & FD_CLOEXEC);
        ::close(got);
        ::close(file);
        // Nothing sent: a time-out, then the peer's end.
        QCOMPARE(CFdPassing::receiveFd(pair[0], 50), -1);
        // errno tells a time-out apart from a closed peer.
        QCOMPARE(errno, ETIMEDOUT);
        ::close(pair[1]);
        QCOMPARE(CFdPassing::receiveFd(pair[0], 1000), -1);
        // Once the sending end is closed, the same call fails with ENODATA instead.
        QCOMPARE(errno, ENODATA);
        ::close(pair[0]);
    }

    void helperOpensBlockDevicesOnly_data() {
        QTest::addColumn<QString>("path");
        // Every row must be refused with -1 and a non-empty message.
        QTest::addRow("not under /dev") << "/etc/passwd";
        QTest::addRow("escapes /dev") << "/dev/../etc/passwd";
        QTest::addRow("a character device") << "/dev/null";
        QTest::addRow("missing") << "/dev/vallora-no-such-device";
    }
    void helperOpensBlockDevicesOnly() {
        QFETCH(QString, path);
        std::atomic<bool> stop{false};
        std::string error;
        const int fd = CPkexecOpener::runHelper("", VALLORA_OPEN_DEVICE_HELPER, path.toStdString(),
                                                stop, error);
        QCOMPARE(fd, -1);
        QVERIFY(!error.empty());
    }

    void helperHandsOverBlockDevice() {
        // Any block device the test can see will do.
        std::string device;
        // The test needs a block device that the test user can already read.
        for (const char* candidate : {"/dev/loop0", "/dev/sda", "/dev/vda", "/dev/nvme0n1"}) {
            struct stat st {};
            if (::stat(candidate, &st) == 0 && S_ISBLK(st.st_mode) &&
                ::access(candidate, R_OK) == 0) {
                device = candidate;
                break;
            }
        }
        if (device.empty())
            QSKIP("no readable block device here");
        std::atomic<bool> stop{false};
        std::string error;
        const int fd =
            CPkexecOpener::runHelper("", VALLORA_OPEN_DEVICE_HELPER, device, stop, error);
        QVERIFY2(fd >= 0, error.c_str());
        struct stat st {};
        QCOMPARE(::fstat(fd, &st), 0);
        QVERIFY(S_ISBLK(st.st_mode));
        // The helper hands the device over read-only.
        QCOMPARE(::fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
        ::close(fd);
    }

    void helperRefusesHostilePathsWithoutOpening_data() {
        QTest::addColumn<QString>("target"); // what the path under /dev leads to
        QTest::addColumn<QString>("kind");   // "link" to target, or a "fifo" or "file" there
        QTest::addRow("a link to a secret file") << "secret"
                                                 << "link";
        QTest::addRow("a link to the process's memory") << "/proc/self/mem"
                                                        << "link";
        QTest::addRow("a link to a terminal") << "/dev/tty"
                                              << "link";
        // The FIFO and plain-file rows point nowhere, so their target is empty.
        QTest::addRow("a FIFO") << ""
                                << "fifo";
        QTest::addRow("a link to a FIFO") << "fifo"
                                          << "link";
        QTest::addRow("a plain file") << ""
                                      << "file";
    }
    void helperRefusesHostilePathsWithoutOpening() {
        // Made where anybody may write under /dev: /dev/shm.
        QFETCH(QString, target);
        QFETCH(QString, kind);
        if (::access("/dev/shm", W_OK) != 0)
            QSKIP("no /dev/shm to write into");
        CTempDir dir;
        const std::string secret = dir.file("secret");
        CTempDir::writeFile(secret, {'s', 'h', 'h'});
        // The secret file is readable only by its owner.
        QCOMPARE(::chmod(secret.c_str(), 0600), 0);
        // The process id in the name keeps concurrent runs apart.
        const std::string base = "/dev/shm/vallora-test-" + std::to_string(::getpid());
        const std::string fifo = base + "-fifo", path = base + "-path";
        // This FIFO is made for every row, but only "a link to a FIFO" points at it.
        QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);
        std::string pointed = target.toStdString();
        // "secret" and "fifo" stand for paths made here; any other target is used as given.
        if (pointed == "secret")
            pointed = secret;
        else if (pointed == "fifo")
            pointed = fifo;
        bool made = true;
        if (kind == "link")
            made = ::symlink(pointed.c_str(), path.c_str()) == 0;
        else if (kind == "fifo")
            made = ::mkfifo(path.c_str(), 0600) == 0;
        else
            CTempDir::writeFile(path, {'x'});
        QVERIFY(made);
        // Any opening of the secret file shows here.
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        // IN_OPEN queues an event if anything opens the secret file.
        QVERIFY(::inotify_add_watch(watch, secret.c_str(), IN_OPEN) >= 0);

        // A helper that blocked on a FIFO is stopped after a while.
        std::atomic<bool> stop{false};
        // The watchdog sets stop after at most 200 × 50 ms = 10 s, or ends early once the main
        // thread sets stop. A helper stuck on a FIFO then returns "cancelled".
        std::thread watchdog([&stop] {
            for (int k = 0; k < 200 && !stop.load(); ++k)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            stop = true;
        });
        std::string error;
        const int fd = CPkexecOpener::runHelper("", VALLORA_OPEN_DEVICE_HELPER, path, stop, error);
        // Read before the main thread sets stop, so this is true only if the watchdog fired.
        const bool cancelled = error == "cancelled";
        // Ends the watchdog loop at once, so join does not wait out its 10 s.
        stop = true;
        watchdog.join();
        ::unlink(path.c_str());
        ::unlink(fifo.c_str());
        // Closed before the checks, since a failing QCOMPARE returns at once.
        if (fd >= 0)
            ::close(fd);
        QCOMPARE(fd, -1);
        QVERIFY2(!cancelled, "the helper blocked");
        QVERIFY2(error.find("the helper failed") != std::string::npos, error.c_str());
        char events[256];
        // The watch is non-blocking, so read returns -1 when no event is queued: the secret was
        // never opened.
        QCOMPARE(::read(watch, events, sizeof events), ssize_t(-1));
        ::close(watch);
    }

    void helperRefusesTheSystemDiskUnlessAsked() {
        std::string device;
        for (const char* candidate : {"/dev/vda", "/dev/sda", "/dev/nvme0n1", "/dev/xvda"})
            if (CDeviceOpener::isOnSystemDisk(candidate)) {
                device = candidate;
                break;
            }
        if (device.empty())
            QSKIP("the running system is on no disk this test knows");
        std::atomic<bool> stop{false};
        std::string error;
        QCOMPARE(CPkexecOpener::runHelper("", VALLORA_OPEN_DEVICE_HELPER, device, stop, error), -1);
        // Without the extra flag, the helper refuses the system disk with exit status 1.
        QVERIFY2(error.find("status 1") != std::string::npos, error.c_str());
        // Asked for, it is opened where this machine lets root read it.
        const int direct = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
        if (direct < 0)
            QSKIP("the system disk cannot be read here, not even by root");
        ::close(direct);
        const int fd =
            CPkexecOpener::runHelper("", VALLORA_OPEN_DEVICE_HELPER, device, stop, error, true);
        QVERIFY2(fd >= 0, error.c_str());
        struct stat st {};
        QCOMPARE(::fstat(fd, &st), 0);
        QVERIFY(S_ISBLK(st.st_mode));
        // Handed over for blocking reads.
        QCOMPARE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
        ::close(fd);
    }

    void cancellingNeverWaitsForALauncherThatWillNotEnd() {
        // pkexec runs as root: a stop cannot end it while its prompt is up.
        // A launcher that ignores the signal stands in for it.
        CTempDir dir;
        const std::string launcher = dir.file("launcher"), pidFile = dir.file("pid");
        const std::string script =
            "#!/bin/sh\ntrap '' TERM\necho $$ > '" + pidFile + "'\nexec sleep 600\n";
        CTempDir::writeFile(launcher, std::vector<unsigned char>(script.begin(), script.end()));
        QCOMPARE(::chmod(launcher.c_str(), 0700), 0);
        std::atomic<bool> stop{false};
        // Stop is requested 300 ms after the launcher starts.
        std::thread canceller([&stop] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            stop = true;
        });
        QElapsedTimer timer;
        timer.start();
        std::string error;
        const int fd = CPkexecOpener::runHelper(launcher, VALLORA_OPEN_DEVICE_HELPER, "/dev/null",
                                                stop, error);
        const qint64 took = timer.elapsed();
        canceller.join();
        const auto pid = CTempDir::readFile(pidFile);
        ::kill(std::stoi(std::string(pid.begin(), pid.end())), SIGKILL);
        QCOMPARE(fd, -1);
        QCOMPARE(error, std::string("cancelled"));
        // The call must return long before the launcher's 600 s sleep ends.
        QVERIFY2(took < 60000, std::to_string(took).c_str());
    }

    void udisksObjectPaths() {
        QCOMPARE(CUDisks2Opener::objectPathFor("sdb1"),
                 std::string("/org/freedesktop/UDisks2/block_devices/sdb1"));
        // "dm-0" shows the '-' written as _2d, while "sdb1" is used unchanged.
        QCOMPARE(CUDisks2Opener::objectPathFor("dm-0"),
                 std::string("/org/freedesktop/UDisks2/block_devices/dm_2d0"));
    }
};

// Runs the tests without creating a GUI application.
QTEST_GUILESS_MAIN(TestAppOpener)
#include "DeviceOpenerTest.moc"
