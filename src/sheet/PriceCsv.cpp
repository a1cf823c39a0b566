/*
 * Turns CSV bytes into PriceRow items, finding the columns by their header names. splitCsv yields
 * records with their line numbers; the first record fills a table from known column to field
 * index, and the others are read through that table. A bad header, field count or number throws,
 * so the caller gets either all items or none.
 */
#include "PriceCsv.h"

#include "CsvText.h"

#include "data/Error.h"

#include <QLocale>

#include <cmath>

namespace cotacao::sheet {

namespace {

const QStringList Columns{QStringLiteral("CODPROFABR"), QStringLiteral("DESCDESCPRO"), QStringLiteral("DESFABR"),
                          QStringLiteral("QTD"),        QStringLiteral("PRECO"),       QStringLiteral("CNA"),
                          QStringLiteral("OBSERVACAO")};

// Blank text is a missing value, not zero. The finite check is needed because "inf" and "nan"
// parse successfully as doubles.
std::optional<double> readNumber(const QString &text, const QString &column, int line)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    bool ok = false;
    const double v = QLocale::c().toDouble(t, &ok);
    if (!ok || !std::isfinite(v))
        throw Error(QStringLiteral("Linha %1: valor de %2 inválido: \"%3\".").arg(line).arg(column, text));
    return v;
}

// "2.5" is refused rather than rounded, as is a number too large for an int; zero and negative
// numbers pass.
std::optional<int> readInteger(const QString &text, int line)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    bool ok = false;
    const int v = QLocale::c().toInt(t, &ok);
    if (!ok)
        throw Error(
            QStringLiteral("Linha %1: valor de QTD inválido: \"%2\" (deve ser um número inteiro).").arg(line).arg(text));
    return v;
}

} // namespace

QList<QStringList> parseCsv(const QString &text)
{
    QList<QStringList> out;
    for (const CsvRecord &r : splitCsv(text, u','))
        out.append(r.fields);
    return out;
}

QList<PriceRow> readPriceCsv(const QByteArray &utf8)
{
    QString text = QString::fromUtf8(utf8);
    // Left in place, the mark would stick to the first caption and make it an unknown column.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    const QList<CsvRecord> records = splitCsv(text, u',');
    if (records.isEmpty())
        throw Error(QStringLiteral("CSV vazio: falta a linha de cabeçalho %1.").arg(Columns.join(u',')));
    // Indexed by the order of Columns, with -1 for not yet seen. A header starting "PRECO,QTD"
    // sets position[4] = 0 and position[3] = 1.
    QList<int> position(Columns.size(), -1);
    const QStringList &header = records.first().fields;
    for (int i = 0; i < header.size(); ++i) {
        const int column = int(Columns.indexOf(header[i].trimmed().toUpper()));
        if (column < 0 || position[column] >= 0)
            throw Error(QStringLiteral("Cabeçalho do CSV inválido: coluna \"%1\" desconhecida ou repetida; "
                                       "esperado %2.")
                            .arg(header[i], Columns.join(u',')));
        position[column] = i;
    }
    for (int c = 0; c < Columns.size(); ++c) {
        if (position[c] < 0)
            throw Error(QStringLiteral("Cabeçalho do CSV inválido: falta a coluna %1.").arg(Columns[c]));
    }
    QList<PriceRow> items;
    // A file with just the header gives an empty list.
    for (qsizetype r = 1; r < records.size(); ++r) {
        const CsvRecord &rec = records[r];
        // The header checks above leave exactly seven distinct columns, so equal field counts keep
        // every index used by `field` in range.
        if (rec.fields.size() != header.size())
            throw Error(QStringLiteral("Linha %1: %2 campos, mas o cabeçalho tem %3.")
                            .arg(rec.line)
                            .arg(rec.fields.size())
                            .arg(header.size()));
        auto field = [&](int column) { return rec.fields[position[column]]; };
        PriceRow item;
        // Texts are kept as written, blanks included; only the two numbers are trimmed.
        item.codProFabr = field(0);
        item.descDescPro = field(1);
        item.desFabr = field(2);
        item.qtd = readInteger(field(3), rec.line);
        item.preco = readNumber(field(4), Columns[4], rec.line);
        item.cna = field(5);
        item.observacao = field(6);
        items.append(item);
    }
    return items;
}

} // namespace cotacao::sheet
