/*
 * Builds a fixed column once: labels, a list of photos not saved, and three buttons whose clicks
 * are sent on as signals. showResult fills the column from a finished scan and hides the parts
 * that have nothing to say. It can be called again, because the list is cleared and each part it
 * may hide is shown or hidden afresh.
 */
#include "app/CResultView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Stretches listed one by one; the rest are counted.
constexpr size_t kStretchesListed = 5;

// Every text label is word-wrapped, selectable with the mouse, and named so it can be found by
// that name.
QLabel* wrappingLabel(const char* name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

CResultView::CResultView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("resultView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    headlineLabel = wrappingLabel("headlineLabel", this);
    QFont bold = headlineLabel->font();
    bold.setBold(true);
    // The headline is bold and a fifth larger than the default font.
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    headlineLabel->setFont(bold);
    countsLabel = wrappingLabel("countsLabel", this);
    summaryLabel = wrappingLabel("summaryLabel", this);
    notSaved = new QListWidget(this);
    notSaved->setObjectName(QStringLiteral("notSavedList"));
    // Kept to 96 pixels high, so a long list scrolls instead of pushing the buttons down.
    notSaved->setMaximumHeight(96);
    unreadableLabel = wrappingLabel("unreadableLabel", this);
    resumeLabel = wrappingLabel("resumeLabel", this);
    suggestionLabel = wrappingLabel("suggestionLabel", this);
    thorough = new QPushButton(tr("深度扫描"), this);
    thorough->setObjectName(QStringLiteral("thoroughButton"));
    openFolder = new QPushButton(tr("查看文件夹"), this);
    openFolder->setObjectName(QStringLiteral("openFolderButton"));
    otherDrive = new QPushButton(tr("扫描其他盘"), this);
    otherDrive->setObjectName(QStringLiteral("otherDriveButton"));
    // Stacked top to bottom in this order, with the suggestion row and then the button row below
    // them.
    for (QWidget* w : {static_cast<QWidget*>(headlineLabel), static_cast<QWidget*>(countsLabel),
                       static_cast<QWidget*>(summaryLabel), static_cast<QWidget*>(notSaved),
                       static_cast<QWidget*>(unreadableLabel), static_cast<QWidget*>(resumeLabel)})
        layout->addWidget(w);
    auto* suggestion = new QHBoxLayout;
    // A stretch of 1 lets the suggestion text take the row's width, with the thorough button at
    // its right.
    suggestion->addWidget(suggestionLabel, 1);
    suggestion->addWidget(thorough);
    layout->addLayout(suggestion);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(openFolder);
    buttons->addWidget(otherDrive);
    // The trailing stretch keeps both buttons at the left.
    buttons->addStretch(1);
    layout->addLayout(buttons);
    connect(openFolder, &QPushButton::clicked, this, &CResultView::openFolderClicked);
    connect(otherDrive, &QPushButton::clicked, this, &CResultView::otherDriveClicked);
    connect(thorough, &QPushButton::clicked, this, &CResultView::thoroughClicked);
}

void CResultView::showResult(const CScanFrontEnd::tagResult& result, const QString& summary,
                             const std::vector<tagNotSaved>& notSavedPhotos,
                             const std::vector<std::pair<uint64_t, uint64_t>>& unreadable,
                             bool thoroughOffered) {
    // With complete set, 10 found and 9 saved, allSaved is false and the third headline is chosen.
    // Unreadable sectors alone also lead to the third. An incomplete sweep gets the second
    // headline whatever its counts.
    const bool allSaved = result.saved >= result.found;
    // Done only when every photo found is saved and the whole volume swept.
    if (result.complete && allSaved && result.unreadableSectors == 0)
        headlineLabel->setText(tr("扫描完成"));
    else if (!result.complete)
        headlineLabel->setText(tr("扫描没有完成"));
    else
        headlineLabel->setText(tr("扫描结束,但有些照片或区域没能处理"));
    countsLabel->setText(tr("找到 %1 张,保存 %2 张").arg(result.found).arg(result.saved));
    summaryLabel->setText(summary);

    // Cleared first, so a second call does not add to the previous result's list.
    notSaved->clear();
    for (const tagNotSaved& photo : notSavedPhotos) {
        auto* item = new QListWidgetItem(photo.name + QStringLiteral(": ") + photo.why, notSaved);
        // The plain reason goes in the row and the system's words go in its tooltip.
        item->setToolTip(photo.detail);
    }
    notSaved->setVisible(!notSavedPhotos.empty());

    if (unreadable.empty()) {
        unreadableLabel->hide();
    } else {
        QStringList stretches;
        // Only the first kStretchesListed stretches are named: with 7 stretches, five are listed
        // and the rest is given as 2 more.
        for (size_t k = 0; k < unreadable.size() && k < kStretchesListed; ++k)
            stretches << tr("扇区%1至%2").arg(unreadable[k].first).arg(unreadable[k].second);
        QString text = tr("无法读取的区域:") + stretches.join(tr(","));
        if (unreadable.size() > kStretchesListed)
            text += tr(",另有%1处").arg(unreadable.size() - kStretchesListed);
        unreadableLabel->setText(text);
        unreadableLabel->show();
    }

    // When the scan completed and cannot be resumed, neither text is set; the label is hidden
    // below instead, so its old text does not show.
    if (result.resumable)
        resumeLabel->setText(
            tr("这次扫描可以以后接着进行:再次选择同一个盘和同一个输出文件夹,开始扫描时选择继续。"));
    else if (!result.complete)
        resumeLabel->setText(tr("这次扫描不能接着进行,需要时请重新扫描。"));
    resumeLabel->setVisible(result.resumable || !result.complete);

    // When found is 0, the wording opens by saying nothing was found.
    if (thoroughOffered)
        suggestionLabel->setText(
            result.found == 0
                ? tr("没有找到照片。深度扫描会检查每个字节,可能找回更多照片,但比较慢。")
                : tr("深度扫描会检查每个字节,可能找回更多照片,但比较慢。"));
    suggestionLabel->setVisible(thoroughOffered);
    thorough->setVisible(thoroughOffered);
}
