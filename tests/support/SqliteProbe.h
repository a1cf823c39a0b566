#pragma once

#include <QList>
#include <QString>
#include <QVariant>

namespace cotacao::testsupport {

// Reads a SQLite database file directly with the sqlite3 C library, read-only, beside the
// server that owns it: what a test checks the server stored is then not seen through our own
// server code. Rows hold null, qlonglong, double or QString values. Throws cotacao::Error when
// the file cannot be opened or the statement fails.
QList<QVariantList> sqliteRows(const QString &file, const QString &sql, const QVariantList &params = {});

} // namespace cotacao::testsupport
