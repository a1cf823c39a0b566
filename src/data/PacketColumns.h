#pragma once

#include "Field.h"

#include <QVariant>

#include <cstdint>
#include <string>
#include <vector>

namespace cotacao::data {

// One column of a packet's rows, as a fast reader delivers it: numbers in an array, texts as
// UTF-8 bytes back to back (well-formed, with no byte order mark or noncharacter, so that
// QString::fromUtf8 of a text is exactly its characters).
struct PacketColumn
{
    struct TextSpan
    {
        static constexpr std::uint32_t kNull = 0xFFFFFFFFu;
        std::uint32_t offset = 0;
        std::uint32_t length = kNull;
    };

    FieldType type = FieldType::Text;
    std::vector<qint32> ints;    // Integer
    std::vector<double> floats;  // Float
    std::vector<bool> nulls;     // Integer and Float: true where the value is null
    std::string text;            // Text: every value's bytes, in row order
    std::vector<TextSpan> spans; // Text: one per row

    // The value of one row as DataPacket::rows would hold it: null, int, double or QString.
    QVariant value(std::size_t row) const;
    // True when the column holds exactly rows values of its type, its texts in order inside text.
    bool isWellFormed(std::size_t rows) const;
};

// A packet's rows column by column, one column per field of the packet.
struct PacketColumns
{
    std::size_t rowCount = 0;
    std::vector<PacketColumn> columns;
};

} // namespace cotacao::data
