#pragma once

#include "ChangeLog.h"
#include "FilterExpression.h"
#include "RowOrder.h"
#include "RowStore.h"

#include "data/ClientDataSet.h"

#include <string>
#include <vector>

namespace cotacao::data {

namespace detail {

// One value of the edit buffer, typed as the field stores it: a text as its Windows-1252 bytes
// in the buffer's own byte store.
struct BufferValue
{
    enum class Kind : std::uint8_t { Null, Integer, Float, Text };
    Kind kind = Kind::Null;
    qint32 integer = 0;
    double number = 0;
    std::uint32_t offset = 0; // text: in bufferBytes
    std::uint32_t length = 0;
};

} // namespace detail

// The dataset's state. The public methods (ClientDataSet.cpp, DataSet*.cpp) keep it consistent; the helpers
// here keep the views (arrival order, active order, filtered rows) and the cursor in step.
struct ClientDataSet::Impl
{
    explicit Impl(ClientDataSet &owner, QString dataSetName);

    ClientDataSet &q;
    QString name;

    QList<FieldDef> declaredFields;
    QList<FieldDef> fields; // the fields in use while open (declared or from the packet)

    DataProvider *provider = nullptr;
    QString providerName;
    QString commandText;
    QVariantMap params;

    DataSetState state = DataSetState::Inactive;
    detail::RowStore store;
    std::vector<detail::RowId> arrival; // live rows, ids ascending

    // Ordering.
    QList<IndexDef> indexDefs; // the user's indexes; DEFAULT_ORDER is implied
    QString indexName;         // selected named index ("DEFAULT_ORDER" for arrival order)
    QString indexFieldNames;   // when not empty it orders the rows instead of indexName
    detail::OrderSpec order;
    std::vector<detail::RowId> sorted; // the active order when it is not the arrival order

    // Filtering.
    QString filterText;
    bool filtered = false;
    bool filterActive = false; // open, filtered and the text has terms
    detail::FilterExpression filter;
    std::vector<detail::RowId> filteredRows;
    std::vector<detail::IntegerIndex> valueIndexes; // per field, built on demand
    std::vector<std::uint32_t> rank;                // row id -> position in the active order
    bool rankValid = false;

    // Cursor and edit buffer. While inserting the buffer holds the whole new row; while editing
    // only the values set since edit() (touched), the others being read from the row itself,
    // which nothing changes before the edit ends. The values are held as the store holds them
    // (texts as their Windows-1252 bytes, in bufferBytes), read back as normalized values.
    int pos = -1; // index of the current row in the view; -1 when there is none
    bool bof = true;
    bool eof = true;
    std::vector<detail::BufferValue> buffer;
    std::vector<char> touched;
    std::string bufferBytes;
    bool modified = false;
    detail::RowId editRow = 0;
    int posBeforeInsert = -1;
    bool calculating = false;
    detail::RowId calcRow = 0;

    detail::ChangeLog log;
    bool logChanges = true;
    int applyingDepth = 0; // inside the provider's applyUpdates

    int disableCount = 0;
    std::vector<DataSetObserver *> observers;

    // Views.
    const std::vector<detail::RowId> &orderRows() const { return order.isArrival() ? arrival : sorted; }
    const std::vector<detail::RowId> &view() const { return filterActive ? filteredRows : orderRows(); }
    int viewSize() const { return int(view().size()); }
    bool hasCurrent() const { return pos >= 0 && pos < viewSize(); }
    detail::RowId currentRow() const { return view()[std::size_t(pos)]; }

    // Fields.
    int findField(QStringView fieldName) const;
    int requireField(const QString &fieldName) const;
    int requireFieldIndex(int index) const;

    // Guards.
    void requireActive() const;
    void requireNotApplying() const;
    void checkBrowseMode(); // post a changed edit, cancel an unchanged one

    // View upkeep (DataSetView.cpp).
    detail::OrderSpec resolveOrder(const QString &indexName, const QString &fieldNames) const;
    void rebuildOrder();
    void reorder(detail::OrderSpec spec);
    void rebuildFilter();
    bool matchesFilter(detail::RowId row) const;
    void addToViews(detail::RowId row);
    void removeFromViews(detail::RowId row);
    void invalidateIndexes();
    void invalidateIndex(int field);
    detail::IntegerIndex &integerIndex(int field);
    const std::vector<std::uint32_t> &ranks();
    int positionInView(detail::RowId row) const;  // -1 when not visible
    int nearestPosition(detail::RowId row) const; // where it is, or where it would be, clamped
    void setPosition(int newPos);
    int findInView(int field, const QVariant &value);
    void resetRows();

    // Rows and values.
    QVariantList rowValues(detail::RowId row) const;
    void writeRow(detail::RowId row, const QVariantList &values, bool includeCalculated);
    void writeNewRow(detail::RowId row); // the insert buffer into a row just added, every value null
    bool hasCalculatedFields() const;
    void calculate(detail::RowId row);
    void calculateAll();
    void calculateWith(const Handler &handler, detail::RowId row); // the row's Calculated fields
    QVariant currentValue(int field) const;
    bool currentIsNull(int field) const; // !currentValue(field).isValid(), without the copy
    void startBuffer();                  // every value null, nothing touched
    bool inBuffer(int field) const { return state == DataSetState::Insert || touched[std::size_t(field)]; }
    QVariant editValue(int field) const;                            // the value the row has while editing or inserting
    QVariant bufferValue(int field) const;                          // the buffer's value, a text held as bytes decoded
    void storeBufferValue(detail::RowId row, int field);            // the buffer's value into the row
    void assignBuffer(int field, const QVariant &normalized);       // setFieldValue's assignment
    void assignBuffer(int field, const detail::BufferValue &value); // the same, typed
    bool storedRowAt(int viewRow, detail::RowId &row) const;        // a visible row not being edited
    detail::BufferValue bufferText(QByteArrayView bytes);           // the bytes kept in bufferBytes
    QByteArrayView bufferTextBytes(const detail::BufferValue &value) const;
    bool editValueIsNull(int field) const;
    // The logged changes as they go to the provider: the Where columns' old values (an insert's
    // new ones) as the key, the Update columns' new values (none for a deletion).
    ChangeTable changeTable() const;

    // Notifications.
    bool silent() const { return disableCount > 0; }
    void notifyReset();
    void notifyRow(int viewRow);
    void notifyCurrent();
    void notifyState();
    void fireAfterScroll();
    void fire(const Handler &handler);
};

} // namespace cotacao::data
