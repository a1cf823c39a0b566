#include "LoginProof.h"

#include "PasswordBytes.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

namespace cotacao::protocol {

QByteArray loginProof(const QString &password, const QByteArray &nonce, const QString &cnpjDigits)
{
    QMessageAuthenticationCode mac(QCryptographicHash::Sha256, passwordBytes(password));
    mac.addData(nonce);
    mac.addData(cnpjDigits.toLatin1());
    return mac.result();
}

bool proofsEqual(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

QByteArray secureRandomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    QRandomGenerator *generator = QRandomGenerator::system();
    for (int i = 0; i < count; ++i)
        bytes[i] = static_cast<char>(generator->bounded(256));
    return bytes;
}

} // namespace cotacao::protocol
