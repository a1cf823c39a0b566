#include "SpreadsheetImport.h"

#include "ImportPlan.h"
#include "ImportPreviewDialog.h"

#include "app/ui/FileDialogSettings.h"
#include "app/ui/MessageService.h"
#include "data/ClientDataSet.h"
#include "data/Error.h"
#include "sheet/SpreadsheetReader.h"

#include <QCoreApplication>

#include <exception>
#include <optional>
#include <utility>

namespace cotacao::app {

using data::ClientDataSet;
using data::DataSetState;

namespace {

const QString kCodPro = QStringLiteral("CODPRO");
const QString kPreco = QStringLiteral("PRECO");
const QString kObservacao = QStringLiteral("OBSERVACAO");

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

// The import's own error message for whatever `work` throws; false when it threw.
template<typename Work>
bool showingErrors(QWidget *parent, Work work)
{
    try {
        work();
        return true;
    } catch (const Error &e) {
        messages().error(parent, e.message());
    } catch (const std::exception &e) {
        messages().error(parent, QString::fromUtf8(e.what()));
    }
    return false;
}

// The file read and its plans shown; the plan Importar was pressed on, none on Cancelar.
std::optional<ImportPlan> previewFile(QWidget *parent, const ClientDataSet &items, const QString &fileName)
{
    const sheet::Workbook workbook = sheet::readSpreadsheetFile(fileName);
    const sheet::Sheet &sheet = workbook.firstSheet();
    ImportPlan byPosition = ImportPlan::byPosition(items, sheet);
    std::optional<ImportPlan> byCode;
    if (byPosition.reordered())
        byCode = ImportPlan::byCode(items, sheet);
    return confirmImport(parent, std::move(byPosition), std::move(byCode));
}

} // namespace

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
    std::optional<ImportPlan> chosen;
    if (!showingErrors(parent, [&] { chosen = previewFile(parent, m_items, fileName); })) {
        const ImportClosing closing(m_items);
        return;
    }
    if (chosen) // Cancelar: nothing sent, nothing moved
        execute(parent, *chosen);
}

void SpreadsheetImport::execute(QWidget *parent, const ImportPlan &plan)
{
    const ImportClosing closing(m_items);
    showingErrors(parent, [&] {
        // The window repaints where the preview was before the items start to change.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        for (const ImportStep &step : plan.steps()) {
            if (!executeStep(parent, step))
                return;
        }
    });
}

// False where the import stops. The item is found by its key, not its position: a post can
// move it in a view sorted by price.
bool SpreadsheetImport::executeStep(QWidget *parent, const ImportStep &step)
{
    if (!step.posts() && !step.stops())
        return true; // matched by code, an item without a row
    if (!m_items.locate(kCodPro, step.codPro))
        throw Error(QStringLiteral("O item %1 não está mais na cotação.").arg(step.code));
    if (step.outcome == StepOutcome::Mismatch) {
        messages().warning(parent, step.message);
        return false;
    }
    if (step.outcome == StepOutcome::Error) {
        messages().error(parent, step.message);
        return false;
    }
    m_items.edit();
    m_items.setValue(kPreco, step.newPrice);
    if (!step.newRemark.isNull())
        m_items.setValue(kObservacao, step.newRemark);
    if (step.outcome == StepOutcome::NegativePrice) {
        messages().warning(parent, step.message);
        m_items.setValue(kPreco, 0.0);
    }
    m_items.post(); // the after-post handler applies the item to the server
    return true;
}

} // namespace cotacao::app
