/*
 * Moves the journal through a process-wide path override, set by the constructor and cleared by
 * the destructor, and reads it back with a second Journal on the same file.
 */
#include "JournalFolder.h"

#include "app/journal/Journal.h"
#include "app/journal/JournalingProvider.h"

#include <QCoreApplication>

namespace cotacao::testsupport {

JournalFolder::JournalFolder()
{
    app::journal::setJournalPathOverride(m_dir.filePath(QStringLiteral("dados/diario.db")));
}

JournalFolder::~JournalFolder()
{
    app::journal::setJournalPathOverride({});
}

QString JournalFolder::file() const
{
    // Asked of the program instead of rebuilt here, so the answer is the path really in force.
    return app::journal::defaultJournalPath();
}

QList<app::journal::JournalEntry> JournalFolder::entriesOf(const QString &endereco, const QString &cnpj,
                                                           int codCotacao) const
{
    QCoreApplication::processEvents(); // the program writes its confirmations once back in its loop
    app::journal::Journal journal(file());
    return journal.entriesOf({endereco, cnpj}, codCotacao);
}

} // namespace cotacao::testsupport
