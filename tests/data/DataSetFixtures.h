#pragma once

#include "MemoryProvider.h"

#include "data/ClientDataSet.h"
#include "protocol/Contract.h"

#include <QStringList>

namespace cotacao::testsupport {

inline data::FieldDef fieldDef(const QString &name, data::FieldType type, int size = 0, bool required = false,
                               data::FieldKind kind = data::FieldKind::Data,
                               unsigned flags = data::InUpdate | data::InWhere)
{
    data::FieldDef def;
    def.name = name;
    def.type = type;
    def.size = size;
    def.required = required;
    def.kind = kind;
    def.providerFlags = flags;
    return def;
}

// The quotation items' fields, as the main window declares them: the provider's columns, then
// the two kept only on the client.
inline QList<data::FieldDef> itemFields()
{
    QList<data::FieldDef> fields = protocol::fieldDefsOf(protocol::itemColumns());
    fields[3].displayFormat = QStringLiteral("#0.00");
    fields.append(fieldDef(QStringLiteral("CodPedCompra"), data::FieldType::Integer, 0, false, data::FieldKind::Internal,
                           data::NoFlags));
    fields.append(
        fieldDef(QStringLiteral("Colocacao"), data::FieldType::Text, 3, false, data::FieldKind::Internal, data::NoFlags));
    return fields;
}

inline void declare(data::ClientDataSet &dataSet, const QList<data::FieldDef> &fields)
{
    for (const data::FieldDef &field : fields)
        dataSet.addField(field);
}

// A small table of (A, B) integer rows served by "dspTeste".
inline data::DataPacket abPacket(const QList<QPair<int, int>> &rows)
{
    QList<QVariantList> values;
    for (const auto &[a, b] : rows)
        values.append({a, b});
    return MemoryProvider::packet({MemoryProvider::column(QStringLiteral("A"), data::FieldType::Integer),
                                   MemoryProvider::column(QStringLiteral("B"), data::FieldType::Integer)},
                                  values);
}

// The values of one field over the view, first to last, walking the dataset.
inline QStringList column(data::ClientDataSet &dataSet, const QString &field)
{
    QStringList values;
    dataSet.first();
    while (!dataSet.eof()) {
        values.append(dataSet.asString(field));
        dataSet.next();
    }
    return values;
}

// Records what a view is told.
class RecordingObserver final : public data::DataSetObserver
{
public:
    QStringList events;
    void reset() override { events.append(QStringLiteral("reset")); }
    void rowChanged(int viewRow) override { events.append(QStringLiteral("row %1").arg(viewRow)); }
    void currentChanged(int viewRow) override { events.append(QStringLiteral("current %1").arg(viewRow)); }
    void stateChanged(data::DataSetState state) override { events.append(QStringLiteral("state %1").arg(int(state))); }
};

} // namespace cotacao::testsupport
