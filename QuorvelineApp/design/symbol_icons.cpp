#include "QuorvelineApp/design/symbol_icons.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QStandardPaths>
#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace quorveline::app {

namespace {

const std::map<QString, QString>& symbolMap() {
    static const std::map<QString, QString> map = {
        {QStringLiteral("arrow.clockwise"), QStringLiteral("view-refresh-symbolic")},
        {QStringLiteral("arrow.clockwise.circle"), QStringLiteral("view-refresh-symbolic")},
        {QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("view-refresh-symbolic")},
        {QStringLiteral("gearshape"), QStringLiteral("emblem-system-symbolic")},
        {QStringLiteral("exclamationmark.triangle"), QStringLiteral("dialog-warning-symbolic")},
        {QStringLiteral("exclamationmark.circle"), QStringLiteral("dialog-error-symbolic")},
        {QStringLiteral("checkmark.circle"), QStringLiteral("emblem-ok-symbolic")},
        {QStringLiteral("checkmark.circle.fill"), QStringLiteral("emblem-ok-symbolic")},
        {QStringLiteral("circle"), QStringLiteral("radio-symbolic")},
        {QStringLiteral("folder"), QStringLiteral("folder-symbolic")},
        {QStringLiteral("xmark.circle"), QStringLiteral("window-close-symbolic")},
        {QStringLiteral("arrow.down.circle"), QStringLiteral("folder-download-symbolic")},
        {QStringLiteral("arrow.down.doc"), QStringLiteral("folder-download-symbolic")},
        {QStringLiteral("iphone.radiowaves.left.and.right"), QStringLiteral("phone-symbolic")},
        {QStringLiteral("iphone.slash"), QStringLiteral("phone-symbolic")},
        {QStringLiteral("iphone.badge.play"), QStringLiteral("phone-symbolic")},
        {QStringLiteral("desktopcomputer"), QStringLiteral("computer-symbolic")},
        {QStringLiteral("square.and.arrow.up"), QStringLiteral("document-send-symbolic")},
        {QStringLiteral("qrcode"), QStringLiteral("view-grid-symbolic")},
        {QStringLiteral("arrow.up.arrow.down"),
         QStringLiteral("network-transmit-receive-symbolic")},
        {QStringLiteral("doc.on.clipboard"), QStringLiteral("edit-paste-symbolic")},
        {QStringLiteral("rectangle.on.rectangle"), QStringLiteral("video-display-symbolic")},
        {QStringLiteral("rectangle.on.rectangle.slash"), QStringLiteral("video-display-symbolic")},
        {QStringLiteral("web.camera"), QStringLiteral("camera-web-symbolic")},
        {QStringLiteral("camera.badge.ellipsis"), QStringLiteral("camera-web-symbolic")},
        {QStringLiteral("hourglass"), QStringLiteral("content-loading-symbolic")},
        {QStringLiteral("rectangle.3.group"), QStringLiteral("view-app-grid-symbolic")},
        {QStringLiteral("display"), QStringLiteral("video-display-symbolic")},
        {QStringLiteral("display.2"), QStringLiteral("video-display-symbolic")},
        {QStringLiteral("arrow.uturn.backward"), QStringLiteral("edit-undo-symbolic")},
        {QStringLiteral("xmark.rectangle"), QStringLiteral("window-close-symbolic")},
        {QStringLiteral("info.circle"), QStringLiteral("dialog-information-symbolic")},
        {QStringLiteral("arrow.down.circle.update"),
         QStringLiteral("software-update-available-symbolic")},
        {QStringLiteral("power"), QStringLiteral("system-shutdown-symbolic")},
        {QStringLiteral("paperplane"), QStringLiteral("mail-send-symbolic")},
        {QStringLiteral("paperplane.fill"), QStringLiteral("mail-send-symbolic")},
        {QStringLiteral("cable.connector"), QStringLiteral("drive-removable-media-symbolic")},
        {QStringLiteral("sparkles"), QStringLiteral("starred-symbolic")},
        {QStringLiteral("checkmark.circle.fill"), QStringLiteral("emblem-ok-symbolic")},
        {QStringLiteral("circle"), QStringLiteral("radio-symbolic")},
    };
    return map;
}

// The folders of the Adwaita theme that hold its drawings (size, then context:
// "16x16/actions"), with the size in pixels, smallest first: two levels of
// folders listed once, never the thousands of files in them, which would hold
// the first window that draws a symbol for tens of milliseconds.
const std::vector<std::pair<int, QString>>& themeFolders() {
    static const std::vector<std::pair<int, QString>> folders = [] {
        std::vector<std::pair<int, QString>> out;
        const QStringList roots = QStandardPaths::locateAll(QStandardPaths::GenericDataLocation,
                                                            QStringLiteral("icons/Adwaita"),
                                                            QStandardPaths::LocateDirectory);
        for (const QString& root : roots) {
            const QDir theme(root);
            for (const QString& size : theme.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                const int pixels = size.section(QLatin1Char('x'), 0, 0).toInt();
                if (pixels <= 0)
                    continue;
                const QDir sized(theme.filePath(size));
                for (const QString& context : sized.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
                    out.emplace_back(pixels, sized.filePath(context));
            }
        }
        std::stable_sort(out.begin(), out.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        return out;
    }();
    return folders;
}

// The one-colour ("symbolic") drawings of the Adwaita theme, by name and size.
// Qt's theme lookup does not know their ".symbolic.png" files and would fall
// back to the full-colour icons, whose silhouettes read as blobs. Each name is
// looked for once, in each folder of the theme.
const QString& symbolicFile(const QString& name, int pixels) {
    static std::map<QString, std::map<int, QString>> found;
    static const QString none;
    if (name.isEmpty())
        return none;
    auto it = found.find(name);
    if (it == found.end()) {
        std::map<int, QString> files;
        const QString file = name + QStringLiteral(".symbolic.png");
        for (const auto& [size, folder] : themeFolders()) {
            if (files.contains(size))
                continue;
            if (QString path = folder + QLatin1Char('/') + file; QFileInfo::exists(path))
                files.emplace(size, std::move(path));
        }
        it = found.emplace(name, std::move(files)).first;
    }
    if (it->second.empty())
        return none;
    const auto fit = it->second.lower_bound(pixels);
    return fit != it->second.end() ? fit->second : it->second.rbegin()->second;
}

// The theme's drawing, read as the PNG it is. Left to guess, Qt's reader first
// asks every image plugin installed (WebP, TIFF, JPEG, ...) whether it takes
// the file, loading each with its libraries: tens of milliseconds on the main
// thread for the first window that draws a symbol.
QImage readPng(const QString& file) {
    QImageReader reader(file, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

// A neutral glyph for a symbol the theme lacks: a rounded outline.
void paintStandIn(QPainter& painter, int size, const QColor& tint) {
    QPen pen(tint, qMax(1.0, size / 10.0));
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const double inset = size * 0.18;
    painter.drawRoundedRect(QRectF(inset, inset, size - 2 * inset, size - 2 * inset), size * 0.15,
                            size * 0.15);
}

}  // namespace

QString themeIconFor(const QString& symbol) {
    const auto& map = symbolMap();
    const auto it = map.find(symbol);
    return it == map.end() ? QString() : it->second;
}

QPixmap symbolPixmap(const QString& symbol, int size, const QColor& tint) {
    static const bool themed = [] {
        // Without a desktop theme (a bare X session) the menu still finds its
        // symbols in the Adwaita set.
        const QString theme = QIcon::themeName();
        if (theme.isEmpty() || theme == QLatin1String("hicolor"))
            QIcon::setThemeName(QStringLiteral("Adwaita"));
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
        return true;
    }();
    (void)themed;
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap out(int(size * ratio), int(size * ratio));
    out.setDevicePixelRatio(ratio);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    const QString name = themeIconFor(symbol);
    if (const QString& file = symbolicFile(name, int(size * ratio)); !file.isEmpty()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(0, 0, size, size), readPng(file));
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(QRect(0, 0, size, size), tint);
        return out;
    }
    const QIcon icon = name.isEmpty() ? QIcon() : QIcon::fromTheme(name);
    if (icon.isNull()) {
        paintStandIn(painter, size, tint);
        return out;
    }
    icon.paint(&painter, QRect(0, 0, size, size));
    // Symbolic icons are one colour: keep their shape, take the tint.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRect(0, 0, size, size), tint);
    return out;
}

}  // namespace quorveline::app
