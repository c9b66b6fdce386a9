#include "QuorvelineApp/views/abertura_de_arquivo.h"

#include <QMimeDatabase>
#include <QUrl>

#include "QuorvelineCore/common/detached_program.h"

namespace quorveline::app {

namespace {

bool ehExecutavel(const QMimeType& type) {
    static const char* const perigosos[] = {
        "application/x-executable",
        "application/x-sharedlib",
        "application/x-pie-executable",
        "application/x-shellscript",
        "application/x-desktop",
        "application/x-ms-dos-executable",
        "application/x-msdownload",
        "application/x-object",
        "application/x-perl",
        "text/x-python",
        "text/x-python3",
        "application/x-ruby",
        "application/javascript",
        "application/x-java-archive",
        "application/x-executable-script",
    };
    for (const char* perigoso : perigosos) {
        if (type.inherits(QString::fromLatin1(perigoso)))
            return true;
    }
    // Scripts of any interpreter share no single parent; their names tell.
    const QString name = type.name();
    return name.contains(QLatin1String("script")) || name.contains(QLatin1String("executable"));
}

}  // namespace

bool podeAbrirNoVisualizador(const std::filesystem::path& file) {
    std::error_code error;
    const auto status = std::filesystem::status(file, error);
    if (error || !std::filesystem::is_regular_file(status))
        return false;
    using std::filesystem::perms;
    if ((status.permissions() & (perms::owner_exec | perms::group_exec | perms::others_exec)) !=
        perms::none)
        return false;
    QMimeDatabase db;
    const QString path = QString::fromStdString(file.string());
    // Both the name and the content must be harmless: either could pick the handler.
    return !ehExecutavel(db.mimeTypeForFile(path, QMimeDatabase::MatchContent)) &&
           !ehExecutavel(db.mimeTypeForFile(path, QMimeDatabase::MatchExtension));
}

void AberturaDeArquivo::operator()(const std::filesystem::path& file) const {
    if (!podeAbrirNoVisualizador(file)) {
        if (revelar)
            revelar(file);
        return;
    }
    if (abrir) {
        abrir(file);
        return;
    }
    // A file URL, never a bare path that a name starting with "-" could turn into an option.
    startDetachedProgram("xdg-open", {QUrl::fromLocalFile(QString::fromStdString(file.string()))
                                          .toString(QUrl::FullyEncoded)
                                          .toStdString()});
}

}  // namespace quorveline::app
