#pragma once

#include <QString>

namespace quorveline {
class Defaults;
}

namespace quorveline::app {

// Where the application keeps its files, after the XDG base directories. Every
// folder of our own is created on first use, private to the user (0700); a getter
// answers an empty string when its folder cannot be made safe.
class AppPaths {
  public:
    // $XDG_DATA_HOME/Quorveline: identity, trust store and other application data.
    static QString dataDirectory();
    // $XDG_STATE_HOME/Quorveline: the diagnostic log.
    static QString stateDirectory();
    // $XDG_CONFIG_HOME/Quorveline: the user's settings.
    static QString configDirectory();
    // The INI file of the user's settings, inside configDirectory().
    static QString settingsFile();
    // $XDG_RUNTIME_DIR/quorveline for private temporary files and sockets; without a
    // runtime directory, a folder of the user's own in the temporary directory.
    static QString runtimeDirectory();
    // The user's download folder (XDG), not created here.
    static QString downloadDirectory();
    // Where received files go: the folder the user chose (the path stored under
    // kReceiveFolderKey) while it still exists, else "Quorveline" inside the
    // download folder. Not created here.
    static QString receiveDirectory(const Defaults& defaults);

    static constexpr const char* kReceiveFolderKey = "quorveline.downloadsBookmark";

    // Resolves an XDG base directory: the variable's value when it is an absolute
    // path, else HOME joined with the fallback (".local/state" and the like).
    static QString xdgBase(const char* variable, const char* homeFallback);

    // Creates `path` (with its parents) and makes sure it is a real folder owned by
    // this user with no access for anyone else. False when that cannot be made so.
    static bool ensurePrivateDirectory(const QString& path);
};

}  // namespace quorveline::app
