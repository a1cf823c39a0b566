#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Zip containers made on the spot (minizip's writer), for the cases no spreadsheet program
// writes: hostile archives and hand-made XML parts.
namespace ziptest {

struct ZipPart
{
    QString name;
    QByteArray data;
    int level = 6; // 0: stored
};

// The archive, or an empty array when it could not be made.
QByteArray zipOf(const QList<ZipPart> &parts);

// A workbook of one sheet "Dados" whose parts are given as XML (an empty shared strings or
// styles part is left out).
QByteArray xlsxOf(const QString &sheetData, const QString &sharedStrings = QString(), const QString &styles = QString());

// The same with the worksheet part given whole.
QByteArray xlsxWithSheet(const QByteArray &sheetXml, const QString &sharedStrings = QString(),
                         const QString &styles = QString());

// An .ods of one table whose <table:table-row> elements are given, and optionally the
// content's automatic styles (number and cell styles).
QByteArray odsOf(const QString &rows, const QString &automaticStyles = QString());

// Changes every central directory record's uncompressed size of `name` to `size`.
QByteArray withDeclaredSize(QByteArray zip, const QString &name, quint32 size);

} // namespace ziptest
