#pragma once

#include "app/journal/JournalEntry.h"

#include <QTemporaryDir>

namespace cotacao::testsupport {

// The program's journal of sent changes moved to a temporary folder for the object's life, so
// that it starts empty and goes with the test.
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
};

} // namespace cotacao::testsupport
