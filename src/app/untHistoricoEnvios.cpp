/*
 * Shows rows of text prepared by the caller in a table that cannot be edited, and writes those
 * same rows to a CSV file on request. The constructor keeps its own copy of the rows, fills the
 * table once and connects the buttons. Saving works from that copy and not from the table: it asks
 * for a name, has historicoCsv build the bytes and writes them, and a failure leaves as an
 * exception through the guard around the click.
 */
#include "untHistoricoEnvios.h"

#include "app/cotacao/SendHistory.h"
#include "app/ui/FileDialogSettings.h"
#include "app/ui/HandlerGuard.h"
#include "app/ui/MessageService.h"
#include "data/Error.h"

#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

TfrmHistoricoEnvios::TfrmHistoricoEnvios(const QList<QStringList> &rows, QWidget *parent)
    : QDialog(parent)
    , m_rows(rows)
{
    setObjectName(QStringLiteral("frmHistoricoEnvios"));
    setWindowTitle(QStringLiteral("Histórico de envios"));
    resize(900, 400);
    const QStringList captions = cotacao::app::colunasHistorico();
    // The column count comes from the captions, so the cells of a row must follow the order and
    // number of colunasHistorico.
    grdEnvios = new QTableWidget(int(rows.size()), int(captions.size()), this);
    grdEnvios->setObjectName(QStringLiteral("grdEnvios"));
    grdEnvios->setAccessibleName(QStringLiteral("Histórico de envios"));
    grdEnvios->setHorizontalHeaderLabels(captions);
    grdEnvios->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grdEnvios->setSelectionBehavior(QAbstractItemView::SelectRows);
    grdEnvios->verticalHeader()->hide();
    for (int row = 0; row < rows.size(); ++row) {
        for (int column = 0; column < rows.at(row).size(); ++column)
            grdEnvios->setItem(row, column, new QTableWidgetItem(rows.at(row).at(column)));
    }
    grdEnvios->resizeColumnsToContents();

    btnSalvarCsv = new QPushButton(QStringLiteral("Salvar como CSV"), this);
    btnSalvarCsv->setObjectName(QStringLiteral("btnSalvarCsv"));
    btnFechar = new QPushButton(QStringLiteral("Fechar"), this);
    btnFechar->setObjectName(QStringLiteral("btnFechar"));
    connect(btnSalvarCsv, &QPushButton::clicked, this,
            [this] { cotacao::app::guarded(this, [this] { btnSalvarCsvClick(); }); });
    connect(btnFechar, &QPushButton::clicked, this, &QDialog::accept);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnSalvarCsv);
    buttons->addWidget(btnFechar);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(grdEnvios, 1);
    layout->addLayout(buttons);
}

void TfrmHistoricoEnvios::btnSalvarCsvClick()
{
    const QString chosen = cotacao::app::messages().saveFileName(
        this, cotacao::app::qtFileFilter(QStringLiteral("Arquivos CSV|*.csv")), QStringLiteral(".csv"));
    // An empty name ends the save before a file is touched.
    if (chosen.isEmpty())
        return;
    QFile file(chosen);
    // The bytes are built before the file is opened, because opening truncates it: if historicoCsv
    // throws, an existing file keeps its content.
    const QByteArray bytes = cotacao::app::historicoCsv(m_rows);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw cotacao::Error(QStringLiteral("Não foi possível gravar o arquivo %1.").arg(chosen));
}
