#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace cotacao::data::directory {

// A packet of text columns in the XML form the directory file uses.
struct PacketField
{
    QString name;
    int width = 0;
};

struct DataPacket
{
    QList<PacketField> fields;
    // One list of values per row, aligned with fields; an empty value has no attribute.
    QList<QStringList> rows;
};

// The whole file as one line of Windows-1252 bytes.
QByteArray writeDataPacket(const DataPacket &packet);

// Reads every form the directory file may take (see PacketReader.cpp). Rows that the change log
// marks as old versions or deletions are left out. A packet that cannot be read throws
// cotacao::Error with a message for the user; no input makes it crash.
DataPacket readDataPacket(const QByteArray &bytes);

} // namespace cotacao::data::directory
