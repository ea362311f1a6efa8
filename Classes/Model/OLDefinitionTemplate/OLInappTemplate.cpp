/*
 * Builds a template definition from an options dictionary or from a row of the SdkOptions table.
 * Both lookups run a query through select, take its first row and hand it to initWithSdkOption,
 * which makes the nested window, animation and close-button records through format. Since format
 * takes a dictionary as well as JSON text, both sources share that path. A query that did not run
 * and an empty result both end as a null pointer.
 */
#include "Model/OLDefinitionTemplate/OLInappTemplate.h"

#include "Managers/OLDatabaseManager.h"
#include "Model/OLDefinitionTemplate/OLTemplateOption.h"
#include "SQLBuilder/OLSQLBuilder.h"
#include "Utils/OLJSONLib.h"

using platform::Array;
using platform::Value;
namespace opt = OLTemplateOption;

std::vector<platform::model::Property> OLInappTemplate::describe() {
    // The key rule turns these names into the column names, closeButton into close_button for
    // instance, so a name changed here also needs a change in tableCreationRequest and in the keys
    // initWithSdkOption reads.
    return {
        opt::record("window", &OLInappTemplate::window_),
        opt::record("animation", &OLInappTemplate::animation_),
        opt::record("closeButton", &OLInappTemplate::closeButton_),
        opt::text("campaignIdentifier", &OLInappTemplate::campaignIdentifier_),
        opt::text("category", &OLInappTemplate::category_),
        opt::text("type", &OLInappTemplate::type_),
    };
}

const platform::model::ClassInfo& OLInappTemplate::classInfoStatic() {
    return OLMakeClassInfo<OLInappTemplate>("OLInappTemplate", &OLInappTemplate::describe);
}

OLPropertyNames OLInappTemplate::propertyNamesToCompare() { return std::nullopt; }
// No list means toDictionaryForLocalStorage converts the whole model, so a property added to
// describe() also needs a column in the table.
OLPropertyNames OLInappTemplate::propertyNamesForLocalStorage() { return std::nullopt; }
std::optional<std::string> OLInappTemplate::tableName() { return std::string("SdkOptions"); }
std::optional<std::string> OLInappTemplate::tableCreationRequest() {
    return std::string(
        "CREATE TABLE `SdkOptions` (`campaign_identifier` TEXT, `animation` TEXT, `window` TEXT, `close_button` TEXT, "
        "`type` TEXT, `category` TEXT, PRIMARY KEY(`campaign_identifier`));");
}

namespace {
// An option given as a dictionary, or as the JSON text of one (a text that
// does not parse gives an empty one); any other value gives no record.
template <class T, class Make>
std::shared_ptr<T> format(const Value& v, Make make) {
    if (v.isDictionary()) return make(v);
    // Text that does not parse still makes a record: for the window, the empty dictionary yields
    // one with four zero margins.
    if (v.isString()) return make(OLJSONLib::objectFromJSONString(*v.string()));
    return nullptr;
}
}  // namespace

OLInappTemplate::Ptr OLInappTemplate::initWithSdkOption(const Value& source, std::optional<std::string> campaignIdentifier) {
    auto t = std::make_shared<OLInappTemplate>();
    t->campaignIdentifier_ = std::move(campaignIdentifier);
    if (!source.isDictionary()) return t;
    if (opt::present(source["close_button"]))
        t->closeButton_ = format<OLCloseButton>(source["close_button"], &OLCloseButton::initWithCloseButton);
    if (source["type"].isString()) t->type_ = *source["type"].string();
    if (source["category"].isString()) t->category_ = *source["category"].string();
    if (opt::present(source["window"])) t->window_ = format<OLWindow>(source["window"], &OLWindow::initWithWindowOption);
    if (opt::present(source["animation"]))
        t->animation_ = format<OLAnimation>(source["animation"], &OLAnimation::initWithAnimationOption);
    return t;
}

namespace {
std::optional<OLSQLBuilder::Rows> select(const std::string& where, const Array& arguments) {
    std::optional<OLSQLBuilder::Rows> rows;
    // The callback fills the local rows by reference, so the result is read after
    // executeInDatabase returns.
    bool ran = OLDatabaseManager::executeInDatabase([&](platform::Database& db) {
        rows = OLSQLBuilder::selectAllFrom(db, "SdkOptions", where, arguments, std::nullopt);
    });
    if (!ran) return std::nullopt;
    return rows;
}
}  // namespace

OLInappTemplate::Ptr OLInappTemplate::campaignContentsWithId(const std::string& campaignIdentifier) {
    auto rows = select("campaign_identifier = ?", Array{Value(campaignIdentifier)});
    if (!rows || rows->empty()) return nullptr;
    return initWithSdkOption(Value(rows->front()), campaignIdentifier);
}

OLInappTemplate::Ptr OLInappTemplate::embeddedCampaignContentsWithCategory(const std::optional<std::string>& category) {
    bool byCategory = category && !category->empty();
    auto rows = byCategory ? select("type = ? AND category = ?", Array{Value("embedded"), Value(*category)})
                           : select("type = ?", Array{Value("embedded")});
    if (!rows || rows->empty()) return nullptr;
    const Value row(rows->front());
    // The caller gives a category, not a campaign, so the identifier comes from the row itself; a
    // value that is not text leaves it unset.
    std::optional<std::string> id;
    if (row["campaign_identifier"].isString()) id = *row["campaign_identifier"].string();
    return initWithSdkOption(row, id);
}
