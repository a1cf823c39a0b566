#pragma once

#include <QDate>
#include <QString>

#include <optional>

namespace cotacao::remote {

// The server keys the supplier has confirmed, one line per address in the file
// servidores-conhecidos of the user's configuration folder: the address as in Endereco with its
// port, a tab, the key's fingerprint, a tab, the day it was pinned (AAAA-MM-DD). The file is
// only the owner's (0600) and replaced whole, so that a crash never leaves half of it.
class KnownServers final
{
public:
    explicit KnownServers(QString path = defaultPath());

    // QStandardPaths::AppConfigLocation/servidores-conhecidos, or the override.
    static QString defaultPath();
    // Tests keep their pins elsewhere; empty: the user's file again.
    static void setPathOverride(const QString &path);
    const QString &path() const { return m_path; }

    std::optional<QString> fingerprintFor(const QString &address) const;
    // Replaces the address's pin, if any. Throws cotacao::Error when the file cannot be written.
    void pin(const QString &address, const QString &fingerprint, const QDate &day = QDate::currentDate());
    // Nothing happens when the address has no pin.
    void forget(const QString &address);

private:
    struct Line
    {
        QString address;
        QString fingerprint;
        QString day;
    };
    QList<Line> read() const;
    void write(const QList<Line> &lines);

    QString m_path;
};

// The address a pin is kept under: host and port as Endereco writes them ("host:211",
// "[::1]:211"), the default port made explicit. Throws cotacao::Error for an invalid Endereco.
QString pinAddress(const QString &endereco);

} // namespace cotacao::remote
