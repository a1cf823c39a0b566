#include "JournalFolder.h"

#include "app/journal/Journal.h"
#include "app/journal/JournalingProvider.h"

namespace cotacao::testsupport {

namespace {
const char kDataHome[] = "XDG_DATA_HOME";
}

JournalFolder::JournalFolder()
    : m_previous(qgetenv(kDataHome))
    , m_hadPrevious(qEnvironmentVariableIsSet(kDataHome))
{
    qputenv(kDataHome, m_dir.path().toLocal8Bit());
}

JournalFolder::~JournalFolder()
{
    if (m_hadPrevious)
        qputenv(kDataHome, m_previous);
    else
        qunsetenv(kDataHome);
}

QString JournalFolder::file() const
{
    return app::journal::defaultJournalPath();
}

QList<app::journal::JournalEntry> JournalFolder::entriesOf(const QString &endereco, const QString &cnpj,
                                                           int codCotacao) const
{
    app::journal::Journal journal(file());
    return journal.entriesOf(endereco, cnpj, codCotacao);
}

} // namespace cotacao::testsupport
