#pragma once

// A GTK 3 program on the test's X server that drags what it is given, moved
// through XTest while the Qt loop keeps running (our windows answer the drag).

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPoint>
#include <QProcess>
#include <QStringList>

#include <initializer_list>

namespace quorveline::app::testes {

// Pumps the Qt loop until `pronto` holds; the default bound is only a safety
// net against a hang, far above what a loaded machine needs.
template <typename Pred>
inline bool esperarAte(Pred pronto, int ms = 30000) {
    QElapsedTimer relogio;
    relogio.start();
    while (!pronto()) {
        if (relogio.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

inline void esperar(int ms) {
    esperarAte([] { return false; }, ms);
}

// The pointer through XTest, as a mouse moves it (raw events included).
bool moverPorXTest(int x, int y);
bool botaoPorXTest(bool apertado);

// Moves to each point in turn, pumping the loop `ms` after each.
inline bool percorrer(std::initializer_list<QPoint> pontos, int ms = 60) {
    for (const QPoint& p : pontos) {
        if (!moverPorXTest(p.x(), p.y()))
            return false;
        esperar(ms);
    }
    return true;
}

// Warps the pointer with xdotool: the toolkits see the move, the XInput 2 raw
// events (and so the drag watcher) do not.
inline bool saltarCom(const QString& passos) {
    QProcess p;
    p.start(QStringLiteral("xdotool"), passos.split(QLatin1Char(' '), Qt::SkipEmptyParts));
    if (!p.waitForStarted(5000))
        return false;
    return esperarAte([&] { return p.state() == QProcess::NotRunning; }, 20000) &&
           p.exitCode() == 0;
}

class ArrastoGtk {
  public:
    // `script` under QuorvelineApp/tests/python; the source sits at (0, 0).
    ArrastoGtk(const char* script, const QStringList& argumentos) {
        fonte_.start(
            QStringLiteral("/usr/bin/python3"),
            QStringList{QStringLiteral(QUORVELINE_SOURCE_DIR "/QuorvelineApp/tests/python/") +
                        QString::fromLatin1(script)} +
                argumentos);
    }
    ~ArrastoGtk() {
        if (fonte_.state() != QProcess::NotRunning) {
            fonte_.terminate();  // by its PID
            fonte_.waitForFinished(5000);
        }
        botaoPorXTest(false);
    }

    bool pronta() {
        // A GTK program can take many seconds to map on a loaded machine.
        return esperarAte([&] { return saida().contains(QStringLiteral("ready")); }, 60000);
    }
    // Pressed on the source and carried past GTK's threshold.
    // `escondido`: the drag starts with warps the watcher does not see, so
    // its first read comes after GTK entered its first drop site.
    bool pegar(bool escondido = false) {
        if (!pronta() || !percorrer({{60, 60}}, 200) || !botaoPorXTest(true))
            return false;
        esperar(200);
        if (escondido)
            return saltarCom(
                QStringLiteral("mousemove 70 70 sleep 0.2 mousemove 90 90 sleep 0.2 "
                               "mousemove 100 100 sleep 0.3 mousemove 110 105 sleep "
                               "0.3"));
        return percorrer({{70, 70}, {90, 90}, {120, 110}, {300, 200}}, 200);
    }
    // Over `alvo` in small steps, with pauses the toolkits need under load.
    bool levarA(QPoint alvo) {
        return percorrer({alvo - QPoint(0, 3), alvo, alvo + QPoint(0, 2)}, 250);
    }
    bool soltar() {
        const bool ok = botaoPorXTest(false);
        esperar(200);
        return ok;
    }
    // The source's verdict: "drag-end", "drag-failed ..." or empty.
    QString veredito(int ms = 30000) {
        esperarAte([&] { return saida().contains(QStringLiteral("drag-")); }, ms);
        for (const QString& linha : saida().split(QLatin1Char('\n')))
            if (linha.startsWith(QStringLiteral("drag-")))
                return linha.trimmed();
        return {};
    }
    QString saida() {
        texto_ += QString::fromUtf8(fonte_.readAllStandardOutput());
        return texto_;
    }

  private:
    QProcess fonte_;
    QString texto_;
};

}  // namespace quorveline::app::testes
