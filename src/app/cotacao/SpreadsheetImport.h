#pragma once

#include <QString>

class QWidget;

namespace cotacao::data {
class ClientDataSet;
}

namespace cotacao::app {

struct FileDialogSettings;
struct ImportStep;
class ImportPlan;

// btnImportarClick's work: reads a price spreadsheet, shows what importing it will do (the
// "Conferir importação" preview) and, on Importar, carries out exactly that: the prices and
// remarks read back into the items, each item posted (and so applied) as it goes, stopping at
// the first row that does not belong to its item and at an error, which is shown as an error
// message; the items imported before stay imported, and the first item is current afterwards.
// Cancelar leaves the items as they were.
class SpreadsheetImport final
{
public:
    explicit SpreadsheetImport(data::ClientDataSet &items);

    void run(QWidget *parent, const FileDialogSettings &dialog);

private:
    void importFile(QWidget *parent, const QString &fileName);
    // The posting part: the plan's steps in order, with the import's messages and stops.
    void execute(QWidget *parent, const ImportPlan &plan);
    bool executeStep(QWidget *parent, const ImportStep &step);

    data::ClientDataSet &m_items;
};

} // namespace cotacao::app
