#pragma once

#include <QCryptographicHash>
#include <QFile>
#include <QString>
#include <filesystem>

namespace quorveline::app::testing {

// A file's SHA-256 in hexadecimal; empty when it cannot be read.
inline QByteArray sha256Of(const std::filesystem::path& file) {
    QFile in(QString::fromStdString(file.string()));
    if (!in.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(in.readAll(), QCryptographicHash::Sha256).toHex();
}

}  // namespace quorveline::app::testing
