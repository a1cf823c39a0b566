#include "SheetTestTools.h"

#include "sheet/CompoundFile.h"
#include "sheet/PriceCsv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QXmlStreamReader>

#include <cstring>

namespace sheettest {

namespace {
const QString Python = QStringLiteral("/usr/bin/python3");
}

QString ProcessResult::describe() const
{
    return QStringLiteral("finished=%1 exit=%2 stderr=%3")
        .arg(finished)
        .arg(exitCode)
        .arg(QString::fromUtf8(err.left(2000)));
}

ProcessResult runProcess(const QString &program, const QStringList &args, int timeoutMs)
{
    QProcess p;
    p.start(program, args);
    ProcessResult r;
    if (!p.waitForStarted(10000)) {
        r.err = p.errorString().toUtf8();
        return r;
    }
    p.closeWriteChannel();
    r.finished = p.waitForFinished(timeoutMs);
    if (!r.finished) {
        p.kill();
        p.waitForFinished(5000);
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err += p.readAllStandardError();
    return r;
}

QString testFile(const QString &name)
{
    return qEnvironmentVariable("COTACAO_SOURCE_DIR") + QStringLiteral("/tests/sheet/") + name;
}

QJsonObject xlrdDump(const QString &xlsPath, QString *error, bool formatting)
{
    QStringList args{testFile(QStringLiteral("xlrd_dump.py")), xlsPath};
    if (!formatting)
        args.append(QStringLiteral("plain"));
    const ProcessResult r = runProcess(Python, args);
    if (!r.finished || r.exitCode != 0) {
        *error = QStringLiteral("xlrd failed: ") + r.describe();
        return {};
    }
    return QJsonDocument::fromJson(r.out).object();
}

QString xlwtWrite(const QJsonArray &cells, const QString &xlsPath)
{
    const QString spec = xlsPath + QStringLiteral(".json");
    QFile f(spec);
    if (!f.open(QIODevice::WriteOnly) || f.write(QJsonDocument(cells).toJson()) < 0)
        return QStringLiteral("cannot write ") + spec;
    f.close();
    const ProcessResult r = runProcess(Python, {testFile(QStringLiteral("xlwt_write.py")), spec, xlsPath});
    return r.finished && r.exitCode == 0 ? QString() : QStringLiteral("xlwt failed: ") + r.describe();
}

QString openpyxlWrite(const QJsonArray &cells, const QString &xlsxPath)
{
    const QString spec = xlsxPath + QStringLiteral(".json");
    QFile f(spec);
    if (!f.open(QIODevice::WriteOnly) || f.write(QJsonDocument(cells).toJson()) < 0)
        return QStringLiteral("cannot write ") + spec;
    f.close();
    const ProcessResult r = runProcess(Python, {testFile(QStringLiteral("openpyxl_write.py")), spec, xlsxPath});
    return r.finished && r.exitCode == 0 ? QString() : QStringLiteral("openpyxl failed: ") + r.describe();
}

QString libreOfficeConvert(const QString &input, const QString &convertTo, const QString &outDir,
                           const QString &outExtension, QString *error, const QString &inFilter)
{
    QTemporaryDir profile(QDir::tempPath() + QStringLiteral("/cotacao-sheet-lo-XXXXXX"));
    QStringList args{QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile.path()).toString(),
                     QStringLiteral("--headless"), QStringLiteral("--norestore")};
    if (!inFilter.isEmpty())
        args << QStringLiteral("--infilter=") + inFilter;
    args << QStringLiteral("--convert-to") << convertTo << QStringLiteral("--outdir") << outDir << input;
    const ProcessResult r = runProcess(QStringLiteral("soffice"), args, 180000);
    const QString output = outDir + u'/' + QFileInfo(input).completeBaseName() + u'.' + outExtension;
    if (!r.finished || r.exitCode != 0 || !QFileInfo::exists(output)) {
        *error = QStringLiteral("LibreOffice conversion failed: ") + r.describe() + QString::fromUtf8(r.out);
        return QString();
    }
    return output;
}

QList<QStringList> libreOfficeCsv(const QString &xlsPath, const QString &workDir, QString *error)
{
    // Filter options: comma, double quote, UTF-8, first line 1, default columns, ..., quote all text.
    const QString out = libreOfficeConvert(xlsPath,
                                           QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1,,0,true,true"),
                                           workDir, QStringLiteral("csv"), error);
    if (out.isEmpty())
        return {};
    QFile f(out);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read ") + out;
        return {};
    }
    return cotacao::sheet::parseCsv(QString::fromUtf8(f.readAll()));
}

namespace {

// The text of a <text:p>, with ODF's encoded blanks (<text:s text:c="3"/>), tabs and breaks.
QString paragraphText(QXmlStreamReader &xml)
{
    QString text;
    int depth = 1;
    while (depth > 0 && !xml.atEnd()) {
        xml.readNext();
        if (xml.isCharacters()) {
            text += xml.text();
        } else if (xml.isStartElement()) {
            ++depth;
            if (xml.name() == u"s")
                text += QString(qMax(1, xml.attributes().value(QStringLiteral("text:c")).toInt()), u' ');
            else if (xml.name() == u"tab")
                text += u'\t';
            else if (xml.name() == u"line-break")
                text += u'\n';
        } else if (xml.isEndElement()) {
            --depth;
        }
    }
    return text;
}

} // namespace

QList<QList<OdsCell>> libreOfficeCells(const QString &xlsPath, const QString &workDir, QString *error)
{
    const QString out = libreOfficeConvert(xlsPath, QStringLiteral("fods"), workDir, QStringLiteral("fods"), error);
    if (out.isEmpty())
        return {};
    QFile f(out);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read ") + out;
        return {};
    }
    QList<QList<OdsCell>> rows;
    QXmlStreamReader xml(&f);
    int tables = 0;
    while (!xml.atEnd() && tables <= 1) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        const QStringView name = xml.name();
        if (name == u"table" && xml.namespaceUri().endsWith(u"table:1.0")) {
            ++tables;
        } else if (name == u"table-row" && tables == 1) {
            const int repeat = qMin(xml.attributes().value(QStringLiteral("table:number-rows-repeated")).toInt(), 100);
            QList<OdsCell> row;
            while (!(xml.isEndElement() && xml.name() == u"table-row") && !xml.atEnd()) {
                xml.readNext();
                if (xml.isStartElement() && (xml.name() == u"table-cell" || xml.name() == u"covered-table-cell")) {
                    const QXmlStreamAttributes a = xml.attributes();
                    OdsCell cell{a.value(QStringLiteral("office:value-type")).toString(), QString(), QString()};
                    if (cell.type == u"float" || cell.type == u"percentage" || cell.type == u"currency")
                        cell.value = a.value(QStringLiteral("office:value")).toString();
                    else if (cell.type == u"boolean")
                        cell.value = a.value(QStringLiteral("office:boolean-value")).toString();
                    const int n = qMin(qMax(1, a.value(QStringLiteral("table:number-columns-repeated")).toInt()), 300);
                    QStringList paragraphs;
                    while (!(xml.isEndElement() && xml.name() == u"table-cell") && !xml.atEnd()) {
                        xml.readNext();
                        if (xml.isStartElement() && xml.name() == u"p")
                            paragraphs.append(paragraphText(xml));
                        if (xml.isEndElement() && xml.name() == u"covered-table-cell")
                            break;
                    }
                    cell.text = paragraphs.join(u'\n');
                    if (cell.type == u"string")
                        cell.value = cell.text;
                    for (int i = 0; i < n; ++i)
                        row.append(cell);
                }
            }
            while (!row.isEmpty() && row.last().type.isEmpty())
                row.removeLast();
            for (int i = 0; i < qMax(1, repeat); ++i)
                rows.append(row);
        }
    }
    while (!rows.isEmpty() && rows.last().isEmpty())
        rows.removeLast();
    if (xml.hasError())
        *error = QStringLiteral("bad flat ODS from LibreOffice: ") + xml.errorString();
    return rows;
}

QByteArray le16(quint16 v)
{
    const char b[2] = {char(v & 0xFF), char(v >> 8)};
    return QByteArray(b, 2);
}

QByteArray le32(quint32 v)
{
    return le16(quint16(v & 0xFFFF)) + le16(quint16(v >> 16));
}

QByteArray le64(double v)
{
    quint64 bits;
    std::memcpy(&bits, &v, sizeof bits);
    return le32(quint32(bits)) + le32(quint32(bits >> 32));
}

QByteArray unicodeString16(const QString &text, bool wide)
{
    QByteArray out = le16(quint16(text.size()));
    out += char(wide ? 1 : 0);
    for (QChar c : text)
        out += wide ? le16(c.unicode()) : QByteArray(1, char(c.unicode()));
    return out;
}

QByteArray record(quint16 id, const QByteArray &data)
{
    return le16(id) + le16(quint16(data.size())) + data;
}

QByteArray cellHead(quint16 row, quint16 column, quint16 xf)
{
    return le16(row) + le16(column) + le16(xf);
}

QByteArray craftedStream(const CraftedBook &book)
{
    auto bof = [&](quint16 type) {
        return record(0x0809, le16(book.biffVersion) + le16(type) + le16(0) + le16(0) + le32(0) + le32(6));
    };
    QByteArray s = bof(0x0005) + book.globals;
    const qsizetype boundSheetAt = s.size() + 4;
    s += record(0x0085, le32(0) + QByteArray(2, '\0') + QByteArray(1, 5) + QByteArray(1, 0) + QByteArray("Dados"));
    s += record(0x000A, {});
    const QByteArray offset = le32(quint32(s.size()));
    s.replace(boundSheetAt, 4, offset);
    s += bof(0x0010);
    for (const QByteArray &r : book.sheetRecords)
        s += r;
    s += record(0x000A, {});
    return s;
}

QByteArray craftedFile(const CraftedBook &book, const QString &streamName, bool padToRegularSectors)
{
    QByteArray stream = craftedStream(book);
    if (padToRegularSectors && stream.size() < 4096)
        stream.append(4096 - stream.size(), '\0');
    return cotacao::sheet::buildCompoundFile(streamName, stream);
}

QByteArray version4CompoundFile(const QString &streamName, QByteArray stream)
{
    constexpr int S = 4096;
    if (stream.size() < S)
        stream.append(S - stream.size(), '\0');
    const quint32 dataSectors = quint32((stream.size() + S - 1) / S);
    const quint32 dirSector = dataSectors;
    const quint32 fatSector = dataSectors + 1;
    QByteArray file((qsizetype(fatSector) + 2) * S, '\0');
    auto put = [&](qsizetype at, const QByteArray &b) { file.replace(at, b.size(), b); };
    put(0, QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
    put(24, le16(0x3E) + le16(4) + le16(0xFFFE) + le16(12) + le16(6));
    put(40, le32(1) + le32(1) + le32(dirSector) + le32(0) + le32(4096) + le32(0xFFFFFFFE) + le32(0) + le32(0xFFFFFFFE)
                + le32(0));
    put(76, le32(fatSector));
    for (int i = 1; i < 109; ++i)
        put(76 + 4 * i, le32(0xFFFFFFFF));
    put(S, stream);
    const qsizetype dir = qsizetype(dirSector + 1) * S;
    auto entry = [&](qsizetype at, const QString &name, quint8 type, quint32 child, quint32 start, quint64 size) {
        for (int i = 0; i < name.size(); ++i)
            put(at + 2 * i, le16(name[i].unicode()));
        put(at + 64, le16(quint16((name.size() + 1) * 2)));
        file[at + 66] = char(type);
        file[at + 67] = 1;
        put(at + 68, le32(0xFFFFFFFF) + le32(0xFFFFFFFF) + le32(child));
        put(at + 116, le32(start) + le32(quint32(size)) + le32(quint32(size >> 32)));
    };
    entry(dir, QStringLiteral("Root Entry"), 5, 1, 0xFFFFFFFE, 0);
    entry(dir + 128, streamName, 2, 0xFFFFFFFF, 0, quint64(stream.size()));
    for (int i = 2; i < S / 128; ++i)
        put(dir + 128 * i + 68, le32(0xFFFFFFFF) + le32(0xFFFFFFFF) + le32(0xFFFFFFFF));
    const qsizetype fat = qsizetype(fatSector + 1) * S;
    for (int i = 0; i < S / 4; ++i) {
        quint32 v = 0xFFFFFFFF;
        if (quint32(i) < dataSectors)
            v = quint32(i) + 1 < dataSectors ? quint32(i) + 1 : 0xFFFFFFFE;
        else if (quint32(i) == dirSector)
            v = 0xFFFFFFFE;
        else if (quint32(i) == fatSector)
            v = 0xFFFFFFFD;
        put(fat + 4 * i, le32(v));
    }
    return file;
}

} // namespace sheettest
