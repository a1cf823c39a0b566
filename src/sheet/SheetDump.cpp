/*
 * Renders a sheet's cells as tab-separated text, one line each, in the order Sheet::cells() gives.
 * The kind of a value picks both its type word and its text. Cell text and display text go through
 * escaped(), so that their tabs and line ends cannot break the columns.
 */
#include "SheetDump.h"

#include <charconv>

namespace cotacao::sheet {

namespace {

QString escaped(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        // The backslash is escaped too, so that a real tab (\t) and a typed backslash followed by
        // t (\\t) stay distinct.
        if (c == u'\\')
            out += QStringLiteral("\\\\");
        else if (c == u'\t')
            out += QStringLiteral("\\t");
        else if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c == u'\r')
            out += QStringLiteral("\\r");
        else
            out += c;
    }
    return out;
}

QString typeName(CellKind kind)
{
    switch (kind) {
    case CellKind::Text:
        return QStringLiteral("text");
    case CellKind::Number:
        return QStringLiteral("number");
    case CellKind::Bool:
        return QStringLiteral("bool");
    case CellKind::Error:
        return QStringLiteral("error");
    case CellKind::Empty:
        break;
    }
    return QStringLiteral("empty");
}

QString valueText(const CellValue &v)
{
    switch (v.kind) {
    case CellKind::Text:
        return escaped(v.text);
    case CellKind::Number:
        return shortestNumberText(v.number);
    case CellKind::Bool:
        return v.boolean ? QStringLiteral("true") : QStringLiteral("false");
    case CellKind::Error:
        return v.errorText();
    case CellKind::Empty:
        break;
    }
    return QString();
}

} // namespace

QString shortestNumberText(double value)
{
    // The shortest form of a double takes at most 24 characters, so to_chars() cannot run out of
    // room; it writes no final NUL, hence the length from r.ptr.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    return QString::fromLatin1(buf, r.ptr - buf);
}

QString dumpSheet(const Sheet &sheet)
{
    QString out;
    for (const Cell &c : sheet.cells()) {
        out += QString::number(c.row) + u'\t' + QString::number(c.column) + u'\t' + typeName(c.value.kind) + u'\t'
             + valueText(c.value) + u'\t' + escaped(c.displayText) + u'\n';
    }
    return out;
}

} // namespace cotacao::sheet
