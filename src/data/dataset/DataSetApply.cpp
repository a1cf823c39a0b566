// The change log towards the provider: apply with reconcile, cancel, logging switch.
#include "DataSetImpl.h"

#include "data/Error.h"

#include <algorithm>

namespace cotacao::data {

using detail::RowId;

int ClientDataSet::changeCount() const
{
    return d->log.count();
}

void ClientDataSet::setLogChanges(bool on)
{
    d->logChanges = on;
}

bool ClientDataSet::logChanges() const
{
    return d->logChanges;
}

int ClientDataSet::applyUpdates(int maxErrors)
{
    d->requireActive();
    d->requireNotApplying();
    // Posting here runs afterPost, which may apply on its own; what it leaves is sent below.
    d->checkBrowseMode();
    if (d->log.isEmpty())
        return 0;
    if (!d->provider)
        throw Error(QStringLiteral("Missing data provider"));

    struct Sent
    {
        quint64 id;
        quint64 version;
        Change::Kind kind;
    };
    std::vector<Sent> sent;
    sent.reserve(d->log.entries().size());
    for (const detail::LogEntry &entry : d->log.entries())
        sent.push_back({entry.id, entry.version, entry.kind});
    const ChangeTable changes = d->changeTable();

    ApplyResult result;
    {
        ++d->applyingDepth;
        struct Leave
        {
            int &depth;
            ~Leave() { --depth; }
        } leave{d->applyingDepth};
        result = d->provider->applyChanges(d->providerName, d->params, changes, maxErrors);
    }

    // What the server applied leaves the log whatever the reconcile does below.
    std::vector<quint64> applied;
    std::vector<std::pair<QString, Change::Kind>> refused;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const ChangeResult::Status status = qsizetype(i) < result.results.size() ? result.results[qsizetype(i)].status
                                                                                 : ChangeResult::Status::Skipped;
        if (status == ChangeResult::Status::Refused) {
            refused.emplace_back(result.results[qsizetype(i)].message, sent[i].kind);
            continue;
        }
        if (status != ChangeResult::Status::Applied)
            continue;
        // The log cannot change while it is being applied, so the entry sent i-th is still the
        // i-th: no search through a log of thousands of rows for each of them.
        const std::vector<detail::LogEntry> &entries = d->log.entries();
        const detail::LogEntry *entry = i < entries.size() && entries[i].id == sent[i].id ? &entries[i]
                                                                                          : d->log.findById(sent[i].id);
        if (!entry || entry->version != sent[i].version)
            continue;
        if (entry->kind == Change::Kind::Delete)
            d->store.releaseRow(entry->row);
        applied.push_back(sent[i].id);
    }
    d->log.removeById(applied);

    // A reconcile handler that raises stops the reconcile; its message goes to the default display.
    const ReconcileHandler handler = onReconcileError;
    if (handler) {
        for (const auto &[message, kind] : refused) {
            try {
                handler(*this, ReconcileError{message, kind});
            } catch (const Error &error) {
                showDefaultError(error.message());
                break;
            }
        }
    }
    return int(refused.size());
}

void ClientDataSet::cancelUpdates()
{
    d->requireActive();
    d->requireNotApplying();
    cancel();
    if (d->log.isEmpty())
        return;
    const bool hadCurrent = d->hasCurrent();
    const RowId current = hadCurrent ? d->currentRow() : 0;
    const std::vector<detail::LogEntry> entries = d->log.entries();
    d->log.clear();
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        switch (it->kind) {
        case Change::Kind::Insert:
            d->removeFromViews(it->row);
            d->store.releaseRow(it->row);
            break;
        case Change::Kind::Modify:
            d->removeFromViews(it->row);
            d->writeRow(it->row, it->original, false);
            d->addToViews(it->row);
            d->calculate(it->row);
            break;
        case Change::Kind::Delete:
            d->writeRow(it->row, it->original, false);
            d->addToViews(it->row);
            d->calculate(it->row);
            break;
        }
    }
    d->invalidateIndexes();
    d->setPosition(hadCurrent ? d->nearestPosition(current) : 0);
    d->notifyReset();
    d->notifyCurrent();
}

} // namespace cotacao::data
