#include "Model/OLDefinitionTemplate/OLInappTemplate.h"

using platform::model::prop;

std::vector<platform::model::Property> OLInappTemplate::describe() {
    return {
        prop("window", &OLInappTemplate::window_),
        prop("animation", &OLInappTemplate::animation_),
        prop("closeButton", &OLInappTemplate::closeButton_),
        prop("campaignIdentifier", &OLInappTemplate::campaignIdentifier_),
        prop("category", &OLInappTemplate::category_),
        prop("type", &OLInappTemplate::type_),
    };
}

const platform::model::ClassInfo& OLInappTemplate::classInfoStatic() {
    return OLMakeClassInfo<OLInappTemplate>("OLInappTemplate", &OLInappTemplate::describe);
}

OLPropertyNames OLInappTemplate::propertyNamesToCompare() { return std::nullopt; }
OLPropertyNames OLInappTemplate::propertyNamesForLocalStorage() { return std::nullopt; }
std::optional<std::string> OLInappTemplate::tableName() { return std::string("SdkOptions"); }
std::optional<std::string> OLInappTemplate::tableCreationRequest() {
    return std::string(
        "CREATE TABLE `SdkOptions` (`campaign_identifier` TEXT, `animation` TEXT, `window` TEXT, `close_button` TEXT, "
        "`type` TEXT, `category` TEXT, PRIMARY KEY(`campaign_identifier`));");
}
