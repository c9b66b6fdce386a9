/*
 * Lets one process per user and directory act as the running application and take URLs from later
 * launches. claim() decides the role by a file lock, not by the socket; the holder of the lock
 * then listens on a local socket. A secondary launch calls handOff(), which sends one URL per line
 * and an empty line to end. On the other side accept() checks the peer, readFrom() gathers the
 * bytes until that empty line, answers "ok" and emits urlsReceived. The receiving side runs on
 * Qt's event loop, while handOff() blocks its caller.
 */
#include "QuorvelineApp/shell/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>

#include "QuorvelineApp/shell/app_identity.h"
#include "QuorvelineCore/common/log.h"

namespace quorveline::app {

namespace {

const Log& log() {
    static const Log instance(kLogSubsystem, "instancia");
    return instance;
}

// Asks the kernel who is at the other end, so the peer cannot simply state a user. If the answer
// cannot be had, the peer counts as another user.
bool sameUser(const QLocalSocket& socket) {
    struct ucred cred {};
    socklen_t length = sizeof cred;
    const int fd = static_cast<int>(socket.socketDescriptor());
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return false;
    return cred.uid == ::getuid();
}

// A URL line: valid UTF-8 without control characters.
std::optional<QString> urlLine(const QByteArray& bytes) {
    // Stateless makes a sequence cut off at the end of the line an error, instead of leaving it
    // pending for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError() || text.isEmpty())
        return std::nullopt;
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return std::nullopt;
    }
    return text;
}

}  // namespace

SingleInstance::SingleInstance(QString directory, QObject* parent)
    : QObject(parent), directory_(std::move(directory)) {}

// The order matters: close() removes the socket file, so it must come before the lock is released.
// Otherwise the next primary could already have its own socket at that path and lose it.
SingleInstance::~SingleInstance() {
    if (server_)
        server_->close();
    if (lockFd_ >= 0)
        ::close(lockFd_);
}

// The user id keeps users who share a directory apart: user 1000 gets quorveline-1000.sock.
QString SingleInstance::socketPath() const {
    return QDir(directory_).filePath(QStringLiteral("quorveline-%1.sock").arg(::getuid()));
}

QString SingleInstance::lockPath() const {
    return QDir(directory_).filePath(QStringLiteral("quorveline-%1.lock").arg(::getuid()));
}

SingleInstance::Role SingleInstance::claim() {
    if (directory_.isEmpty())
        return Role::unavailable;
    if (lockFd_ < 0) {
        const QByteArray path = QFile::encodeName(lockPath());
        // The descriptor stays open because the lock lives with it: the kernel drops the lock when
        // the process ends, even in a crash, so a leftover file blocks nobody. O_CLOEXEC keeps
        // programs started from here from inheriting the lock, and O_NOFOLLOW refuses a symbolic
        // link at that path.
        lockFd_ = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (lockFd_ < 0) {
            log().error("não foi possível abrir a trava de instância única: " +
                        std::string(std::strerror(errno)));
            return Role::unavailable;
        }
    }
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        // Only EWOULDBLOCK means another holder; other errors say nothing about whether one is
        // running.
        if (errno == EWOULDBLOCK)
            return Role::secondary;
        return Role::unavailable;
    }

    // The lock is ours, so a socket file still there is a leftover.
    QLocalServer::removeServer(socketPath());
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketPath())) {
        log().error("não foi possível ouvir outras aberturas do Quorveline: " +
                    server_->errorString().toStdString());
        // Still the primary, since the lock is held; it just receives no URLs, and a handOff() to
        // it runs into its timeout.
        return Role::primary;
    }
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
    return Role::primary;
}

void SingleInstance::accept() {
    // One signal can stand for several waiting connections, so the queue is emptied.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!sameUser(*socket)) {
            log().error("abertura recusada: o outro processo é de outro usuário");
            socket->abort();
            continue;
        }
        // A launch that stalls is dropped instead of holding the connection.
        auto* deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, socket, [socket] { socket->abort(); });
        deadline->start(kPeerDeadline);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        // Bytes that came before readyRead was connected may not raise it again.
        if (socket->bytesAvailable() > 0)
            readFrom(socket);
    }
}

// May run several times per connection. The unfinished message is kept in a property of the
// socket, so it goes away with it: "a\n" is stored, and a later "\n" completes it as "a\n\n".
void SingleInstance::readFrom(QLocalSocket* socket) {
    if (socket->property("quorveline.answered").toBool())
        return;
    QByteArray buffer = socket->property("quorveline.buffer").toByteArray();
    buffer += socket->readAll();
    if (buffer.size() > kMaxMessageBytes) {
        log().error("abertura recusada: mensagem grande demais");
        socket->abort();
        return;
    }
    // The message ends with an empty line: "\n" alone when there are no URLs.
    const bool complete = buffer == "\n" || buffer.endsWith("\n\n");
    if (!complete) {
        socket->setProperty("quorveline.buffer", buffer);
        return;
    }
    QStringList urls;
    // "a\nb\n\n" splits into "a", "b" and two empty pieces, which are skipped. An unreadable line
    // costs only itself; the sender still gets its "ok".
    const QList<QByteArray> lines = buffer.split('\n');
    for (const QByteArray& line : lines) {
        if (line.isEmpty())
            continue;
        if (auto url = urlLine(line))
            urls.append(*url);
        else
            log().error("abertura: linha ilegível descartada");
    }
    socket->setProperty("quorveline.answered", true);
    socket->setProperty("quorveline.buffer", QByteArray());
    socket->write("ok\n");
    socket->flush();
    socket->disconnectFromServer();
    // Emitted last, so slow receivers do not delay the answer, and with an empty list when the
    // launch had no URLs.
    Q_EMIT urlsReceived(urls);
}

bool SingleInstance::handOff(const std::vector<std::string>& urls,
                             std::chrono::milliseconds timeout) {
    QByteArray message;
    for (const std::string& url : urls) {
        // A line break inside a URL would split it or end the message early.
        if (url.find('\n') != std::string::npos || url.find('\r') != std::string::npos)
            continue;
        message += QByteArray::fromStdString(url) + '\n';
    }
    message += '\n';
    if (message.size() > kMaxMessageBytes)
        return false;

    QElapsedTimer clock;
    clock.start();
    // One budget for connecting, writing and reading. It stops at 0 because Qt's wait functions
    // take -1 as no time limit.
    auto remaining = [&] { return std::max<qint64>(0, timeout.count() - clock.elapsed()); };

    // The running application may hold the lock but not listen yet.
    QLocalSocket socket;
    for (;;) {
        socket.connectToServer(socketPath());
        // Each try waits at most 250 ms, then pauses 50 ms, until the budget is spent.
        if (socket.waitForConnected(static_cast<int>(std::min<qint64>(remaining(), 250))))
            break;
        if (remaining() == 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    socket.write(message);
    if (!socket.waitForBytesWritten(static_cast<int>(remaining())))
        return false;
    QByteArray answer;
    while (!answer.contains('\n')) {
        if (remaining() == 0 || !socket.waitForReadyRead(static_cast<int>(remaining())))
            break;
        answer += socket.readAll();
    }
    answer += socket.readAll();
    socket.disconnectFromServer();
    // True only on a confirmed answer; after a timeout here the message may still have arrived.
    return answer.startsWith("ok\n");
}

std::vector<std::string> SingleInstance::schemeUrls(const QStringList& arguments) {
    std::vector<std::string> urls;
    for (const QString& argument : arguments) {
        const QUrl url(argument, QUrl::StrictMode);
        // Keeps matching arguments in order and exactly as given, not in QUrl's normalized form.
        if (url.isValid() &&
            url.scheme().compare(QLatin1String(kUrlScheme), Qt::CaseInsensitive) == 0)
            urls.push_back(argument.toStdString());
    }
    return urls;
}

}  // namespace quorveline::app
