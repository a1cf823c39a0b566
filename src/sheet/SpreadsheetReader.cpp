/*
 * Picks a reader by content: the leading bytes or, for text, all bytes decide the kind, and a zip
 * container is opened to tell .xlsx from .ods. Reading from disk adds only the size and read
 * checks before taking the same path.
 */
#include "SpreadsheetReader.h"

#include "CompoundFile.h"
#include "OdsReader.h"
#include "PriceSheetCsv.h"
#include "WorkbookReader.h"
#include "XlsxReader.h"
#include "ZipArchive.h"

#include "data/Error.h"

#include <QFile>

#include <algorithm>

namespace cotacao::sheet {

namespace {

constexpr qint64 MaxFileSize = 512ll * 1024 * 1024;

// The cast matters where char is signed: a byte of 0x80 or more, as in UTF-8 accents, would be
// negative and fail the comparison.
bool isTextByte(char byte)
{
    const auto b = static_cast<unsigned char>(byte);
    return b >= 0x20 || b == '\t' || b == '\n' || b == '\r';
}

[[noreturn]] void throwUnrecognised()
{
    throw Error(QStringLiteral("Formato de planilha não reconhecido."));
}

Workbook readZipSpreadsheet(const QByteArray &bytes)
{
    ZipArchive archive(bytes);
    if (isXlsx(archive))
        return readXlsx(archive);
    if (isOds(archive))
        return readOds(archive);
    throwUnrecognised();
}

} // namespace

SpreadsheetKind spreadsheetKindOf(QByteArrayView bytes)
{
    if (bytes.startsWith(QByteArrayView(cfb::Signature, 8)))
        return SpreadsheetKind::Xls;
    if (bytes.startsWith("PK\x03\x04"))
        return SpreadsheetKind::Zip;
    // Tested last, as it may scan the whole file; all_of() is true for no bytes, hence the check
    // for an empty file.
    if (!bytes.isEmpty() && std::all_of(bytes.begin(), bytes.end(), isTextByte))
        return SpreadsheetKind::Csv;
    return SpreadsheetKind::Unknown;
}

Workbook readSpreadsheet(const QByteArray &bytes)
{
    switch (spreadsheetKindOf(bytes)) {
    case SpreadsheetKind::Xls:
        return readWorkbook(bytes);
    case SpreadsheetKind::Csv:
        return readPriceSheetCsv(bytes);
    case SpreadsheetKind::Zip:
        return readZipSpreadsheet(bytes);
    case SpreadsheetKind::Unknown:
        break;
    }
    throwUnrecognised();
}

Workbook readSpreadsheetFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Não foi possível abrir o arquivo \"%1\": %2.").arg(path, f.errorString()));
    if (f.size() > MaxFileSize)
        throw Error(QStringLiteral("O arquivo \"%1\" é grande demais para uma planilha.").arg(path));
    const QByteArray data = f.readAll();
    // readAll() has no other way to report an error; without this check a partly read file would
    // be parsed as whole.
    if (f.error() != QFileDevice::NoError)
        throw Error(QStringLiteral("Não foi possível ler o arquivo \"%1\": %2.").arg(path, f.errorString()));
    return readSpreadsheet(data);
}

} // namespace cotacao::sheet
