#pragma once

#include "Field.h"
#include "Provider.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace cotacao::data {

class ClientDataSet;

enum class DataSetState { Inactive, Browse, Edit, Insert };

enum IndexOption : unsigned { IndexNone = 0, IndexDescending = 1 };

struct IndexDef
{
    QString name;
    QString fields; // field names joined by ';'
    unsigned options = IndexNone;
};

// What a refused change looks like to the reconcile-error handler.
struct ReconcileError
{
    QString message;
    Change::Kind kind = Change::Kind::Modify;
};

// Views (item models, grids) follow the dataset through this interface. While the controls are
// disabled nothing is sent; enableControls() sends one reset().
class DataSetObserver
{
public:
    virtual ~DataSetObserver() = default;
    virtual void reset() = 0;                     // open, close, filter, order, rows added or removed
    virtual void rowChanged(int viewRow) = 0;     // values of one visible row changed (0-based)
    virtual void currentChanged(int viewRow) = 0; // -1 when there is no current row
    virtual void stateChanged(DataSetState state) = 0;
};

// An in-memory table with a current row, a change log, filters and named indexes, either bound
// to a provider or used locally. Misuse (post while browsing, unknown field, bad filter text, a
// required field without a value) throws cotacao::Error with the message the user sees.
class ClientDataSet final
{
public:
    explicit ClientDataSet(QString name = {});
    ~ClientDataSet();
    ClientDataSet(const ClientDataSet &) = delete;
    ClientDataSet &operator=(const ClientDataSet &) = delete;

    const QString &name() const;

    // Field definitions. Declared fields are kept across close/open; open() maps the provider's
    // columns onto them by name (case-insensitive) or, with none declared, takes the provider's.
    void addField(const FieldDef &def);
    void clearFields();
    const QList<FieldDef> &fields() const;
    int fieldIndex(const QString &name) const;        // case-insensitive; -1 when absent
    const FieldDef &field(const QString &name) const; // throws when absent

    // Provider binding.
    void setProvider(DataProvider *provider, const QString &providerName);
    DataProvider *provider() const;
    const QString &providerName() const;
    void setCommandText(const QString &text);
    const QString &commandText() const;
    void setParam(const QString &name, const QVariant &value);
    QVariant param(const QString &name) const;
    const QVariantMap &params() const;

    // Lifecycle.
    void open(); // getRecords from the provider
    void close();
    void createDataSet(); // open empty from the declared fields
    void emptyDataSet();  // drop every row and the change log
    bool isActive() const;
    DataSetState state() const;

    // Rows. Moving, locating, ordering and applying end a pending edit first (post when a value
    // was set, cancel otherwise). afterScroll runs after first/last, a move to another row, a
    // locate that found its row, open with rows, append, delete, a cancelled append and a new
    // filter; never while the controls are disabled.
    void append();
    void edit();
    void post();
    void cancel();
    void remove(); // deletes the current row
    void first();
    void last();
    void next();
    void prior();
    void moveTo(int recNo); // 1-based within the current view
    bool eof() const;
    bool bof() const;
    bool isEmpty() const;
    bool locate(const QString &fieldName, const QVariant &value);
    int recNo() const;       // 1-based within the filtered, ordered view; 0 when empty, count + 1 while inserting
    int recordCount() const; // rows in the filtered view

    // Values of the current row (the edit buffer while editing or inserting).
    QVariant value(const QString &fieldName) const;
    void setValue(const QString &fieldName, const QVariant &value);
    bool isNull(const QString &fieldName) const;
    // The same by index (fieldIndex()), for loops over many rows; an index outside the fields throws.
    QVariant fieldValue(int fieldIndex) const;
    void setFieldValue(int fieldIndex, const QVariant &value);
    // setFieldValue(fieldIndex, source.valueAt(sourceViewRow, sourceFieldIndex)), with a stored
    // text of a text field copied as its bytes, not through a QString.
    void copyFieldValue(int fieldIndex, const ClientDataSet &source, int sourceViewRow, int sourceFieldIndex);
    QString displayText(const QString &fieldName) const;
    QString asString(const QString &fieldName) const; // plain text form

    // Values of any visible row, for views (viewRow 0-based; the current row shows its buffer).
    QVariant valueAt(int viewRow, int fieldIndex) const;
    QString displayTextAt(int viewRow, int fieldIndex) const;
    QString formatValue(int fieldIndex, const QVariant &value) const;
    // Rows a view shows: the filtered rows plus, while inserting, the new row after the last.
    int viewRowCount() const;
    int currentViewRow() const; // -1 when there is no current row
    bool isModified() const;    // a value of the edit buffer was set since edit or append

    // Change log. A change touching only Internal fields is not logged; Calculated and Internal
    // fields are never sent. applyUpdates returns the number of refused changes; what the
    // server applied leaves the log, refused and skipped changes stay.
    int changeCount() const;
    void setLogChanges(bool on);
    bool logChanges() const;
    int applyUpdates(int maxErrors);
    void cancelUpdates(); // throw away every logged change, restoring the rows

    // Filtering: "FIELD = 123 And OTHER = 4". May be set while closed; acts on open.
    void setFilter(const QString &text);
    const QString &filter() const;
    void setFiltered(bool on);
    bool filtered() const;

    // Ordering.
    void setIndexFieldNames(const QString &fields); // ';'-separated, ascending
    QString indexFieldNames() const;
    void addIndex(const QString &name, const QString &fields, unsigned options);
    void deleteIndex(const QString &name);
    void setIndexName(const QString &name); // "DEFAULT_ORDER" is always present
    QString indexName() const;              // empty while ordered by field names
    QList<IndexDef> indexDefs() const;      // the refreshed list of definitions
    QStringList indexNames() const;

    // Controls.
    void disableControls();
    void enableControls();
    bool controlsDisabled() const;
    void addObserver(DataSetObserver *observer);
    void removeObserver(DataSetObserver *observer);

    // Events; each can be set empty and set again.
    using Handler = std::function<void(ClientDataSet &)>;
    using ReconcileHandler = std::function<void(ClientDataSet &, const ReconcileError &)>;
    Handler beforePost;
    Handler afterPost;
    Handler afterScroll;
    Handler onCalcFields; // sets Calculated fields of the current row through setValue
    ReconcileHandler onReconcileError;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace cotacao::data
