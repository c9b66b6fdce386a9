/*
 * Maps each Qt message type to a log level and writes the text, formatted with Qt's current
 * message pattern, to the "qt" log, while a fatal message goes to stderr and is flushed there
 * because Qt aborts once the handler returns.
 */
#include "QuorvelineApp/shell/mensagens_do_qt.h"

#include <cstdio>

#include "QuorvelineApp/shell/app_identity.h"
#include "QuorvelineCore/common/log.h"

namespace quorveline::app {

namespace {

LogLevel nivel(QtMsgType tipo) {
    switch (tipo) {
        case QtDebugMsg:
            return LogLevel::debug;
        case QtInfoMsg:
            return LogLevel::info;
        case QtWarningMsg:
            return LogLevel::notice;
        case QtCriticalMsg:
            return LogLevel::error;
        case QtFatalMsg:
            return LogLevel::fault;
    }
    // Reached only for a value outside the enum, which is then logged like a warning.
    return LogLevel::notice;
}

void aoMensagem(QtMsgType tipo, const QMessageLogContext& contexto, const QString& texto) {
    const QByteArray linha = qFormatLogMessage(tipo, contexto, texto).toUtf8();
    if (tipo == QtFatalMsg) {
        // The last word before the abort: never folded.
        std::fprintf(stderr, "%s\n", linha.constData());
        std::fflush(stderr);
        return;
    }
    // Built by the first message that is not fatal, then reused.
    static const Log log(kLogSubsystem, "qt");
    log.write(nivel(tipo), linha.toStdString());
}

}  // namespace

QtMessageHandler encaminharMensagensDoQt() {
    return qInstallMessageHandler(aoMensagem);
}

}  // namespace quorveline::app
