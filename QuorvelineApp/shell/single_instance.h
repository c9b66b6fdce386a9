#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

namespace quorveline::app {

// Keeps one running application per user. The first launch takes a lock in the
// user's private runtime folder and listens on a local socket beside it; a later
// launch finds the lock taken and hands its URLs to the running one over that
// socket, then ends. Only processes of the same user are heard.
//
// On the socket, a launch sends one URL text per line, UTF-8, then an empty
// line; the running application answers "ok" and a line feed once it has taken
// them.
class SingleInstance : public QObject {
    Q_OBJECT

  public:
    enum class Role {
        primary,     // this process runs the application and listens
        secondary,   // another process does: hand off and end
        unavailable  // no safe place for the lock or the socket
    };

    // The largest message a launch may send, and the longest it may take.
    static constexpr qsizetype kMaxMessageBytes = 64 * 1024;
    static constexpr std::chrono::milliseconds kPeerDeadline{5000};

    // `directory`: a private folder of the user (AppPaths::runtimeDirectory()).
    explicit SingleInstance(QString directory, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock, or finds it taken. A primary removes a socket left over
    // from a run that ended without cleaning up and starts listening.
    Role claim();

    // Sends `urls` to the running application; true once it confirmed them.
    // Blocking, for a launch that will end right after.
    bool handOff(const std::vector<std::string>& urls,
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

    QString socketPath() const;
    QString lockPath() const;

    // The arguments of a launch that are URLs of the application's scheme.
    static std::vector<std::string> schemeUrls(const QStringList& arguments);

  signals:
    // URL texts a later launch handed over, in its order.
    void urlsReceived(const QStringList& urls);

  private:
    void accept();
    void readFrom(QLocalSocket* socket);

    QString directory_;
    int lockFd_ = -1;
    QLocalServer* server_ = nullptr;
};

}  // namespace quorveline::app
