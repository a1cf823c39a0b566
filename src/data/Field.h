#pragma once

#include <QString>

namespace cotacao::data {

enum class FieldType { Integer, Float, Text };

// Data: delivered by the provider or stored with the row. Internal: exists only on the client,
// stored with each row, never sent. Calculated: computed by the calc handler, never stored or sent.
enum class FieldKind { Data, Internal, Calculated };

// How a column takes part in the updates sent to the provider.
enum ProviderFlag : unsigned {
    NoFlags = 0,
    InUpdate = 1, // the column is written
    InWhere = 2,  // the column's old value locates the row
    InKey = 4,    // the column is part of the row's key
};

// Every member has its initializer, so FieldDef{.name = n, .type = t} leaves the rest at their
// defaults without a warning.
struct FieldDef
{
    QString name{};
    FieldType type = FieldType::Text;
    int size = 0; // text: maximum characters (single-byte)
    bool required = false;
    FieldKind kind = FieldKind::Data;
    unsigned providerFlags = InUpdate | InWhere;
    QString displayFormat{}; // e.g. "#0.00"; the locale's decimal separator is used
    QString nullText{};      // what a null value shows as; empty by default
};

} // namespace cotacao::data
