// Placeholder answers of an inbox that keeps nothing yet: every list is none
// and every change is refused.
#include "App/OLInbox.h"

platform::Value OLMessage::JSONCompatibleEquivalentObject() const { return platform::Value::Dictionary{}; }

std::optional<std::vector<OLMessagePtr>> OLPush::all() { return std::nullopt; }
OLMessagePtr OLPush::identifier(const std::string&) { return nullptr; }
bool OLPush::markAsRead(const std::vector<std::string>&) { return false; }
bool OLPush::markAsUnread(const std::vector<std::string>&) { return false; }
bool OLPush::deleteIdentifiers(const std::vector<std::string>&) { return false; }

std::optional<std::vector<OLMessagePtr>> OLInApp::all() { return std::nullopt; }
OLMessagePtr OLInApp::identifier(const std::string&) { return nullptr; }
bool OLInApp::markAsRead(const std::vector<std::string>&) { return false; }
bool OLInApp::markAsUnread(const std::vector<std::string>&) { return false; }
bool OLInApp::deleteIdentifiers(const std::vector<std::string>&) { return false; }
