// The dataset's views kept in step with posts and deletes, against a plain model: random
// operations on the dataset, and after each one the view compared with a brute-force answer.
#include "DataSetFixtures.h"

#include <QTest>

#include <algorithm>
#include <optional>
#include <random>

using namespace cotacao::data;
using namespace cotacao::testsupport;

namespace {

// One row as the model believes it to be. A deleted row stays in the model with alive off, because
// its log entry still counts as a change to send; lookups and views skip it.
struct ModelRow
{
    int id = 0;
    int k = 0;
    // Without a value the field is null. Prices are whole halves, exact in binary, so comparing
    // them with != is reliable.
    std::optional<double> p;
    bool alive = true;
    // What the row adds to the change count: one entry at most, however often it is edited.
    // Editing never returns it to None, so a K going from 2 to 3 and back to 2 still counts as one
    // change.
    enum class Log { None, Inserted, Modified, Deleted } log = Log::None;
};

// Nothing is cached here: each answer is worked out again from the rows, the filter and the order,
// so it cannot share a mistake with incremental upkeep of a view.
struct Model
{
    std::vector<ModelRow> rows; // arrival order
    std::optional<int> filterK;
    QString order; // "", "P", "P desc", "K;P"

    // Filters in arrival order first and sorts after, so the stable sorts below keep that order
    // among ties. With order empty no branch matches and arrival order itself is the answer.
    QList<int> expectedView() const
    {
        std::vector<const ModelRow *> view;
        for (const ModelRow &row : rows) {
            if (row.alive && (!filterK || row.k == *filterK))
                view.push_back(&row);
        }
        // Nulls first; descending reverses the keys, never the arrival order of ties.
        auto compareP = [](const ModelRow *a, const ModelRow *b) {
            // A null against 2.5 gives 0 - 1 = -1, so the null sorts first; two nulls give 0 and
            // are a tie.
            if (!a->p || !b->p)
                return int(bool(a->p)) - int(bool(b->p));
            return *a->p < *b->p ? -1 : (*a->p > *b->p ? 1 : 0);
        };
        // The sorts must be stable: with seven prices and five K values over 150 rows or more,
        // ties are common. Descending asks for compareP > 0 instead of reversing the ascending
        // result, which would turn the ties around too. Nulls therefore come last there.
        if (order == QStringLiteral("P"))
            std::stable_sort(view.begin(), view.end(), [&](auto a, auto b) { return compareP(a, b) < 0; });
        else if (order == QStringLiteral("P desc"))
            std::stable_sort(view.begin(), view.end(), [&](auto a, auto b) { return compareP(a, b) > 0; });
        else if (order == QStringLiteral("K;P"))
            std::stable_sort(view.begin(), view.end(),
                             [&](auto a, auto b) { return a->k != b->k ? a->k < b->k : compareP(a, b) < 0; });
        QList<int> ids;
        for (const ModelRow *row : view)
            ids.append(row->id);
        return ids;
    }

    int changeCount() const
    {
        // Goes over dead rows as well: a deleted row that came from the provider is still one
        // logged change.
        return int(std::count_if(rows.begin(), rows.end(), [](const ModelRow &r) { return r.log != ModelRow::Log::None; }));
    }

    // Gives null for an id that is unknown or deleted. The pointer goes into the vector, so it
    // must not be kept across a push_back; callers use it within one step that appends nothing.
    ModelRow *find(int id)
    {
        for (ModelRow &row : rows) {
            if (row.id == id && row.alive)
                return &row;
        }
        return nullptr;
    }
};

QVariant toVariant(const std::optional<double> &p)
{
    return p ? QVariant(*p) : QVariant();
}

// Reads the ID, field 0, by position in the view. Positions here count from 0, while recNo and
// moveTo count from 1.
QList<int> actualView(const ClientDataSet &ds)
{
    QList<int> ids;
    for (int i = 0; i < ds.recordCount(); ++i)
        ids.append(ds.valueAt(i, 0).toInt());
    return ids;
}

} // namespace

class TestDataSetConsistency : public QObject
{
    Q_OBJECT

private slots:
    void randomOperations_data();
    void randomOperations();
};

void TestDataSetConsistency::randomOperations_data()
{
    // Qt Test runs the test once for each seed, and the row name puts the seed in a failure
    // report.
    QTest::addColumn<unsigned>("seed");
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u})
        QTest::addRow("seed %u", seed) << seed;
}

// Each step does the same operation on the dataset and on the model, then compares view, change
// count and current row. Every draw comes from one generator, so adding or removing a draw changes
// all the operations after it for a given seed.
void TestDataSetConsistency::randomOperations()
{
    QFETCH(unsigned, seed);
    std::mt19937 random(seed);
    // Both ends are included, and lo must not exceed hi; branches that pick a row therefore leave
    // first when the view is empty.
    auto pick = [&random](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    auto randomPrice = [&]() -> std::optional<double> {
        // One price in ten is null; the others are 0 to 3 in steps of 0.5, few enough to repeat
        // often.
        if (pick(0, 9) == 0)
            return std::nullopt;
        return pick(0, 6) / 2.0;
    };

    Model model;
    QList<QVariantList> initial;
    for (int id = 1; id <= 150; ++id) {
        // Braces evaluate their items from left to right, so K is always drawn before the price; a
        // call with parentheses would not promise that.
        ModelRow row{id, pick(0, 4), randomPrice()};
        model.rows.push_back(row);
        initial.append({row.id, row.k, toVariant(row.p)});
    }
    MemoryProvider provider;
    provider.setTable(QStringLiteral("t"),
                      MemoryProvider::packet({MemoryProvider::column(QStringLiteral("ID"), FieldType::Integer),
                                              MemoryProvider::column(QStringLiteral("K"), FieldType::Integer),
                                              MemoryProvider::column(QStringLiteral("P"), FieldType::Float)},
                                             initial));
    // Declared after the provider it points to, so it is destroyed before it.
    ClientDataSet ds;
    ds.setProvider(&provider, QStringLiteral("t"));
    ds.addIndex(QStringLiteral("P"), QStringLiteral("P"), IndexNone);
    ds.addIndex(QStringLiteral("PD"), QStringLiteral("P"), IndexDescending);
    ds.open();
    // Ids are never reused, so an id stands for one row for the whole run, even after that row is
    // deleted.
    int nextId = 151;
    // Taken before any operation, with each log at None, to be the expected state after the final
    // cancel.
    const std::vector<ModelRow> original = model.rows;

    for (int step = 0; step < 1500; ++step) {
        // Three steps in ten append, three edit, and one each deletes, filters, orders and
        // locates, so the dataset tends to grow.
        const int op = pick(0, 9);
        QString what;
        if (op <= 2) {
            what = QStringLiteral("append");
            ModelRow row{nextId++, pick(0, 4), randomPrice(), true, ModelRow::Log::Inserted};
            ds.append();
            ds.setValue(QStringLiteral("ID"), row.id);
            ds.setValue(QStringLiteral("K"), row.k);
            ds.setValue(QStringLiteral("P"), toVariant(row.p));
            ds.post();
            model.rows.push_back(row);
            // A posted row that passes the filter must stay the current one. When the filter hides
            // it, the test asks only what the end of the step checks: some valid current row.
            if (!model.filterK || *model.filterK == row.k)
                QCOMPARE(ds.value(QStringLiteral("ID")).toInt(), row.id);
        } else if (op <= 5) {
            what = QStringLiteral("edit");
            if (ds.isEmpty())
                continue;
            ds.moveTo(pick(1, ds.recordCount()));
            ModelRow *row = model.find(ds.value(QStringLiteral("ID")).toInt());
            QVERIFY(row);
            // Copied because the model row is overwritten next, and the old values decide whether
            // the post was a change at all.
            const ModelRow before = *row;
            row->k = pick(0, 4);
            row->p = randomPrice();
            // No edit call comes first: assigning starts the edit. The new K may take the row out
            // of the filtered view once posted.
            ds.setValue(QStringLiteral("K"), row->k);
            ds.setValue(QStringLiteral("P"), toVariant(row->p));
            ds.post();
            // Posting the values a row already has is no change.
            if (row->log == ModelRow::Log::None && (before.k != row->k || before.p != row->p))
                row->log = ModelRow::Log::Modified;
            if (!model.filterK || *model.filterK == row->k)
                QCOMPARE(ds.value(QStringLiteral("ID")).toInt(), row->id);
        } else if (op == 6) {
            what = QStringLiteral("delete");
            if (ds.isEmpty())
                continue;
            QVERIFY(ds.locate(QStringLiteral("ID"), ds.valueAt(pick(0, ds.recordCount() - 1), 0)));
            ModelRow *row = model.find(ds.value(QStringLiteral("ID")).toInt());
            QVERIFY(row);
            ds.remove();
            row->alive = false;
            // Deleting a row that was never sent leaves nothing to send, so its entry disappears.
            // For any other row Deleted replaces what was there: a modified row counts one before
            // and one after.
            row->log = row->log == ModelRow::Log::Inserted ? ModelRow::Log::None : ModelRow::Log::Deleted;
        } else if (op == 7) {
            what = QStringLiteral("filter");
            // Turned off first, and left off one time in three, so steps run both with and without
            // a filter.
            ds.setFiltered(false);
            model.filterK.reset();
            if (pick(0, 2) > 0) {
                model.filterK = pick(0, 4);
                ds.setFilter(QStringLiteral("K = %1").arg(*model.filterK));
                ds.setFiltered(true);
            }
        } else if (op == 8) {
            what = QStringLiteral("order");
            const int o = pick(0, 3);
            if (o == 0) {
                ds.setIndexName(QStringLiteral("DEFAULT_ORDER"));
                model.order.clear();
            } else if (o == 1) {
                ds.setIndexName(QStringLiteral("P"));
                model.order = QStringLiteral("P");
            } else if (o == 2) {
                // The index was added as PD; selecting it as pd also checks that index names
                // ignore case.
                ds.setIndexName(QStringLiteral("pd"));
                model.order = QStringLiteral("P desc");
            } else {
                // Orders by a field list without a named index, K first and P within equal K.
                ds.setIndexFieldNames(QStringLiteral("K;P"));
                model.order = QStringLiteral("K;P");
            }
        } else {
            what = QStringLiteral("locate");
            // Picks from all the model's rows, deleted ones included, so locate must also fail for
            // ids that are gone or filtered out.
            const ModelRow &row = model.rows[std::size_t(pick(0, int(model.rows.size()) - 1))];
            const bool visible = row.alive && (!model.filterK || *model.filterK == row.k);
            QCOMPARE(ds.locate(QStringLiteral("ID"), row.id), visible);
            if (visible) {
                QCOMPARE(ds.value(QStringLiteral("ID")).toInt(), row.id);
                QCOMPARE(ds.recNo(), int(model.expectedView().indexOf(row.id)) + 1);
            }
            // The first visible row of a K value, through the value index when unfiltered.
            const int k = pick(0, 4);
            const QList<int> view = model.expectedView();
            int expected = -1;
            // Stops at the first match. With the filter at K = 2 and k = 4 nothing matches,
            // expected stays -1 and locate must return false.
            for (int i = 0; i < view.size() && expected < 0; ++i) {
                if (model.find(view[i])->k == k)
                    expected = i;
            }
            QCOMPARE(ds.locate(QStringLiteral("K"), k), expected >= 0);
            if (expected >= 0)
                QCOMPARE(ds.recNo(), expected + 1);
        }
        const QList<int> expected = model.expectedView();
        // Fails by hand so the message carries the step and the operation, which with the seed
        // lead back to the failing point.
        if (actualView(ds) != expected)
            QFAIL(qPrintable(QStringLiteral("step %1 (%2): view differs").arg(step).arg(what)));
        QCOMPARE(ds.recordCount(), int(expected.size()));
        if (ds.changeCount() != model.changeCount())
            QFAIL(qPrintable(QStringLiteral("step %1 (%2): %3 changes logged, %4 expected")
                                 .arg(step)
                                 .arg(what)
                                 .arg(ds.changeCount())
                                 .arg(model.changeCount())));
        // Whatever the operation, a view with rows must have a current row inside it, and reading
        // by field name must agree with the position. An empty view has no row to check.
        if (!expected.isEmpty()) {
            QVERIFY(ds.recNo() >= 1 && ds.recNo() <= int(expected.size()));
            QCOMPARE(ds.value(QStringLiteral("ID")).toInt(), expected[ds.recNo() - 1]);
        }
    }

    // Cancelling every logged change brings back the rows as they were loaded.
    ds.cancelUpdates();
    // Drops the inserted rows and revives the deleted ones. The filter and order of the last step
    // stay in force on both sides, so the views are compared under them.
    model.rows = original;
    QCOMPARE(ds.changeCount(), 0);
    QCOMPARE(actualView(ds), model.expectedView());
    // The view comparison covers only ids and their order; this checks that edited K and P values
    // were restored as well.
    for (int i = 0; i < ds.recordCount(); ++i) {
        const ModelRow *row = model.find(ds.valueAt(i, 0).toInt());
        QVERIFY(row);
        QCOMPARE(ds.valueAt(i, 1).toInt(), row->k);
        QCOMPARE(ds.valueAt(i, 2), toVariant(row->p));
    }
}

QTEST_GUILESS_MAIN(TestDataSetConsistency)
#include "test_dataset_consistency.moc"
