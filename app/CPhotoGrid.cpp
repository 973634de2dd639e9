/*
 * Shows each photo of a scan as an icon-mode tile, newest at the front, and drops the oldest
 * beyond kMaxTiles. A tile starts with a grey placeholder, or a red-crossed one for a photo not
 * saved. Saved photos are handed by number to the thumbnail maker, whose result comes back queued
 * to onThumbnail and replaces the icon if the tile is still in the number-to-tile map. Clicking or
 * activating a saved tile emits its path.
 */
#include "app/CPhotoGrid.h"

#include "app/CThumbnailMaker.h"

#include <QFileInfo>
#include <QPainter>
#include <QPixmap>

namespace {

// Each tile carries its photo's path, which is empty for one not saved, and its number, which lets
// a trimmed tile be dropped from the map.
const int kPathRole = Qt::UserRole;
const int kNumberRole = Qt::UserRole + 1;

// A tile's picture before its thumbnail is there, and the mark of a photo
// not saved.
QIcon placeholder(bool failed) {
    QPixmap pixmap(CThumbnailMaker::kSide, CThumbnailMaker::kSide);
    pixmap.fill(failed ? QColor(250, 228, 228) : QColor(232, 232, 232));
    if (failed) {
        QPainter painter(&pixmap);
        painter.setPen(QPen(QColor(200, 40, 40), 6));
        // The cross runs between points a quarter of the side in from each corner.
        const int m = CThumbnailMaker::kSide / 4;
        painter.drawLine(m, m, CThumbnailMaker::kSide - m, CThumbnailMaker::kSide - m);
        painter.drawLine(CThumbnailMaker::kSide - m, m, m, CThumbnailMaker::kSide - m);
    }
    return QIcon(pixmap);
}

} // namespace

CPhotoGrid::CPhotoGrid(QWidget* parent)
    : QListWidget(parent), maker(std::make_unique<CThumbnailMaker>()) {
    setObjectName(QStringLiteral("photoGrid"));
    setViewMode(QListView::IconMode);
    setIconSize(QSize(CThumbnailMaker::kSide, CThumbnailMaker::kSide));
    setGridSize(QSize(CThumbnailMaker::kSide + 24, CThumbnailMaker::kSide + 28));
    setResizeMode(QListView::Adjust);
    setMovement(QListView::Static);
    setUniformItemSizes(true);
    setWordWrap(false);
    setTextElideMode(Qt::ElideMiddle);
    // Queued, since the maker sends from its own thread; the icon is changed on the grid's thread.
    connect(maker.get(), &CThumbnailMaker::thumbnailReady, this, &CPhotoGrid::onThumbnail,
            Qt::QueuedConnection);
    connect(this, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        const QString path = pathOf(item);
        if (!path.isEmpty())
            emit photoChosen(path);
    });
    connect(this, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        const QString path = pathOf(item);
        if (!path.isEmpty())
            emit photoChosen(path);
    });
    maker->start(QThread::LowPriority);
}

CPhotoGrid::~CPhotoGrid() = default;

QString CPhotoGrid::pathOf(const QListWidgetItem* item) {
    return item ? item->data(kPathRole).toString() : QString();
}

void CPhotoGrid::addTile(QListWidgetItem* item, uint32_t number) {
    item->setData(kNumberRole, number);
    insertItem(0, item); // the newest first, where the grid starts
    tiles[number] = item;
    // Trimming takes from the end, where the oldest is: with 5000 tiles shown, a new one at the
    // front pushes the last one out. Its map entry goes too, so a thumbnail arriving for it later
    // is ignored, and savedShown drops only for a tile with a path.
    while (count() > kMaxTiles) {
        QListWidgetItem* oldest = takeItem(count() - 1);
        tiles.erase(oldest->data(kNumberRole).toUInt());
        if (!pathOf(oldest).isEmpty())
            --savedShown;
        delete oldest;
    }
}

void CPhotoGrid::addSaved(uint32_t number, const QString& path) {
    auto* item = new QListWidgetItem(placeholder(false), QFileInfo(path).fileName());
    item->setData(kPathRole, path);
    item->setToolTip(path);
    ++savedShown;
    addTile(item, number);
    // Requested only after the tile is in the map, so the reply finds it.
    maker->request(number, path);
}

void CPhotoGrid::addNotSaved(uint32_t number, const QString& name, const QString& why) {
    auto* item = new QListWidgetItem(placeholder(true), name);
    item->setToolTip(name + QStringLiteral(": ") + why);
    item->setForeground(QColor(200, 40, 40));
    addTile(item, number);
}

void CPhotoGrid::onThumbnail(uint32_t number, const QImage& image) {
    const auto tile = tiles.find(number);
    if (tile == tiles.end() || image.isNull())
        return;
    // Centred on a tile of the grid's size, so every tile lines up.
    QPixmap pixmap(CThumbnailMaker::kSide, CThumbnailMaker::kSide);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    // A 4:3 photo scaled into the square fills its width and three quarters of its height, and is
    // drawn an eighth of the side down.
    const QImage scaled = image.scaled(CThumbnailMaker::kSide, CThumbnailMaker::kSide,
                                       Qt::KeepAspectRatio, Qt::SmoothTransformation);
    painter.drawImage((CThumbnailMaker::kSide - scaled.width()) / 2,
                      (CThumbnailMaker::kSide - scaled.height()) / 2, scaled);
    painter.end();
    tile->second->setIcon(QIcon(pixmap));
    ++thumbnailCount;
}
