#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// Helpers for the spreadsheet tests: the independent readers and writers (xlrd, xlwt,
// LibreOffice) run as processes, and hand-made BIFF8 records for cases no writer produces.
namespace sheettest {

struct ProcessResult
{
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    QString describe() const;
};

ProcessResult runProcess(const QString &program, const QStringList &args, int timeoutMs = 120000);

QString testFile(const QString &name);

// xlrd's view of the first sheet: {"sheets": [...], "cells": [[row, col, type, value, format]]}.
// With `formatting` false, xlrd skips the XF and FORMAT records (for files without them).
QJsonObject xlrdDump(const QString &xlsPath, QString *error, bool formatting = true);

// Writes `cells` ([row, col, kind, value, format] each) with xlwt; returns an error or "".
QString xlwtWrite(const QJsonArray &cells, const QString &xlsPath);

// Writes `cells` ([row, col, kind, value, format] each; text, number or bool) with openpyxl;
// returns an error or "".
QString openpyxlWrite(const QJsonArray &cells, const QString &xlsxPath);

// Converts with LibreOffice headless, in a profile of its own; `convertTo` is the
// --convert-to argument ("csv:...", "xls"). Returns the output file, or "" and `error`.
QString libreOfficeConvert(const QString &input, const QString &convertTo, const QString &outDir,
                           const QString &outExtension, QString *error, const QString &inFilter = QString());

// LibreOffice's CSV of the first sheet (UTF-8, comma, every text quoted, shown as formatted).
QList<QStringList> libreOfficeCsv(const QString &xlsPath, const QString &workDir, QString *error);

// LibreOffice's typed view of the first sheet, from its flat ODS export: per row, per column,
// the value type ("string", "float", "boolean", "" for empty), the value and the shown text.
struct OdsCell
{
    QString type;
    QString value;
    QString text;
};
QList<QList<OdsCell>> libreOfficeCells(const QString &xlsPath, const QString &workDir, QString *error);

QByteArray le16(quint16 v);
QByteArray le32(quint32 v);
QByteArray le64(double v);
// XLUnicodeString: 16-bit count, option byte, characters (8-bit or UTF-16).
QByteArray unicodeString16(const QString &text, bool wide);
QByteArray record(quint16 id, const QByteArray &data);
QByteArray cellHead(quint16 row, quint16 column, quint16 xf = 15);

struct CraftedBook
{
    QByteArray globals;             // records after the globals BOF (XF, FORMAT, SST, ...)
    QList<QByteArray> sheetRecords; // records between the worksheet's BOF and EOF
    quint16 biffVersion = 0x0600;
};

// A BIFF8 workbook stream with one worksheet named "Dados".
QByteArray craftedStream(const CraftedBook &book);
// The same in a compound file under `streamName`, padded to regular sectors when asked.
QByteArray craftedFile(const CraftedBook &book, const QString &streamName = QStringLiteral("Workbook"),
                       bool padToRegularSectors = false);

// A version 4 compound file (4096-byte sectors) with one stream of at least 4096 bytes.
QByteArray version4CompoundFile(const QString &streamName, QByteArray stream);

} // namespace sheettest
