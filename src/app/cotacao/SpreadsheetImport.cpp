#include "SpreadsheetImport.h"

#include "app/ui/FileDialogSettings.h"
#include "app/ui/MessageService.h"
#include "data/ClientDataSet.h"
#include "data/Error.h"
#include "sheet/PriceSheet.h"
#include "sheet/SpreadsheetReader.h"

#include <QCoreApplication>
#include <QLocale>

#include <cmath>
#include <exception>
#include <optional>

namespace cotacao::app {

using data::ClientDataSet;
using data::DataSetState;
using sheet::CellKind;

namespace {

const QString kCodProFabr = QStringLiteral("CODPROFABR");
const QString kPreco = QStringLiteral("PRECO");
const QString kObservacao = QStringLiteral("OBSERVACAO");

// The user's regional number format, without thousands separators: "1.234" is no number in
// Portuguese, as the supplier would not mean it as a code or a price.
QLocale regionalNumbers()
{
    QLocale locale;
    locale.setNumberOptions(QLocale::RejectGroupSeparator | QLocale::OmitGroupSeparator);
    return locale;
}

std::optional<double> readNumber(const QString &text)
{
    bool ok = false;
    const double number = regionalNumbers().toDouble(text, &ok);
    if (!ok || !std::isfinite(number))
        return std::nullopt;
    return number;
}

bool isBlank(QChar c)
{
    return c.unicode() <= u' ' || c.isSpace() || c.category() == QChar::Other_Control;
}

bool isBlank(const QString &text)
{
    for (const QChar c : text) {
        if (!isBlank(c))
            return false;
    }
    return true;
}

[[noreturn]] void throwBadPrice(const sheet::Cell &cell, int row)
{
    throw Error(
        QStringLiteral("O preço \"%1\" da linha %2 da planilha não é um número válido.").arg(cell.displayText).arg(row));
}

bool hasCurrentItem(const ClientDataSet &items)
{
    return items.isActive() && !items.isEmpty();
}

// How every import ends, also after a mismatch or an error: an item left half edited by an
// error is not posted, and the first item is current.
class ImportClosing final
{
public:
    explicit ImportClosing(ClientDataSet &items)
        : m_items(items)
    {
    }
    ~ImportClosing()
    {
        try {
            if (m_items.state() == DataSetState::Edit)
                m_items.cancel();
            m_items.first();
        } catch (const Error &e) {
            showDefaultError(e.message());
        } catch (const std::exception &e) {
            showDefaultError(QString::fromUtf8(e.what()));
        }
    }
    ImportClosing(const ImportClosing &) = delete;
    ImportClosing &operator=(const ImportClosing &) = delete;

private:
    ClientDataSet &m_items;
};

} // namespace

bool codeMatches(const sheet::CellValue &cell, const QString &code, int row)
{
    switch (cell.kind) {
    case CellKind::Empty:
        return code.isEmpty();
    case CellKind::Text:
        return cell.text == code;
    case CellKind::Number: {
        const std::optional<double> number = readNumber(code);
        if (!number) {
            throw Error(QStringLiteral("Não foi possível comparar o código \"%1\" com o número %2 da linha %3 "
                                       "da planilha.")
                            .arg(code, regionalNumbers().toString(cell.number, 'g', 15))
                            .arg(row));
        }
        return *number == cell.number;
    }
    case CellKind::Bool:
    case CellKind::Error:
        break;
    }
    return false;
}

double priceOf(const sheet::Cell &cell, int row, const std::optional<sheet::DecimalStyle> &textStyle)
{
    switch (cell.value.kind) {
    case CellKind::Empty:
        return 0.0;
    case CellKind::Number:
        if (std::isfinite(cell.value.number))
            return cell.value.number;
        break;
    case CellKind::Text:
        if (const std::optional<double> number = textStyle ? sheet::readDecimalText(cell.value.text, *textStyle)
                                                           : readNumber(cell.value.text))
            return *number;
        break;
    case CellKind::Bool:
    case CellKind::Error:
        break;
    }
    throwBadPrice(cell, row);
}

QString remarkOf(const sheet::Cell &cell)
{
    if (isBlank(cell.displayText))
        return QString();
    switch (cell.value.kind) {
    case CellKind::Text:
        return cell.value.text;
    case CellKind::Number:
        return regionalNumbers().toString(cell.value.number, 'g', 15);
    case CellKind::Empty:
    case CellKind::Bool:
    case CellKind::Error:
        break;
    }
    return cell.displayText;
}

SpreadsheetImport::SpreadsheetImport(ClientDataSet &items)
    : m_items(items)
{
}

void SpreadsheetImport::run(QWidget *parent, const FileDialogSettings &dialog)
{
    if (!hasCurrentItem(m_items))
        return;
    const QString fileName = messages().openFileName(parent, dialog.filter, dialog.defaultExt);
    if (fileName.isEmpty())
        return;
    importFile(parent, fileName);
}

void SpreadsheetImport::importFile(QWidget *parent, const QString &fileName)
{
    const ImportClosing closing(m_items);
    try {
        const sheet::Workbook workbook = sheet::readSpreadsheetFile(fileName);
        // The window repaints where the file dialog was before the items start to change.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        importRows(parent, workbook.firstSheet());
    } catch (const Error &e) {
        messages().error(parent, e.message());
    } catch (const std::exception &e) {
        messages().error(parent, QString::fromUtf8(e.what()));
    }
}

// Row 1 holds the captions; the first item is compared with row 2. Rows below the last item's
// are not read.
void SpreadsheetImport::importRows(QWidget *parent, const sheet::Sheet &sheet)
{
    int row = 1;
    m_items.first();
    while (!m_items.eof()) {
        ++row;
        if (!importItem(parent, sheet, row))
            return;
        m_items.next();
    }
}

// False when the row does not belong to the current item: the import stops there.
bool SpreadsheetImport::importItem(QWidget *parent, const sheet::Sheet &sheet, int row)
{
    const QString code = m_items.asString(kCodProFabr);
    if (!codeMatches(sheet.value(row, sheet::ColumnCodigo), code, row)) {
        messages().warning(parent, QStringLiteral("Dados da planilha não conferem com dados da cotação!"));
        return false;
    }
    m_items.edit();
    m_items.setValue(kPreco, priceOf(sheet.cell(row, sheet::ColumnPreco), row, sheet.textDecimalStyle()));
    const QString remark = remarkOf(sheet.cell(row, sheet::ColumnObservacao));
    if (!remark.isNull())
        m_items.setValue(kObservacao, remark);
    if (m_items.value(kPreco).toDouble() < 0) {
        messages().warning(parent, QStringLiteral("Valor inválido para o produto ") + code);
        m_items.setValue(kPreco, 0.0);
    }
    m_items.post(); // the after-post handler applies the item to the server
    return true;
}

} // namespace cotacao::app
