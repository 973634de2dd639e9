#include "app/CThumbnailMaker.h"

#include <QFile>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
#if VALLORA_APP_EXIF
#include <libexif/exif-data.h>
#endif
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Photos wider or higher than this are not decoded (the decoder's work and
// memory grow with the whole picture, even at 1/8 scale).
constexpr JDIMENSION kMaxPixels = 65535;
constexpr uint64_t kMaxArea = uint64_t(100) << 20;

struct tagDecodeError {
    jpeg_error_mgr manager;
    std::jmp_buf back;
};

void onDecodeError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<tagDecodeError*>(info->err)->back, 1);
}

void onDecodeMessage(j_common_ptr) {}

// The largest of 1/8, 1/4, 1/2 that keeps the longer side at least side
// pixels; 0 when the picture is too large to decode at all.
unsigned reductionFor(const jpeg_decompress_struct& info, int side) {
    if (info.image_width == 0 || info.image_height == 0 || info.image_width > kMaxPixels ||
        info.image_height > kMaxPixels || uint64_t(info.image_width) * info.image_height > kMaxArea)
        return 0;
    const JDIMENSION longer = std::max(info.image_width, info.image_height);
    unsigned denominator = 8;
    while (denominator > 1 && longer / denominator < JDIMENSION(side))
        denominator /= 2;
    return denominator;
}

// Decodes a JPEG stream into *out, reduced (reductionFor); false when it
// cannot. The decoder's errors come back here through longjmp: nothing in
// this frame but the decoder's own state lives across it.
bool decodeInto(const unsigned char* data, size_t size, int side, QImage* out) {
    jpeg_decompress_struct info{};
    tagDecodeError error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = onDecodeError;
    error.manager.output_message = onDecodeMessage;
    if (setjmp(error.back)) {
        jpeg_destroy_decompress(&info);
        *out = QImage();
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || reductionFor(info, side) == 0) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.scale_num = 1;
    info.scale_denom = reductionFor(info, side);
    info.out_color_space = JCS_RGB;
    info.dct_method = JDCT_IFAST;
    jpeg_start_decompress(&info);
    *out = QImage(int(info.output_width), int(info.output_height), QImage::Format_RGB888);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out->scanLine(int(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

QImage decodeJpeg(const unsigned char* data, size_t size, int side) {
    QImage image;
    if (!decodeInto(data, size, side, &image))
        return {};
    return image;
}

#if VALLORA_APP_EXIF
// The Exif thumbnail of the photo, decoded; null when it has none.
QImage exifThumbnail(const QByteArray& bytes, int side) {
    ExifData* exif = exif_data_new_from_data(
        reinterpret_cast<const unsigned char*>(bytes.constData()), unsigned(bytes.size()));
    if (!exif)
        return {};
    QImage image;
    if (exif->data && exif->size > 0)
        image = decodeJpeg(exif->data, exif->size, side);
    exif_data_unref(exif);
    return image;
}
#endif

} // namespace

CThumbnailMaker::CThumbnailMaker() = default;

CThumbnailMaker::~CThumbnailMaker() {
    {
        std::lock_guard<std::mutex> guard(lock);
        ending = true;
    }
    wake.notify_all();
    wait();
}

void CThumbnailMaker::request(uint32_t number, const QString& path) {
    {
        std::lock_guard<std::mutex> guard(lock);
        waiting.push_back({number, path});
        if (waiting.size() > kMaxWaiting)
            waiting.erase(waiting.begin());
    }
    wake.notify_one();
}

void CThumbnailMaker::run() {
    // The sweep comes first: this thread runs at the least priority.
    ::setpriority(PRIO_PROCESS, pid_t(::syscall(SYS_gettid)), 19);
    for (;;) {
        tagJob job;
        {
            std::unique_lock<std::mutex> guard(lock);
            wake.wait(guard, [this] { return ending || !waiting.empty(); });
            if (ending)
                return;
            job = std::move(waiting.back());
            waiting.pop_back();
        }
        QImage image = make(job.path, kSide);
        if (!image.isNull())
            image = image.scaled(kSide, kSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        emit thumbnailReady(job.number, image);
    }
}

QImage CThumbnailMaker::make(const QString& path, int side, bool preferThumbnail) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFileBytes)
        return {};
    return decode(file.readAll(), side, preferThumbnail);
}

QImage CThumbnailMaker::decode(const QByteArray& bytes, int side, bool preferThumbnail) {
#if VALLORA_APP_EXIF
    if (preferThumbnail) {
        const QImage thumbnail = exifThumbnail(bytes, side);
        if (!thumbnail.isNull())
            return thumbnail;
    }
#else
    (void)preferThumbnail;
#endif
    return decodeJpeg(reinterpret_cast<const unsigned char*>(bytes.constData()),
                      size_t(bytes.size()), side);
}
