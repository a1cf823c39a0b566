#pragma once

#include "data/Provider.h"

#include <QByteArray>
#include <QList>

namespace cotacao::protocol {

// The columns the changes of an apply are read for: the key columns, then the others. Names are
// ASCII letters, matched without regard to case.
class ChangeColumns final
{
public:
    ChangeColumns() = default;
    ChangeColumns(QList<QByteArray> keys, const QList<QByteArray> &others);

    // Columns are numbered keys first, then the others.

    qsizetype keyCount() const { return m_keyCount; }
    qsizetype columnCount() const { return m_names.size(); }
    const QByteArray &name(qsizetype column) const { return m_names.at(column); }
    // The column an ASCII name stands for, without regard to case; -1 for any other.
    qsizetype indexOfAscii(const char *name, qsizetype size) const;

private:
    QList<QByteArray> m_names;
    QList<QByteArray> m_lowerNames;
    qsizetype m_keyCount = 0;
};

// One value of a change for one of the columns, as it came.
struct ChangeValue
{
    enum class Type : quint8 { Absent, Null, Integer, Double, Text, Other };
    Type type = Type::Absent;
    qint32 textSize = 0; // Text: UTF-8 bytes at textOffset in ChangeList's texts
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

// The changes of one apply, reduced to the columns read: per change its kind, the key map's
// values of the key columns, then the values map's values of every column (keys included) (other columns are
// dropped; texts stay UTF-8 in one buffer).
class ChangeList final
{
public:
    ChangeList() = default;
    explicit ChangeList(const ChangeColumns &columns);
    // The same reduction of decoded changes, with the lookup rules the server always had: a
    // name matches without regard to case, the first matching entry of a map wins.
    static ChangeList fromChanges(const ChangeColumns &columns, const QList<data::Change> &changes);

    qsizetype size() const { return m_kinds.size(); }
    bool isEmpty() const { return m_kinds.isEmpty(); }
    data::Change::Kind kind(qsizetype change) const { return m_kinds.at(change); }
    // keyColumn indexes the key columns; column indexes all of them.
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

} // namespace cotacao::protocol
