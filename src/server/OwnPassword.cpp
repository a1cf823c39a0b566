/*
 * Puts the stored password into the Senha cells of a result already fetched, in the rows of one
 * supplier, and leaves other rows as they are. The columns are found by name first; without both
 * of them nothing changes. The text is appended once to the result's shared buffer, and each cell
 * refers to it by offset and size.
 */
#include "OwnPassword.h"

namespace cotacao::server {

namespace {

int firstColumnNamed(const RawRows &rows, QLatin1String name)
{
    for (int c = 0; c < rows.columnCount(); ++c)
        if (rows.columns.at(c).compare(name, Qt::CaseInsensitive) == 0)
            return c;
    return -1;
}

bool holdsSupplier(const RawRows::Cell &cell, int codFor)
{
    // CodFor may come back as an integer or a real; a text such as "1" does not match.
    return (cell.kind == RawRows::Kind::Integer && cell.integer == codFor)
        || (cell.kind == RawRows::Kind::Float && cell.real == double(codFor));
}

} // namespace

void showOwnPassword(RawRows &rows, int codFor, const QVariant &storedSenha)
{
    const int codForColumn = firstColumnNamed(rows, QLatin1String("codfor"));
    QList<int> senhaColumns;
    for (int c = 0; c < rows.columnCount(); ++c)
        if (rows.columns.at(c).compare(QLatin1String("senha"), Qt::CaseInsensitive) == 0)
            senhaColumns.append(c);
    if (codForColumn < 0 || senhaColumns.isEmpty())
        return;
    const QByteArray senha = storedSenha.toString().toUtf8();
    std::uint32_t offset = 0;
    bool stored = false;
    for (qsizetype r = 0; r < rows.rowCount; ++r) {
        if (!holdsSupplier(rows.at(r, codForColumn), codFor))
            continue;
        // Appended at the first matching row, so a result without one doesn't grow.
        if (!stored && !storedSenha.isNull()) {
            offset = std::uint32_t(rows.text.size());
            rows.text.append(senha.constData(), std::size_t(senha.size()));
            stored = true;
        }
        for (int c : senhaColumns) {
            RawRows::Cell &cell = rows.cells[std::size_t(r * rows.columnCount() + c)];
            // Cleared even when there is no stored password, so the query's own value never stays
            // under that name.
            cell = RawRows::Cell();
            if (stored) {
                cell.kind = RawRows::Kind::Text;
                cell.text.offset = offset;
                cell.text.size = std::uint32_t(senha.size());
            }
        }
    }
}

} // namespace cotacao::server
