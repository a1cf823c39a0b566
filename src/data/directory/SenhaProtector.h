#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace cotacao::data::directory {

// Protects the supplier's passwords in the directory file: libsodium's secretbox under a key of
// this user's own, kept in a key file in the user's configuration folder and created on first
// use. A protected value reads "enc1:" followed by base64, so it never looks like a clear
// password of ten characters or fewer.
class SenhaProtector final
{
public:
    // The key file in the user's configuration folder ("cotacao/chave-senhas").
    static QString defaultKeyFilePath();
    // Where the program's protectors keep their key; tests point it elsewhere (empty restores).
    static void setKeyFilePathOverride(const QString &path);
    static QString keyFilePath();

    explicit SenhaProtector(QString keyFile = keyFilePath());

    static bool isProtected(const QString &stored);
    // Width of the protected form of a password of up to 15 Windows-1252 bytes.
    static int protectedWidth();

    // Creates the key file when there is none yet. Throws cotacao::Error when no key can be had.
    QString protect(const QString &clear);
    // Empty when the value cannot be opened (another user's key, a lost key, a damaged value).
    std::optional<QString> open(const QString &stored);

private:
    QByteArray loadKey(bool create);

    QString m_keyFilePath;
    QByteArray m_key;
};

} // namespace cotacao::data::directory
