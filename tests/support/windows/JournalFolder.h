#pragma once

#include "app/journal/JournalEntry.h"

#include <QByteArray>
#include <QTemporaryDir>

namespace cotacao::testsupport {

// The user's data folder moved to a temporary one for the object's life (XDG_DATA_HOME), so the
// program's journal of sent changes starts empty and goes with the test.
class JournalFolder final
{
public:
    JournalFolder();
    ~JournalFolder();
    JournalFolder(const JournalFolder &) = delete;
    JournalFolder &operator=(const JournalFolder &) = delete;

    QString file() const; // where the program keeps its journal now
    // The journal's entries of one quotation, read through a journal of the test's own.
    QList<app::journal::JournalEntry> entriesOf(const QString &endereco, const QString &cnpj, int codCotacao) const;

private:
    QTemporaryDir m_dir;
    QByteArray m_previous;
    bool m_hadPrevious = false;
};

} // namespace cotacao::testsupport
