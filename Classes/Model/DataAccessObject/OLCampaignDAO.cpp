// Moving the campaign graph between memory and the store. Every statement runs
// inside OLDatabaseManager::executeInDatabase and binds every value, identifiers
// from the backend included. Single graphs are read with nested reads, each
// after the callback that read its parent has returned (no access starts
// another); the lists of whole campaigns read each table once in one read
// transaction and assemble the graphs the same way in memory.
#include <algorithm>
#include <functional>
#include <map>

#include "Platform/Json.h"

#include "Managers/OLConsoleLogManager.h"
// A layer above: the seam "template package folders" (a deleted template campaign's package).
#include "Managers/InApp Template Managers/OLInAppManager.h"
#include "Managers/OLDatabaseManager.h"
#include "Model/OLCampaign.h"
#include "SQLBuilder/OLSQLBuilder.h"
#include "Utils/OLEventString.h"

using platform::Array;
using platform::Database;
using platform::DatabaseError;
using platform::Dictionary;
using platform::Value;
using Rows = OLSQLBuilder::Rows;

namespace {

// "Children of X": rows whose campaign identifier begins with X and "+++",
// compared exactly (case-sensitive, no wildcard characters).
const char* const kChildrenClause = "substr(campaign_identifier, 1, length(?)) = ?";

// kChildrenClause has two placeholders, one for the length and one for the comparison, so the
// prefix is bound twice. For "c1" it is "c1+++", which matches "c1+++0" and also the deeper
// "c1+++0+++2", but neither "c1" nor "c10".
Array childArguments(const std::string& parent) {
    std::string prefix = parent + "+++";
    return Array{Value(prefix), Value(prefix)};
}

// The tables cleared by clearLeftovers and deleteRecord; a new child table must be added here or
// its rows outlive their campaign. Campaigns is handled apart because its key column is
// identifier. The vector is never destroyed, so it stays usable while the process exits.
const std::vector<std::string>& childTables() {
    static const auto* t = new std::vector<std::string>{"Contents", "SdkOptions", "Buttons", "TriggersConfs",
                                                        "Triggers", "EventConfs", "Events", "UnlessEvents",
                                                        "GeofencingAreas"};
    return *t;
}

DatabaseError notRun() { return DatabaseError{-1, "The database queue did not run the access"}; }

// The callback fills a local by reference, so this relies on executeInDatabase returning only when
// the callback is done. An access that did not run gives nullopt, while a read that matched
// nothing gives an empty list; the record helpers below treat both as no record.
std::optional<Rows> readRows(const std::string& table, const std::string& where, const Array& arguments,
                             const std::optional<std::string>& orderBy = std::nullopt) {
    std::optional<Rows> rows;
    bool ran = OLDatabaseManager::executeInDatabase(
        [&](Database& db) { rows = OLSQLBuilder::selectAllFrom(db, table, where, arguments, orderBy); });
    if (!ran) return std::nullopt;
    return rows;
}

// Records of the rows; none when there is no row, the read failed or a row does not map.
template <class T>
std::optional<std::vector<std::shared_ptr<T>>> recordsOf(const std::optional<Rows>& rows) {
    if (!rows || rows->empty()) return std::nullopt;
    std::vector<std::shared_ptr<T>> out;
    out.reserve(rows->size());
    for (const auto& row : *rows) {
        auto r = T::fromDictionary(Value(row));
        if (!r) return std::nullopt;
        out.push_back(std::move(r));
    }
    return out;
}

// Later rows are ignored, so the caller's condition should name a key when it matters which row is
// taken.
template <class T>
std::shared_ptr<T> firstRecordOf(const std::optional<Rows>& rows) {
    if (!rows || rows->empty()) return nullptr;
    return T::fromDictionary(Value(rows->front()));
}

// The store keeps an alert object (dictionary or array) as JSON text: read it
// back as the object, unless the saved "aps" shows the alert was that text.
void restoreAlertObject(OLCampaignContents& contents) {
    const std::string* text = contents.message().string();
    if (!text) return;
    // A plain text alert may itself look like JSON. When the saved "aps" has a text under "alert",
    // the message stays that text and is not parsed.
    if (const auto& aps = contents.apsIos()) {
        auto alert = aps->find("alert");
        if (alert != aps->end() && alert->second.isString()) return;
    }
    // A text that does not parse is an ordinary message and is left as it is.
    if (auto object = platform::json::parse(*text)) contents.setMessage(std::move(*object));
}

// Each of the two calls starts its own accesses, so this must run outside any database callback. A
// part with no stored row is set to null.
void complete(const OLCampaign::Ptr& campaign) {
    if (!campaign || !campaign->identifier()) return;
    campaign->setContents(OLCampaignContents::campaignContentsWithId(*campaign->identifier()));
    campaign->setTriggersConf(OLCampaignTriggersConf::campaignTriggersConfWithId(*campaign->identifier()));
}

// Writes one campaign graph inside a database access: each record's row is
// inserted when the campaign is new, else the stored row(s) under the record's
// match are updated. The last failed statement is kept.
struct GraphWriter {
    // Borrowed from the running access, so a writer must not outlive the callback it was made in.
    Database& db;
    bool isNew;
    // A later failure replaces an earlier one, but a later success does not clear it. After a
    // whole graph has been written, an empty value therefore means that no statement failed.
    std::optional<DatabaseError> lastError;

    // The condition and its arguments are used for updates alone; an insert ignores them, which is
    // why SdkOptions can pass an empty condition.
    bool write(const std::string& table, const OLGenericModel& record, const std::string& where,
               const Array& arguments) {
        DatabaseError error;
        bool ok;
        // The row is built from the record as it stands now, so callers must set the campaign
        // identifier, and for events the unless flag, before calling write.
        Dictionary row = record.toDictionaryForLocalStorage();
        // An insert fails when it gives no value, an update when its result is negative. An update
        // result of zero counts as success, so a child without a stored row is neither added nor
        // reported.
        if (isNew)
            ok = OLSQLBuilder::insertInto(db, table, row, &error).has_value();
        else
            ok = OLSQLBuilder::update(db, table, row, where, arguments, &error) >= 0;
        if (!ok) lastError = error;
        return ok;
    }

    // Rows of the identifier I without a campaign row are leftovers of an
    // earlier graph; they would block the new one on its primary keys.
    bool clearLeftovers(const std::string& I) {
        for (const auto& table : childTables()) {
            DatabaseError error;
            Array args = childArguments(I);
            // The first placeholder is the equality test, so the plain identifier goes in front of
            // the two prefix bindings. For "c1" the arguments are "c1", "c1+++", "c1+++", which
            // covers the rows keyed by the campaign itself and those of its children.
            args.insert(args.begin(), Value(I));
            if (OLSQLBuilder::deleteFrom(db, table, std::string("campaign_identifier = ? OR ") + kChildrenClause, args,
                                         &error) < 0) {
                lastError = error;
                // The caller leaves its transaction uncommitted on false, so the tables already
                // cleared get their rows back.
                return false;
            }
        }
        return true;
    }

    // Contents, options and buttons all carry the plain campaign identifier, so they are read back
    // by equality and not by prefix.
    void contents(OLCampaignContents& contents, const std::string& I) {
        contents.setCampaignIdentifier(I);
        write("Contents", contents, "campaign_identifier = ?", Array{Value(I)});
        if (auto options = contents.sdk_options()) {
            options->setCampaignIdentifier(I);
            if (isNew) write("SdkOptions", *options, "", {});  // an update leaves the row alone
        }
        if (const auto& buttons = contents.buttons())
            for (const auto& b : *buttons) {
                // An empty slot in the list writes no row and does not stop the buttons after it.
                if (!b) continue;
                b->setCampaignIdentifier(I);
                // Buttons are matched within their own campaign: identifiers such as "0" or "ok" repeat.
                write("Buttons", *b, "campaign_identifier = ? AND identifier = ?",
                      Array{Value(I), b->identifier() ? Value(*b->identifier()) : Value()});
            }
    }

    // Condition j of a trigger, and its event, under the trigger's identifier "+++" j.
    void condition(OLEventConf& c, const std::string& cid) {
        // A condition and its event share one identifier in two tables: condition 2 of trigger 0
        // in campaign "c1" and its event are both stored under "c1+++0+++2". The reads find the
        // event by looking up the condition's own identifier.
        c.setCampaignIdentifier(cid);
        write("EventConfs", c, "campaign_identifier = ?", Array{Value(cid)});
        if (auto e = c.event()) {
            e->setCampaignIdentifier(cid);
            // Events holds both condition events and unless events, and the reads filter on this
            // flag. It is set here whatever the record held before.
            e->setIsUnlessEvent(false);
            write("Events", *e, "campaign_identifier = ?", Array{Value(cid)});
        }
    }

    // The key comes from the position in the list. A null entry is skipped without renumbering the
    // rest, so entries 0 and 2 keep "+++0" and "+++2". An update finds its rows by the same
    // positions, so the lists must keep the order they were stored in.
    void trigger(OLTrigger& t, const std::string& tid) {
        t.setCampaignIdentifier(tid);
        write("Triggers", t, "campaign_identifier = ?", Array{Value(tid)});
        if (const auto& confs = t.eventsConf())
            for (std::size_t j = 0; j < confs->size(); ++j)
                if (const auto& c = (*confs)[j]) condition(*c, childIdentifier(tid, static_cast<long>(j)));
    }

    // The UnlessEvents row takes the campaign identifier itself and its events take one level
    // below it, such as "c1+++0". Condition events lie two levels below, such as "c1+++0+++0", so
    // the two kinds have different keys in the shared Events table.
    void unlessEvents(OLUnlessEvents& unless, const std::string& I) {
        unless.setCampaignIdentifier(I);
        write("UnlessEvents", unless, "campaign_identifier = ?", Array{Value(I)});
        if (const auto& events = unless.events())
            for (std::size_t k = 0; k < events->size(); ++k) {
                const auto& e = (*events)[k];
                if (!e) continue;
                std::string eid = childIdentifier(I, static_cast<long>(k));
                e->setCampaignIdentifier(eid);
                // Without this flag the prefix read of a campaign's unless events could not tell
                // them from its condition events, whose identifiers begin with the same prefix.
                e->setIsUnlessEvent(true);
                write("Events", *e, "campaign_identifier = ?", Array{Value(eid)});
            }
    }

    // Area 0 and trigger 0 of one campaign have the same identifier text. They do not clash
    // because each kind has its own table.
    void areas(const std::vector<std::shared_ptr<OLGeofencingArea>>& areas, const std::string& I) {
        for (std::size_t g = 0; g < areas.size(); ++g) {
            const auto& a = areas[g];
            if (!a) continue;
            std::string aid = childIdentifier(I, static_cast<long>(g));
            a->setCampaignIdentifier(aid);
            write("GeofencingAreas", *a, "campaign_identifier = ?", Array{Value(aid)});
        }
    }

    // Identifiers are handed down from the parent: the campaign's goes to the triggers, and each
    // trigger's goes to its conditions. A child's key is right only if the parent's was passed in
    // correctly.
    void triggersConf(OLCampaignTriggersConf& conf, const std::string& I) {
        conf.setCampaignIdentifier(I);
        write("TriggersConfs", conf, "campaign_identifier = ?", Array{Value(I)});
        if (const auto& triggers = conf.triggers())
            for (std::size_t i = 0; i < triggers->size(); ++i)
                if (const auto& t = (*triggers)[i]) trigger(*t, childIdentifier(I, static_cast<long>(i)));
        if (auto unless = conf.unlessEvents()) unlessEvents(*unless, I);
        if (const auto& list = conf.geofencingAreas()) areas(*list, I);
    }
};

// Child rows are told apart by "+++" in their campaign identifier: a campaign
// whose own identifier holds it would reach into another campaign's rows.
std::optional<DatabaseError> refuseUnstorable(const std::string& identifier) {
    // As an example, a campaign named "a+++0" would have the same key as trigger 0 of campaign
    // "a", and deleting either would touch the other's rows.
    if (OLCampaign::isStorableIdentifier(identifier)) return std::nullopt;
    OL_LOG_DEBUG("campaign \"%@\" not stored: its identifier contains \"+++\"", identifier);
    return DatabaseError{-1, "A campaign identifier must not contain \"+++\""};
}

}  // namespace

// ---------------------------------------------------------------- reads

// ---------------------------------------------------------------- whole campaigns in one read

namespace {

// The rows of one child table, with the rows of each campaign identifier in
// row order, so that a graph is assembled exactly as the nested reads give it.
// Each row is kept once, as a value the mapper reads in place.
class TableRows {
public:
    using Selection = std::optional<std::vector<const Value*>>;
    using Keep = bool (*)(const Value&);

    explicit TableRows(std::optional<Rows> rows) {
        if (!rows) return;
        // Set even when the table has no rows, so that an empty table gives empty selections while
        // a failed read gives nullopt.
        rows_.emplace();
        rows_->reserve(rows->size());
        for (auto& row : *rows) rows_->push_back(Value(std::move(row)));
        // The index holds views into the identifier texts owned by rows_, so it is built once the
        // rows are all in place, and rows_ must not change afterwards. Moving the object keeps the
        // row buffer and the views with it; a copy's views would still point into the source. A
        // row without a text identifier is not indexed and so cannot be selected.
        for (std::size_t i = 0; i < rows_->size(); ++i)
            if (const auto* id = (*rows_)[i]["campaign_identifier"].string()) byIdentifier_.emplace_back(*id, i);
        // Stable: rows of one identifier stay in row order.
        std::stable_sort(byIdentifier_.begin(), byIdentifier_.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    // Rows whose identifier equals `identifier` (none when the read failed).
    Selection equalTo(std::string_view identifier, Keep keep = nullptr) const {
        if (!rows_) return std::nullopt;
        std::vector<const Value*> out;
        // A binary search finds the first entry of the identifier, and the loop walks the run of
        // equal ones. The stable sort has already put these in row order.
        auto it = std::lower_bound(byIdentifier_.begin(), byIdentifier_.end(), identifier,
                                   [](const auto& entry, std::string_view key) { return entry.first < key; });
        for (; it != byIdentifier_.end() && it->first == identifier; ++it) add(out, it->second, keep);
        return out;
    }
    // Rows whose identifier begins with `parent` and "+++" (the children of `parent`), in row order.
    Selection childrenOf(const std::string& parent, Keep keep = nullptr) const {
        if (!rows_) return std::nullopt;
        std::string prefix = parent + "+++";
        std::vector<std::size_t> indices;
        // Identifiers that share a prefix lie next to each other once sorted, so one search and
        // one walk find every child.
        auto it = std::lower_bound(byIdentifier_.begin(), byIdentifier_.end(), std::string_view(prefix),
                                   [](const auto& entry, std::string_view key) { return entry.first < key; });
        for (; it != byIdentifier_.end() && it->first.starts_with(prefix); ++it) indices.push_back(it->second);
        // Text order is not row order: "c1+++10" sorts before "c1+++2". Sorting the indices
        // restores the order of the table, so a trigger list longer than ten entries keeps its
        // sequence.
        std::sort(indices.begin(), indices.end());
        std::vector<const Value*> out;
        for (auto i : indices) add(out, i, keep);
        return out;
    }

private:
    // The pointers handed out lead into rows_, so a selection is valid only while this table lives
    // and is not reassigned.
    void add(std::vector<const Value*>& out, std::size_t i, Keep keep) const {
        const Value& row = (*rows_)[i];
        if (!keep || keep(row)) out.push_back(&row);
    }
    // Empty when the table was not read or its read failed; equalTo and childrenOf then give
    // nullopt.
    std::optional<std::vector<Value>> rows_;
    // Identifier and index into rows_, sorted by identifier and then by row.
    std::vector<std::pair<std::string_view, std::size_t>> byIdentifier_;
};

// Records of selected rows, as recordsOf and firstRecordOf give them for a read.
template <class T>
std::optional<std::vector<std::shared_ptr<T>>> recordsIn(const TableRows::Selection& rows) {
    if (!rows || rows->empty()) return std::nullopt;
    std::vector<std::shared_ptr<T>> out;
    out.reserve(rows->size());
    for (const Value* row : *rows) {
        auto r = T::fromDictionary(*row);
        if (!r) return std::nullopt;
        out.push_back(std::move(r));
    }
    return out;
}

template <class T>
std::shared_ptr<T> firstIn(const TableRows::Selection& rows) {
    if (!rows || rows->empty()) return nullptr;
    return T::fromDictionary(*rows->front());
}

// The flag is a template argument so that each form is a plain function fitting Keep. The test is
// for exactly 1 or 0; a value with no integer reading matches neither form.
template <bool Unless>
bool unlessEventRow(const Value& row) {
    return row["is_unless_event"].intValue() == std::optional<std::int64_t>(Unless ? 1 : 0);
}

// Every row of a table in row order. The row dictionaries are filled in key
// order, each key placed at the end, which is what makes a large read cheap.
std::optional<Rows> allRowsOf(Database& db, const std::string& table, const std::optional<std::string>& where = {},
                              const Array& arguments = {}) {
    // Ordering by rowid fixes the row order that TableRows later preserves.
    auto rs = OLSQLBuilder::selectResultsFrom(db, table, where, arguments, std::optional<std::string>("rowid"));
    if (!rs) return std::nullopt;
    std::vector<std::pair<std::string, int>> columns;
    for (int i = 0; i < rs->columnCount(); ++i) columns.emplace_back(rs->columnName(i), i);
    std::sort(columns.begin(), columns.end());
    Rows rows;
    while (rs->next()) {
        Dictionary row;
        for (const auto& [name, index] : columns) {
            Value v = rs->valueAt(index);
            // A NULL column is left out of the row, so the mapper sees it as a missing key.
            if (!v.isNull()) row.emplace_hint(row.end(), name, std::move(v));
        }
        rows.push_back(std::move(row));
    }
    // A failure while stepping is a failed read, not a short one.
    if (db.lastErrorCode() != 0) return std::nullopt;
    return rows;
}

// Every table a graph needs, each read once, inside one read transaction.
// Counting needs only the triggers, their conditions and the conditions' events.
struct GraphRows {
    // When set, the contents, areas and unless events of the assembled campaigns stay unset.
    bool triggersOnly = false;
    std::optional<Rows> campaigns;
    // Each starts as an unread table, whose selections give no records, so a table skipped in the
    // counting read needs no special case on lookup.
    TableRows contents{std::nullopt}, buttons{std::nullopt}, triggersConfs{std::nullopt}, triggers{std::nullopt},
        eventConfs{std::nullopt}, events{std::nullopt}, unlessEvents{std::nullopt}, areas{std::nullopt};

    // Works on memory alone and starts no access. Rows are looked up from the top down because
    // each level supplies the key of the next: "c1" gives trigger "c1+++0", which gives condition
    // "c1+++0+++1", which gives the event of that same identifier.
    void completeGraph(const OLCampaign::Ptr& campaign) const {
        if (!campaign || !campaign->identifier()) return;
        const std::string& I = *campaign->identifier();
        if (!triggersOnly) {
            auto contentsRecord = firstIn<OLCampaignContents>(contents.equalTo(I));
            if (contentsRecord) {
                restoreAlertObject(*contentsRecord);
                contentsRecord->setButtons(recordsIn<OLCampaignButton>(buttons.equalTo(I)));
            }
            campaign->setContents(contentsRecord);
        }

        // The TriggersConfs row is the gate to everything below it. Without it the campaign gets
        // no triggers, areas or unless events, even if such rows exist.
        auto conf = firstIn<OLCampaignTriggersConf>(triggersConfs.equalTo(I));
        if (conf) {
            auto triggerRecords = recordsIn<OLTrigger>(triggers.childrenOf(I));
            if (triggerRecords) {
                for (auto& t : *triggerRecords) {
                    // A trigger without an identifier stays in the list, but there is no key to
                    // find its conditions by.
                    if (!t->campaignIdentifier()) continue;
                    auto confs = recordsIn<OLEventConf>(eventConfs.childrenOf(*t->campaignIdentifier()));
                    if (confs)
                        for (auto& c : *confs)
                            if (c->campaignIdentifier())
                                c->setEvent(firstIn<OLEvent>(events.equalTo(*c->campaignIdentifier(), &unlessEventRow<false>)));
                    t->setEventsConf(confs);
                }
            }
            conf->setTriggers(triggerRecords);
            if (!triggersOnly) {
                conf->setGeofencingAreas(recordsIn<OLGeofencingArea>(areas.childrenOf(I)));
                auto unless = firstIn<OLUnlessEvents>(unlessEvents.equalTo(I));
                // The prefix "c1+++" also matches condition events such as "c1+++0+++0", so the
                // flag filter is needed to keep them out of the unless list.
                if (unless) unless->setEvents(recordsIn<OLEvent>(events.childrenOf(I, &unlessEventRow<true>)));
                conf->setUnlessEvents(unless);
            }
        }
        campaign->setTriggersConf(conf);
    }
};

// An empty condition selects every campaign. The result is an empty list when none matches and
// nullopt when the access did not run, the Campaigns read failed or a campaign row does not map. A
// child table that could not be read does not fail the call; the graphs lack that part.
OLCampaigns readWholeCampaigns(const std::string& where, const Array& arguments, bool triggersOnly = false) {
    GraphRows graph;
    graph.triggersOnly = triggersOnly;
    bool ran = OLDatabaseManager::executeInDatabase([&](Database& db) {
        // One snapshot of the store: a write cannot land between two tables.
        bool inTransaction = db.executeUpdate("BEGIN DEFERRED TRANSACTION");
        auto all = [&](const char* table) { return allRowsOf(db, table); };
        graph.campaigns = where.empty() ? OLSQLBuilder::selectAllFrom(db, "Campaigns", std::string("identifier"))
                                        : OLSQLBuilder::selectAllFrom(db, "Campaigns", where, arguments,
                                                                      std::string("identifier"));
        // With no campaign selected there is nothing to assemble, so the child tables, which are
        // read in full, are skipped.
        if (graph.campaigns && !graph.campaigns->empty()) {
            graph.triggersConfs = TableRows(all("TriggersConfs"));
            graph.triggers = TableRows(all("Triggers"));
            graph.eventConfs = TableRows(all("EventConfs"));
            if (triggersOnly) {
                // Unless events are filtered out in the statement itself, since counting does not
                // look at them.
                graph.events = TableRows(allRowsOf(db, "Events", std::string("is_unless_event = ?"), Array{Value(0)}));
            } else {
                graph.contents = TableRows(all("Contents"));
                graph.buttons = TableRows(all("Buttons"));
                graph.events = TableRows(all("Events"));
                graph.unlessEvents = TableRows(all("UnlessEvents"));
                graph.areas = TableRows(all("GeofencingAreas"));
            }
        }
        // Nothing was written; the commit ends the read transaction. If BEGIN failed, the reads
        // ran without one and there is nothing to end.
        if (inTransaction) db.commit();
    });
    if (!ran || !graph.campaigns) return std::nullopt;
    std::vector<OLCampaign::Ptr> out;
    out.reserve(graph.campaigns->size());
    for (auto& row : *graph.campaigns) {
        // The row is moved into the record, so graph.campaigns must not be read after this loop.
        auto c = OLCampaign::fromDictionary(Value(std::move(row)));
        if (!c) return std::nullopt;
        out.push_back(std::move(c));
    }
    // Assembly runs after the callback has returned, so the database is not held while the records
    // are built.
    for (auto& c : out) graph.completeGraph(c);
    return out;
}

}  // namespace

OLCampaigns OLCampaign::allCampaigns() { return readWholeCampaigns("", {}); }

// Null when there is no such row, the read failed or the row does not map. The parts are then read
// in separate accesses that share no transaction, unlike the whole-campaign lists.
OLCampaign::Ptr OLCampaign::campaignWithId(const std::string& identifier) {
    auto campaign = firstRecordOf<OLCampaign>(readRows("Campaigns", "identifier = ?", Array{Value(identifier)}));
    complete(campaign);
    return campaign;
}

OLCampaigns OLCampaign::campaignsNotTriggered() { return readWholeCampaigns("is_triggered = ?", Array{Value("0")}); }

// The campaigns returned lack contents, areas and unless events because these were not read, not
// because the store has none. They are meant for counting conditions and should not be displayed.
OLCampaigns OLCampaign::campaignsNotTriggeredForCounting() {
    return readWholeCampaigns("is_triggered = ?", Array{Value("0")}, /*triggersOnly=*/true);
}

OLCampaignContents::Ptr OLCampaignContents::campaignContentsWithId(const std::string& campaignIdentifier) {
    auto contents = firstRecordOf<OLCampaignContents>(
        readRows("Contents", "campaign_identifier = ?", Array{Value(campaignIdentifier)}));
    // Buttons and options are looked up only below an existing contents row.
    if (!contents) return nullptr;
    restoreAlertObject(*contents);
    contents->setButtons(OLCampaignButton::campaignButtonsWithId(campaignIdentifier));
    contents->setSdk_options(OLInappTemplate::campaignContentsWithId(campaignIdentifier));
    return contents;
}

OLCampaignButtons OLCampaignButton::campaignButtonsWithId(const std::string& campaignIdentifier) {
    return recordsOf<OLCampaignButton>(readRows("Buttons", "campaign_identifier = ?", Array{Value(campaignIdentifier)}));
}

OLCampaignTriggersConf::Ptr OLCampaignTriggersConf::campaignTriggersConfWithId(const std::string& campaignIdentifier) {
    auto conf = firstRecordOf<OLCampaignTriggersConf>(
        readRows("TriggersConfs", "campaign_identifier = ?", Array{Value(campaignIdentifier)}));
    if (!conf) return nullptr;
    conf->setTriggers(OLTrigger::triggerWithId(campaignIdentifier));
    conf->setGeofencingAreas(OLGeofencingArea::allAreasWithId(campaignIdentifier));
    conf->setUnlessEvents(OLUnlessEvents::unlessEventsWithId(campaignIdentifier));
    return conf;
}

// Triggers holds a single level, so the prefix finds just the triggers. Each one's own identifier
// is then the parent for its conditions: "c1" finds "c1+++0", and that finds "c1+++0+++0" and its
// siblings.
OLTriggers OLTrigger::triggerWithId(const std::string& campaignIdentifier) {
    auto triggers = recordsOf<OLTrigger>(readRows("Triggers", kChildrenClause, childArguments(campaignIdentifier)));
    if (!triggers) return std::nullopt;
    for (auto& t : *triggers)
        if (t->campaignIdentifier()) t->setEventsConf(OLEventConf::eventConfWithId(*t->campaignIdentifier()));
    return triggers;
}

OLEventConfs OLEventConf::eventConfWithId(const std::string& triggerIdentifier) {
    auto confs = recordsOf<OLEventConf>(readRows("EventConfs", kChildrenClause, childArguments(triggerIdentifier)));
    if (!confs) return std::nullopt;
    // The event has the very identifier of its condition, so it is read by equality, with the flag
    // ruling out unless events.
    for (auto& c : *confs)
        if (c->campaignIdentifier()) c->setEvent(OLEvent::eventWithId(*c->campaignIdentifier(), false));
    return confs;
}

OLEvent::Ptr OLEvent::eventWithId(const std::string& identifier, bool forUnlessEvents) {
    return firstRecordOf<OLEvent>(readRows("Events", "campaign_identifier = ? AND is_unless_event = ?",
                                           Array{Value(identifier), Value(forUnlessEvents ? 1 : 0)}));
}

// Arguments follow the order of the placeholders: prefix, prefix, flag. Passing true for a
// campaign leaves out its condition events, which match the prefix as well.
OLEvents OLEvent::eventsWithId(const std::string& campaignIdentifier, bool forUnlessEvents) {
    Array args = childArguments(campaignIdentifier);
    args.push_back(Value(forUnlessEvents ? 1 : 0));
    return recordsOf<OLEvent>(readRows("Events", std::string(kChildrenClause) + " AND is_unless_event = ?", args));
}

// Looks across all campaigns, so the result can mix events of several; the campaign identifier on
// a record tells where it belongs.
OLEvents OLEvent::unlessEventsWithEventName(const std::string& name) {
    return recordsOf<OLEvent>(readRows("Events", "name = ? AND is_unless_event > 0", Array{Value(name)}));
}

// The container row has the plain campaign identifier, while its events are found by prefix.
OLUnlessEvents::Ptr OLUnlessEvents::unlessEventsWithId(const std::string& campaignIdentifier) {
    auto unless = firstRecordOf<OLUnlessEvents>(
        readRows("UnlessEvents", "campaign_identifier = ?", Array{Value(campaignIdentifier)}));
    if (!unless) return nullptr;
    unless->setEvents(OLEvent::eventsWithId(campaignIdentifier, true));
    return unless;
}

OLGeofencingAreas OLGeofencingArea::allAreasWithId(const std::string& campaignIdentifier) {
    return recordsOf<OLGeofencingArea>(
        readRows("GeofencingAreas", kChildrenClause, childArguments(campaignIdentifier)));
}

// As allAreasWithId, narrowed to the areas whose monitoring flag is 1. No match gives nullopt, not
// an empty list.
OLGeofencingAreas OLGeofencingArea::fencingAreasWithId(const std::string& campaignIdentifier) {
    Array args = childArguments(campaignIdentifier);
    args.push_back(Value(1));
    return recordsOf<OLGeofencingArea>(
        readRows("GeofencingAreas", std::string(kChildrenClause) + " AND should_be_monitored = ?", args));
}

// The key here is the area's own identifier, not the campaign's. If several rows share it, the
// first one read is returned.
OLGeofencingArea::Ptr OLGeofencingArea::areaWithId(const std::string& areaIdentifier) {
    return firstRecordOf<OLGeofencingArea>(readRows("GeofencingAreas", "area_id = ?", Array{Value(areaIdentifier)}));
}

// ---------------------------------------------------------------- writes

bool OLCampaign::isStorableIdentifier(const std::string& identifier) {
    return identifier.find("+++") == std::string::npos;
}

std::optional<DatabaseError> OLCampaign::save(bool* inserted) {
    if (inserted) *inserted = false;
    if (!identifier_) return DatabaseError{-1, "A campaign without an identifier cannot be stored"};
    if (auto refused = refuseUnstorable(*identifier_)) return refused;
    if (campaignWithId(*identifier_)) {
        updateCampaign();
        return std::nullopt;
    }
    auto error = createCampaign();
    if (!error && inserted) *inserted = true;
    return error;
}

// Writes the whole graph in one transaction, inserting when isNew is true and updating otherwise.
// It also sets the campaign identifiers on the child records in memory, so they match their rows
// afterwards.
std::optional<DatabaseError> OLCampaign::createCampaignNew(bool isNew) {
    if (!identifier_) return DatabaseError{-1, "A campaign without an identifier cannot be stored"};
    const std::string I = *identifier_;
    if (auto refused = refuseUnstorable(I)) return refused;
    std::optional<DatabaseError> result;

    bool ran = OLDatabaseManager::executeInDatabase([&](Database& db) {
        // A new campaign's graph is written whole or not at all.
        Database::Transaction tx(db);
        if (!tx.begun()) {
            result = db.lastError();
            return;
        }
        GraphWriter w{db, isNew, std::nullopt};
        // The campaign row goes first. Leftover children are cleared only once a new campaign's
        // row is in, and before any child is inserted, since their keys could collide with the new
        // ones.
        if (!w.write("Campaigns", *this, "identifier = ?", Array{Value(I)}) || (isNew && !w.clearLeftovers(I))) {
            result = w.lastError;
            return;  // rolls back
        }
        // The child writers return nothing and carry on after a failed statement; whether one
        // failed is read from lastError afterwards.
        if (contents_) w.contents(*contents_, I);
        if (triggersConf_) w.triggersConf(*triggersConf_, I);
        result = w.lastError;
        // An update goes on to commit despite a failed statement. If one button's update fails,
        // the other changes are kept and the error is still returned.
        if (isNew && result) return;  // rolls back
        if (!tx.commit()) result = db.lastError();
    });
    // The callback did not run, so result was not filled in and an empty value would look like
    // success.
    if (!ran) return notRun();
    return result;
}

// Works from the identifier alone, so a record read without its children still removes the
// complete graph.
void OLCampaign::deleteRecord() {
    if (!identifier_) return;
    const std::string I = *identifier_;
    // Nothing can be stored under such an identifier; its "children" would be another campaign's rows.
    if (refuseUnstorable(I)) return;
    bool ran = OLDatabaseManager::executeInDatabase([&](Database& db) {
        Database::Transaction tx(db);
        DatabaseError error;
        OLSQLBuilder::deleteFrom(db, "Campaigns", std::string("identifier = ?"), Array{Value(I)}, &error);
        // Every row of the campaign, whether or not this record holds it.
        for (const auto& table : childTables()) {
            // The same three bindings as in clearLeftovers: the identifier for equality, then the
            // prefix twice.
            Array args = childArguments(I);
            args.insert(args.begin(), Value(I));
            // A failure is logged and the loop moves on, so one table that cannot be cleared does
            // not keep the rows of the others.
            if (OLSQLBuilder::deleteFrom(db, table, std::string("campaign_identifier = ? OR ") + kChildrenClause, args,
                                         &error) < 0)
                OL_LOG_DEBUG("OLGenericModel - error occured during delete : %@", error.description());
        }
        tx.commit();
    });
    // From here on the code is outside the database callback, and the template folder is removed
    // whether or not the access ran. An unset type does not compare equal to the template type, so
    // such a campaign skips the removal.
    if (!ran) OL_LOG_DEBUG("OLGenericModel - error occured during delete : %@", notRun().description());
    // A template campaign's package goes with it.
    if (type_ == std::optional<std::string>("oliatemplate"))
        OLInAppManager::sharedInAppManager()->removeTemplateFolderForCampaignIdentifier(I);
}

// Updates the condition's own row and leaves its event alone. A condition that was never stored is
// not inserted, and one without an identifier is skipped because it has no key.
void OLEventConf::save() {
    if (!campaignIdentifier_) return;
    Dictionary row = toDictionaryForLocalStorage();
    OLDatabaseManager::executeInDatabase([&](Database& db) {
        OLSQLBuilder::update(db, "EventConfs", row, std::string("campaign_identifier = ?"),
                             Array{Value(*campaignIdentifier_)});
    });
}

// The identifier alone is enough to find the row: a condition event such as "c1+++0+++1" and an
// unless event such as "c1+++1" differ in depth, so the flag is not needed in the condition.
void OLEvent::save() {
    if (!campaignIdentifier_) return;
    Dictionary row = toDictionaryForLocalStorage();
    OLDatabaseManager::executeInDatabase([&](Database& db) {
        OLSQLBuilder::update(db, "Events", row, std::string("campaign_identifier = ?"),
                             Array{Value(*campaignIdentifier_)});
    });
}
