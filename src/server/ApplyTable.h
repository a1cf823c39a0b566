#pragma once

#include "Providers.h"
#include "data/Field.h"
#include "data/Provider.h"

#include <QByteArray>
#include <QList>

#include <optional>

namespace cotacao::server {

// A column an apply may touch, as the server defines it (never as the program says).
struct ApplyColumn
{
    const char *name;
    data::FieldType type;
    int size; // text: most characters, 0 without limit
    bool required;
};

// The table behind a writable provider: the key columns (the first is always CODCOTACAO), then
// the only columns a change may write.
struct ApplyTable
{
    const char *table;
    QList<ApplyColumn> keys;
    QList<ApplyColumn> written;
    bool modifiable;
    QList<QByteArray> lowerNames = {}; // of column(), for indexOfAscii

    qsizetype columnCount() const { return keys.size() + written.size(); }
    const ApplyColumn &column(qsizetype index) const; // keys first, then the written ones
    // The column an ASCII name stands for, without regard to case; -1 for any other.
    qsizetype indexOfAscii(const char *name, qsizetype size) const;
};

// Itens or Ofertas.
const ApplyTable &applyTableOf(ProviderId provider);

// One value of a change for one of the table's columns, as it came.
struct ChangeValue
{
    enum class Type : quint8 { Absent, Null, Integer, Double, Text, Other };
    Type type = Type::Absent;
    qint32 textSize = 0; // Text: UTF-8 bytes at textOffset in ChangeList::texts
    union {
        qint32 integer;
        double number;
        qint64 textOffset;
    };
    ChangeValue()
        : integer(0)
    {
    }
};

// The changes of one apply, reduced to what the server reads of them: per change its kind, the
// key map's values of the key columns, then the values map's values of every column of the
// table (columns of no interest are dropped; texts stay UTF-8 in one buffer).
class ChangeList final
{
public:
    ChangeList() = default;
    explicit ChangeList(const ApplyTable &table);
    // The same reduction of decoded changes, with the lookup rules the server always had: a
    // name matches without regard to case, the first matching entry of a map wins.
    static ChangeList fromChanges(const ApplyTable &table, const QList<data::Change> &changes);

    qsizetype size() const { return m_kinds.size(); }
    bool isEmpty() const { return m_kinds.isEmpty(); }
    data::Change::Kind kind(qsizetype change) const { return m_kinds.at(change); }
    // keyColumn indexes the table's keys; column indexes ApplyTable::column().
    const ChangeValue &keyValue(qsizetype change, qsizetype keyColumn) const;
    const ChangeValue &value(qsizetype change, qsizetype column) const;
    const char *text(const ChangeValue &value) const { return m_texts.constData() + value.textOffset; }

    // For readers: texts is the buffer the Text values point into; append() returns the new
    // change's cells (keys, then all columns), all Absent.
    void setTexts(QByteArray texts) { m_texts = std::move(texts); }
    ChangeValue *append(data::Change::Kind kind);
    void reserve(qsizetype changes);
    qsizetype stride() const { return m_keyCount + m_columnCount; }
    qsizetype keyCount() const { return m_keyCount; }

private:
    qsizetype m_keyCount = 0;
    qsizetype m_columnCount = 0;
    QList<data::Change::Kind> m_kinds;
    QList<ChangeValue> m_values; // stride() per change
    QByteArray m_texts;
};

} // namespace cotacao::server
