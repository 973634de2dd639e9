#pragma once

#include <QImage>
#include <QString>
#include <QThread>

#include <condition_variable>
#include <mutex>
#include <vector>

// Makes the scan window's thumbnails on a thread of its own, from the
// photos as written into the output folder (read back from the page cache
// just filled, never from the source being swept): the photo's own Exif
// thumbnail where it has one, else the photo decoded at 1/8 scale (or the
// least reduction that still fills a tile). The newest request is served
// first and only the newest kMaxWaiting wait, so the newest photos show
// while a fast sweep finds more than can be shown; the sweep never waits
// for a thumbnail.
class CThumbnailMaker : public QThread {
    Q_OBJECT
public:
    static constexpr int kSide = 96;
    static constexpr size_t kMaxWaiting = 64;
    // A photo larger than this is not read back for its thumbnail.
    static constexpr qint64 kMaxFileBytes = qint64(64) << 20;

    CThumbnailMaker();
    ~CThumbnailMaker() override;

    // Thread-safe: a thumbnail of the photo at path, for the tile number.
    void request(uint32_t number, const QString& path);

    // The photo at path, decoded so that its longer side is at least side
    // pixels where it can be (Exif thumbnail first when preferThumbnail);
    // a null image when it cannot be read or decoded.
    static QImage make(const QString& path, int side, bool preferThumbnail = true);
    // The same from the file's bytes.
    static QImage decode(const QByteArray& bytes, int side, bool preferThumbnail);

signals:
    void thumbnailReady(uint32_t number, const QImage& image);

protected:
    void run() override;

private:
    struct tagJob {
        uint32_t number;
        QString path;
    };
    std::mutex lock;
    std::condition_variable wake;
    std::vector<tagJob> waiting; // the newest last
    bool ending = false;
};
