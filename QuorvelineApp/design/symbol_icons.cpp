#include "QuorvelineApp/design/symbol_icons.h"

#include <QDirIterator>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QStandardPaths>
#include <map>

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

// The one-colour ("symbolic") drawings of the Adwaita theme, by name and size.
// Qt's theme lookup does not know their ".symbolic.png" files and would fall
// back to the full-colour icons, whose silhouettes read as blobs.
const QString& symbolicFile(const QString& name, int pixels) {
    static const std::map<QString, std::map<int, QString>> index = [] {
        std::map<QString, std::map<int, QString>> files;
        const QStringList roots = QStandardPaths::locateAll(QStandardPaths::GenericDataLocation,
                                                            QStringLiteral("icons/Adwaita"),
                                                            QStandardPaths::LocateDirectory);
        static const QString suffix = QStringLiteral(".symbolic.png");
        for (const QString& root : roots) {
            QDirIterator it(root, {QStringLiteral("*") + suffix}, QDir::Files,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                const QString size = path.mid(root.size() + 1).section(QLatin1Char('/'), 0, 0);
                const int pixels = size.section(QLatin1Char('x'), 0, 0).toInt();
                if (pixels <= 0)
                    continue;
                QString file = it.fileName();
                file.chop(suffix.size());
                files[file].emplace(pixels, path);
            }
        }
        return files;
    }();
    static const QString none;
    const auto it = index.find(name);
    if (it == index.end() || it->second.empty())
        return none;
    const auto fit = it->second.lower_bound(pixels);
    return fit != it->second.end() ? fit->second : it->second.rbegin()->second;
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
        painter.drawImage(QRectF(0, 0, size, size), QImage(file));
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
