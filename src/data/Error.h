#pragma once

#include <QString>

#include <exception>
#include <functional>

namespace cotacao {

// Every error the program raises carries a message that can be shown to the user as it stands.
class Error : public std::exception
{
public:
    explicit Error(QString message);
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override;

private:
    QString m_message;
    QByteArray m_utf8;
};

// The default error display: where errors go that no handler catches. The data layer calls it
// when an error raised inside a reconcile handler aborts the reconcile; the program installs the
// real one (a message box), tests install a recorder.
using ErrorDisplay = std::function<void(const QString &message)>;
void setDefaultErrorDisplay(ErrorDisplay display);
void showDefaultError(const QString &message);

} // namespace cotacao
