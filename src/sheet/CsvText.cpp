/*
 * Splits CSV text in a single pass, with m_quoted choosing which of two readers takes the next
 * character. A reader returns the index of the last character it used, and the loop steps on from
 * there. Text collects in m_field, moves to m_fields at a separator and to the records at a line
 * end.
 */
#include "CsvText.h"

#include "data/Error.h"

namespace cotacao::sheet {

namespace {

class CsvSplitter final
{
public:
    CsvSplitter(const QString &text, QChar separator, qsizetype maxRecords)
        : m_text(text)
        , m_separator(separator)
        , m_maxRecords(maxRecords)
    {
    }

    QList<CsvRecord> split()
    {
        for (qsizetype i = 0; i < m_text.size() && !full(); ++i)
            i = m_quoted ? readQuoted(i) : readPlain(i);
        if (m_quoted && !full())
            throw Error(QStringLiteral("CSV inválido: aspas abertas na linha %1 não foram fechadas.").arg(m_recordLine));
        // Takes in a last record with no line end after it. The quoted flag makes a lone "" count
        // as a record with one empty field.
        if (!full() && (!m_field.isEmpty() || !m_fields.isEmpty() || m_fieldWasQuoted))
            endRecord();
        return m_records;
    }

private:
    bool full() const { return m_maxRecords >= 0 && m_records.size() >= m_maxRecords; }

    qsizetype readQuoted(qsizetype i)
    {
        const QChar c = m_text[i];
        // A doubled quote must be tested before a closing one; returning i + 1 skips its second
        // half.
        if (c == u'"' && i + 1 < m_text.size() && m_text[i + 1] == u'"') {
            m_field += u'"';
            return i + 1;
        }
        if (c == u'"') {
            m_quoted = false;
            return i;
        }
        // Line ends inside quotes advance m_line but not m_recordLine, so a record keeps the line
        // it began on.
        m_line += c == u'\n';
        m_field += c;
        return i;
    }

    qsizetype readPlain(qsizetype i)
    {
        const QChar c = m_text[i];
        // A quote opens a quoted stretch even in mid-field: ab"c,d" reads as abc,d.
        if (c == u'"') {
            m_quoted = true;
            m_fieldWasQuoted = true;
        } else if (c == m_separator) {
            m_fields.append(m_field);
            m_field.clear();
        } else if (c == u'\r' && i + 1 < m_text.size() && m_text[i + 1] == u'\n') {
            // A CR is dropped just before an LF; elsewhere it stays in the field.
            return i;
        } else if (c == u'\n') {
            endRecord();
            m_recordLine = ++m_line;
        } else {
            m_field += c;
        }
        return i;
    }

    void endRecord()
    {
        m_fields.append(m_field);
        // A line with nothing on it is no record.
        if (!(m_fields.size() == 1 && m_fields[0].isEmpty() && !m_fieldWasQuoted))
            m_records.append({m_fields, m_recordLine});
        m_fields.clear();
        m_field.clear();
        m_fieldWasQuoted = false;
    }

    const QString &m_text;
    const QChar m_separator;
    const qsizetype m_maxRecords;
    QList<CsvRecord> m_records;
    QStringList m_fields;
    QString m_field;
    bool m_quoted = false;
    bool m_fieldWasQuoted = false;
    int m_line = 1;
    int m_recordLine = 1;
};

} // namespace

QList<CsvRecord> splitCsv(const QString &text, QChar separator, qsizetype maxRecords)
{
    return CsvSplitter(text, separator, maxRecords).split();
}

} // namespace cotacao::sheet
