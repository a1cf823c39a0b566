// cotacao-sheet: support tool for price spreadsheets, on the same code as the program.
#include "sheet/PriceCsv.h"
#include "sheet/PriceSheet.h"
#include "sheet/PriceSheetCsv.h"
#include "sheet/SheetDump.h"
#include "sheet/SheetWriter.h"
#include "sheet/SpreadsheetReader.h"
#include "sheet/XlsxPriceWriter.h"

#include "data/Error.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>

namespace {

// Exit code for a wrong command line, apart from the 1 of a command that failed.
constexpr int Usage = 2;

// Writes UTF-8 whatever the locale, and by length, so a "%" in the text is not taken as a format.
void printTo(FILE *stream, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stream);
}

int usage()
{
    printTo(stderr, QStringLiteral("Uso:\n"
                                   "  cotacao-sheet dump ARQUIVO\n"
                                   "      mostra a primeira planilha como a importação a lê (.xls, .xlsx, .ods ou .csv,\n"
                                   "      reconhecidos pelo conteúdo):\n"
                                   "      LINHA<TAB>COLUNA<TAB>TIPO<TAB>VALOR<TAB>TEXTO\n"
                                   "  cotacao-sheet write ITENS.csv SAIDA.xls|SAIDA.xlsx|SAIDA.csv\n"
                                   "      grava uma planilha de preços como a exportação, a partir de um CSV\n"
                                   "      com o cabeçalho CODPROFABR,DESCDESCPRO,DESFABR,QTD,PRECO,CNA,OBSERVACAO\n"
                                   "      (SAIDA.csv: separada por ponto e vírgula, decimais com vírgula)\n"));
    return Usage;
}

int dump(const QString &path)
{
    const cotacao::sheet::Workbook book = cotacao::sheet::readSpreadsheetFile(path);
    printTo(stdout, cotacao::sheet::dumpSheet(book.firstSheet()));
    // Output is buffered, so a full disk or a closed pipe may show only at the flush; the exit
    // code then tells the calling script.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int write(const QString &csvPath, const QString &outPath)
{
    QFile csv(csvPath);
    if (!csv.open(QIODevice::ReadOnly))
        throw cotacao::Error(
            QStringLiteral("Não foi possível abrir o arquivo \"%1\": %2.").arg(csvPath, csv.errorString()));
    // The items are read and parsed before the output is touched, so a bad CSV leaves an existing
    // output file alone.
    const QList<cotacao::sheet::PriceRow> items = cotacao::sheet::readPriceCsv(csv.readAll());
    // Takes what follows the last dot, in lower case: "precos.2.XLSX" gives "xlsx". A name with
    // another suffix, or none, falls to the last branch and is not refused.
    const QString suffix = QFileInfo(outPath).suffix().toLower();
    if (suffix == QLatin1String("csv"))
        cotacao::sheet::saveFileAtomically(outPath, cotacao::sheet::writePriceSheetCsv(items));
    else if (suffix == QLatin1String("xlsx"))
        cotacao::sheet::writePriceSheetXlsxFile(outPath, items);
    else
        cotacao::sheet::writePriceSheetFile(outPath, items);
    return 0;
}

} // namespace

// Chooses the command by its name and exact number of arguments; anything else prints the usage.
// Both commands report failure by throwing, so messages and exit codes are settled in the handlers
// here.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    try {
        if (args.size() == 2 && args[0] == QLatin1String("dump"))
            return dump(args[1]);
        if (args.size() == 3 && args[0] == QLatin1String("write"))
            return write(args[1], args[2]);
        return usage();
    } catch (const cotacao::Error &e) {
        // This handler comes first so that the message, already a QString, keeps its accents
        // without passing through the local 8-bit encoding.
        printTo(stderr, QStringLiteral("cotacao-sheet: %1\n").arg(e.message()));
        return 1;
    } catch (const std::exception &e) {
        printTo(stderr, QStringLiteral("cotacao-sheet: %1\n").arg(QString::fromLocal8Bit(e.what())));
        return 1;
    }
}
