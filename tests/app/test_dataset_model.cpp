// The item model over a dataset, checked by QAbstractItemModelTester through every kind of
// change a dataset makes, and for what it shows and lets edit.
#include "RecordingMessages.h"

#include "app/db/DataSetModel.h"
#include "app/db/DataSource.h"
#include "data/ClientDataSet.h"

#include <QAbstractItemModelTester>
#include <QFont>
#include <QSignalSpy>
#include <QTest>

using cotacao::app::DataSetModel;
using cotacao::app::DataSource;
using cotacao::data::ClientDataSet;
using cotacao::data::DataSetState;
using cotacao::data::FieldDef;
using cotacao::data::FieldKind;
using cotacao::data::FieldType;
using cotacao::testsupport::RecordingMessages;
using cotacao::testsupport::ScopedMessageService;

namespace {

// The "#0.00" format forces two decimals without grouping, so the display text of a number differs
// from its edit text: 1234.5 shows as 1234,50 but is edited as 1234,5.
FieldDef field(const char *name, FieldType type, int size = 0, FieldKind kind = FieldKind::Data)
{
    FieldDef def;
    def.name = QString::fromLatin1(name);
    def.type = type;
    def.size = size;
    def.kind = kind;
    if (type == FieldType::Float)
        def.displayFormat = QStringLiteral("#0.00");
    return def;
}

} // namespace

// Qt Test runs init() and cleanup() around each test function and each data row, so no test sees
// rows left by another. init() leaves the dataset closed: a test calls createDataSet() before it
// adds rows.
class DataSetModelTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void staysConsistentThroughEveryChange();
    void showsTheDisplayTextAndTheEditText();
    void followsTheCurrentRow();
    void columnsTitlesAndFlags();
    void writingACellEditsTheRow_data();
    void writingACellEditsTheRow();
    void withoutDeclaredColumnsShowsEveryField();

private:
    // Needs an open dataset and leaves it in browse state on the posted row. An invalid QVariant
    // as the price leaves PRECO empty.
    void addRow(int cod, const QString &nome, const QVariant &preco);

    RecordingMessages m_messages;
    std::unique_ptr<ScopedMessageService> m_service;
    std::unique_ptr<ClientDataSet> m_ds;
    std::unique_ptr<DataSource> m_source;
    std::unique_ptr<DataSetModel> m_model;
    // Listens to the model's signals and turns a broken row, column or index rule into a test
    // failure, so the tests check consistency even between their own comparisons.
    std::unique_ptr<QAbstractItemModelTester> m_tester;
};

void DataSetModelTest::initTestCase()
{
    // Numbers are read and written with the decimal comma from here on; the expected texts, such
    // as 1234,50 and 12,75, depend on it.
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
}

void DataSetModelTest::init()
{
    m_messages.clear();
    m_service = std::make_unique<ScopedMessageService>(m_messages);
    m_ds = std::make_unique<ClientDataSet>(QStringLiteral("cdsTeste"));
    m_ds->addField(field("CODPRO", FieldType::Integer));
    m_ds->addField(field("NOME", FieldType::Text, 30));
    m_ds->addField(field("PRECO", FieldType::Float));
    m_ds->addField(field("TOTAL", FieldType::Float, 0, FieldKind::Calculated));
    // An empty PRECO converts to 0 here, so the calculation needs no separate case for it. A price
    // of 1234.5 gives a TOTAL of 2469.
    m_ds->onCalcFields = [](ClientDataSet &ds) {
        ds.setValue(QStringLiteral("TOTAL"), ds.value(QStringLiteral("PRECO")).toDouble() * 2);
    };
    m_source = std::make_unique<DataSource>(m_ds.get());
    m_model = std::make_unique<DataSetModel>(m_source.get());
    // The tests address cells by position in this list: 0 CODPRO, 1 NOME, 2 PRECO, 3 TOTAL. The
    // last argument makes CODPRO read-only; TOTAL is not marked, because being calculated is
    // enough to refuse edits.
    m_model->setColumns({
        {QStringLiteral("CODPRO"), QStringLiteral("Código"), 50, true},
        {QStringLiteral("NOME"), QStringLiteral("Nome")},
        {QStringLiteral("PRECO"), QStringLiteral("Preço")},
        {QStringLiteral("TOTAL"), QStringLiteral("Total")},
    });
    m_tester = std::make_unique<QAbstractItemModelTester>(m_model.get(),
                                                          QAbstractItemModelTester::FailureReportingMode::QtTest);
}

void DataSetModelTest::cleanup()
{
    // Taken down in the reverse of the order in init(): the tester watches the model, and the
    // model and the source were given plain pointers to the object before them, which must outlive
    // them.
    m_tester.reset();
    m_model.reset();
    m_source.reset();
    m_ds.reset();
    m_service.reset();
}

void DataSetModelTest::addRow(int cod, const QString &nome, const QVariant &preco)
{
    m_ds->append();
    m_ds->setValue(QStringLiteral("CODPRO"), cod);
    m_ds->setValue(QStringLiteral("NOME"), nome);
    m_ds->setValue(QStringLiteral("PRECO"), preco);
    m_ds->post();
}

void DataSetModelTest::staysConsistentThroughEveryChange()
{
    // A dataset that is still closed counts as no rows, not as an error, and opening it empty
    // changes nothing.
    QCOMPARE(m_model->rowCount(), 0);
    m_ds->createDataSet();
    QCOMPARE(m_model->rowCount(), 0);
    // The codes go in as 3, 1, 2 so that sorting by CODPRO later moves rows visibly.
    addRow(3, QStringLiteral("PORCA"), 0.5);
    addRow(1, QStringLiteral("PARAFUSO"), 1.5);
    addRow(2, QStringLiteral("ARRUELA"), QVariant());
    QCOMPARE(m_model->rowCount(), 3);

    m_ds->append(); // the new row shows after the last while it is inserted
    QCOMPARE(m_model->rowCount(), 4);
    QCOMPARE(m_model->currentRow(), 3);
    m_ds->cancel();
    QCOMPARE(m_model->rowCount(), 3);

    m_ds->first();
    // The changed name has to show before the post, while it is still pending in the edited row.
    m_ds->edit();
    m_ds->setValue(QStringLiteral("NOME"), QStringLiteral("PORCA M6"));
    QCOMPARE(m_model->index(0, 1).data().toString(), QStringLiteral("PORCA M6"));
    m_ds->post();

    // Row 0 held code 3 in insertion order; sorted by CODPRO it holds code 1.
    m_ds->setIndexFieldNames(QStringLiteral("CODPRO"));
    QCOMPARE(m_model->index(0, 0).data().toString(), QStringLiteral("1"));
    // Setting the expression and switching it on are separate steps. One of the three rows has
    // code 2, and switching the filter off brings the others back.
    m_ds->setFilter(QStringLiteral("CODPRO = 2"));
    m_ds->setFiltered(true);
    QCOMPARE(m_model->rowCount(), 1);
    m_ds->setFiltered(false);
    QCOMPARE(m_model->rowCount(), 3);

    // The rows are sorted by code here, so the removed one is code 3. The model keeps its old
    // count of 3 until enableControls() lets it catch up to 2.
    m_ds->disableControls();
    m_ds->last();
    m_ds->remove();
    QCOMPARE(m_model->rowCount(), 3); // nothing is said while the controls are frozen
    m_ds->enableControls();
    QCOMPARE(m_model->rowCount(), 2);

    // Emptying leaves the dataset open with no rows; closing it must also leave no current row,
    // which the model gives as -1.
    m_ds->emptyDataSet();
    QCOMPARE(m_model->rowCount(), 0);
    m_ds->close();
    QCOMPARE(m_model->rowCount(), 0);
    QCOMPARE(m_model->currentRow(), -1);
}

void DataSetModelTest::showsTheDisplayTextAndTheEditText()
{
    m_ds->createDataSet();
    addRow(7, QStringLiteral("LUVA"), 1234.5);
    addRow(8, QStringLiteral("FITA"), QVariant());
    // Column 2 is PRECO, and row 0 holds 1234.5.
    const QModelIndex preco = m_model->index(0, 2);
    QCOMPARE(preco.data(Qt::DisplayRole).toString(), QStringLiteral("1234,50"));
    QCOMPARE(preco.data(Qt::EditRole).toString(), QStringLiteral("1234,5")); // no format, no grouping
    QCOMPARE(m_model->index(0, 3).data().toString(), QStringLiteral("2469,00"));
    // A price without a value gives an empty text in both roles, not 0,00, so the user can tell it
    // from a price of zero.
    QCOMPARE(m_model->index(1, 2).data(Qt::DisplayRole).toString(), QString());
    QCOMPARE(m_model->index(1, 2).data(Qt::EditRole).toString(), QString());
    // The role returns a set of flags that may also hold a vertical alignment, so one bit is
    // tested instead of comparing the whole value.
    QVERIFY(preco.data(Qt::TextAlignmentRole).toInt() & Qt::AlignRight);
    QVERIFY(m_model->index(0, 1).data(Qt::TextAlignmentRole).toInt() & Qt::AlignLeft);
}

void DataSetModelTest::followsTheCurrentRow()
{
    m_ds->createDataSet();
    addRow(1, QStringLiteral("A"), 1.0);
    addRow(2, QStringLiteral("B"), 2.0);
    addRow(3, QStringLiteral("C"), 3.0);
    // Created after the rows are added, so the signals it records come from the moves below and
    // not from the appends.
    QSignalSpy current(m_model.get(), &DataSetModel::currentRowChanged);
    m_ds->first();
    m_ds->next();
    QCOMPARE(m_model->currentRow(), 1);
    QCOMPARE(current.constLast().at(0).toInt(), 1);
    QCOMPARE(m_model->headerData(1, Qt::Vertical).toString(), QStringLiteral("▶"));
    QCOMPARE(m_model->headerData(0, Qt::Vertical).toString(), QString());
    m_ds->edit();
    QCOMPARE(m_model->headerData(1, Qt::Vertical).toString(), QStringLiteral("I"));
    // Ending the edit first leaves the three stored rows as they were, so the appended one is at
    // index 3.
    m_ds->cancel();
    m_ds->append();
    QCOMPARE(m_model->headerData(3, Qt::Vertical).toString(), QStringLiteral("*"));
}

void DataSetModelTest::columnsTitlesAndFlags()
{
    m_ds->createDataSet();
    // The flags below are asked of cells in row 0, which needs a row to exist.
    addRow(1, QStringLiteral("A"), 1.0);
    QCOMPARE(m_model->columnCount(), 4);
    QCOMPARE(m_model->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Preço"));
    QVERIFY(!(m_model->flags(m_model->index(0, 0)) & Qt::ItemIsEditable)); // read-only column
    QVERIFY(m_model->flags(m_model->index(0, 1)) & Qt::ItemIsEditable);
    QVERIFY(!(m_model->flags(m_model->index(0, 3)) & Qt::ItemIsEditable)); // calculated
    // The model's own switch overrides a column that is otherwise editable, so NOME is the one
    // checked.
    m_model->setReadOnly(true);
    QVERIFY(!(m_model->flags(m_model->index(0, 1)) & Qt::ItemIsEditable));
    m_model->setReadOnly(false);

    QSignalSpy titles(m_model.get(), &QAbstractItemModel::headerDataChanged);
    m_model->setTitleBold(2, true);
    QCOMPARE(titles.size(), 1);
    QVERIFY(m_model->headerData(2, Qt::Horizontal, Qt::FontRole).value<QFont>().bold());
    // The filter keeps the single row, so the reset is the thing under test and not a change in
    // what is shown.
    m_ds->setFilter(QStringLiteral("CODPRO = 1"));
    m_ds->setFiltered(true); // a reset keeps the bold title
    QVERIFY(m_model->headerData(2, Qt::Horizontal, Qt::FontRole).value<QFont>().bold());
}

// The write goes to row 0. "written" is the result expected from setData(), and an empty "message"
// means that nothing may be shown to the user.
void DataSetModelTest::writingACellEditsTheRow_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("written");
    // Held as a QVariant so that an invalid one can stand for a field emptied by the write.
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("message");
    QTest::newRow("price with the decimal comma") << 2 << "12,75" << true << QVariant(12.75) << "";
    QTest::newRow("emptied price") << 2 << "" << true << QVariant() << "";
    QTest::newRow("text") << 1 << "ARRUELA LISA" << true << QVariant(QStringLiteral("ARRUELA LISA")) << "";
    // The second comma makes the text unreadable as a number: the write is refused and the user is
    // told. The read-only column below refuses silently.
    QTest::newRow("not a number") << 2 << "12,7,5" << false << QVariant(1.0)
                                  << "'12,7,5' não é um valor de ponto flutuante válido.";
    QTest::newRow("read-only column") << 0 << "9" << false << QVariant(1) << "";
}

void DataSetModelTest::writingACellEditsTheRow()
{
    QFETCH(int, column);
    QFETCH(QString, text);
    QFETCH(bool, written);
    QFETCH(QVariant, stored);
    QFETCH(QString, message);
    m_ds->createDataSet();
    addRow(1, QStringLiteral("A"), 1.0);
    addRow(2, QStringLiteral("B"), 2.0);
    // Leaves the dataset on the second row, so a write to row 0 has to move it. recNo() counts
    // from 1, hence the 1 expected afterwards.
    m_ds->last();
    QCOMPARE(m_model->setData(m_model->index(0, column), text), written);
    QCOMPARE(m_messages.texts(), message.isEmpty() ? QStringList() : QStringList{message});
    if (!written)
        return;
    QCOMPARE(m_ds->recNo(), 1); // the dataset went to the written row
    QCOMPARE(m_ds->state(), DataSetState::Edit);
    // Model columns and dataset fields are separate lists, so the column is mapped to its field
    // before the value is read.
    const QVariant value = m_ds->value(m_ds->fields().at(m_model->fieldIndexOf(column)).name);
    // Validity is compared on its own because an invalid value and an empty text both turn into an
    // empty string.
    QCOMPARE(value.isValid(), stored.isValid());
    if (stored.isValid())
        QCOMPARE(value.toString(), stored.toString());
}

void DataSetModelTest::withoutDeclaredColumnsShowsEveryField()
{
    // With no declared columns the model takes the dataset's fields, the calculated one included,
    // and uses their names as titles.
    m_model->setColumns({});
    QCOMPARE(m_model->columnCount(), 4);
    QCOMPARE(m_model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("NOME"));
    ClientDataSet fromServer(QStringLiteral("cdsConsulta"));
    DataSource source(&fromServer);
    DataSetModel model(&source);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.columnCount(), 0);
    // This field arrives after the model is attached, so the model must pick up its columns when
    // the dataset opens instead of fixing them at construction.
    fromServer.addField(field("CODSIM", FieldType::Text, 20));
    fromServer.createDataSet();
    QCOMPARE(model.columnCount(), 1);
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("CODSIM"));
}

QTEST_MAIN(DataSetModelTest)
#include "test_dataset_model.moc"
