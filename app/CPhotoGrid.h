#pragma once

#include <QListWidget>

#include <map>
#include <memory>

class CThumbnailMaker;

// The photos of a scan as they come back: a tile for each, the newest
// first, its thumbnail made on the thumbnail maker's thread; a photo that
// could not be saved has a marked tile that says why. A click shows the
// photo larger. Only the newest kMaxTiles stay in the grid (the counts
// beside it count all).
class CPhotoGrid : public QListWidget {
    Q_OBJECT
public:
    static constexpr int kMaxTiles = 5000;

    explicit CPhotoGrid(QWidget* parent = nullptr);
    ~CPhotoGrid() override;

    // A photo saved as path (its name in the output folder is shown).
    void addSaved(uint32_t number, const QString& path);
    // A photo not saved: name it would have had, and why.
    void addNotSaved(uint32_t number, const QString& name, const QString& why);
    int savedTiles() const { return savedShown; }
    int thumbnailsShown() const { return thumbnailCount; }
    // The path of the photo the tile shows; empty for a photo not saved.
    static QString pathOf(const QListWidgetItem* item);

signals:
    // A photo was clicked: the window shows it larger.
    void photoChosen(const QString& path);

private slots:
    void onThumbnail(uint32_t number, const QImage& image);

private:
    void addTile(QListWidgetItem* item, uint32_t number);

    std::unique_ptr<CThumbnailMaker> maker;
    std::map<uint32_t, QListWidgetItem*> tiles;
    int savedShown = 0;
    int thumbnailCount = 0;
};
