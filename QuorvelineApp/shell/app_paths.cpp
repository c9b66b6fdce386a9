/*
 * Resolves the folders the application reads and writes, and creates its own ones privately on
 * demand. The data, state and configuration getters resolve an XDG base and pass it through
 * privateFolder, which appends the application's name and has the folder checked. Failure travels
 * as an empty string through each step, so callers must test for it before joining a file name.
 * The download and receive locations are only computed, not created.
 */
#include "QuorvelineApp/shell/app_paths.h"

#include <filesystem>

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "QuorvelineApp/shell/app_identity.h"
#include "QuorvelineCore/common/defaults.h"
#include "QuorvelineCore/common/private_directory.h"

namespace quorveline::app {

namespace {

// An empty base stops here; joining a name to it would give a path relative to the working
// directory.
QString privateFolder(const QString& base, const QString& name) {
    if (base.isEmpty())
        return {};
    const QString path = QDir(base).filePath(name);
    return AppPaths::ensurePrivateDirectory(path) ? path : QString();
}

}  // namespace

// An unset, empty or relative variable is ignored. With XDG_DATA_HOME set to "data" and HOME to
// /home/ana, the data base is /home/ana/.local/share.
QString AppPaths::xdgBase(const char* variable, const char* homeFallback) {
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    // QDir::homePath() steps in only when HOME is unset; a HOME that is set but empty leads to the
    // empty answer below.
    const QString home = qEnvironmentVariable("HOME", QDir::homePath());
    if (home.isEmpty())
        return {};
    return QDir::cleanPath(QDir(home).filePath(QString::fromLatin1(homeFallback)));
}

// Turns the core library's exception into a boolean. Only quorveline::Error is caught; other
// exceptions still reach the caller.
bool AppPaths::ensurePrivateDirectory(const QString& path) {
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return false;
    try {
        quorveline::ensurePrivateDirectory(
            std::filesystem::path(QFile::encodeName(path).toStdString()));
        return true;
    } catch (const quorveline::Error&) {
        return false;
    }
}

QString AppPaths::dataDirectory() {
    return privateFolder(xdgBase("XDG_DATA_HOME", ".local/share"),
                         QString::fromLatin1(kApplicationName));
}

QString AppPaths::stateDirectory() {
    return privateFolder(xdgBase("XDG_STATE_HOME", ".local/state"),
                         QString::fromLatin1(kApplicationName));
}

QString AppPaths::configDirectory() {
    return privateFolder(xdgBase("XDG_CONFIG_HOME", ".config"),
                         QString::fromLatin1(kApplicationName));
}

QString AppPaths::settingsFile() {
    const QString folder = configDirectory();
    return folder.isEmpty() ? QString() : QDir(folder).filePath(QStringLiteral("Quorveline.ini"));
}

// The temporary directory is used only when XDG_RUNTIME_DIR is unusable as a path. If the variable
// is fine but the folder in it cannot be made private, the answer is empty. For user 1000 the
// fallback is typically /tmp/quorveline-1000.
QString AppPaths::runtimeDirectory() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime))
        return privateFolder(runtime, QStringLiteral("quorveline"));
    // No runtime directory: a folder named for the user in the shared temporary
    // directory, accepted only when it is ours and closed to everyone else.
    return privateFolder(QDir::tempPath(), QStringLiteral("quorveline-%1").arg(::getuid()));
}

QString AppPaths::downloadDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

QString AppPaths::receiveDirectory(const Defaults& defaults) {
    if (auto chosen = defaults.dataValue(kReceiveFolderKey); chosen && !chosen->empty()) {
        const QString path = QString::fromUtf8(reinterpret_cast<const char*>(chosen->data()),
                                               static_cast<qsizetype>(chosen->size()));
        // A chosen folder that was deleted or is not mounted falls back to the default below. The
        // stored choice is left untouched, so it counts again once the folder returns.
        if (QDir::isAbsolutePath(path) && QFileInfo(path).isDir())
            return QDir::cleanPath(path);
    }
    const QString downloads = downloadDirectory();
    if (downloads.isEmpty())
        return {};
    return QDir(downloads).filePath(QString::fromLatin1(kApplicationName));
}

}  // namespace quorveline::app
