// The Watch relay: messages of a companion Watch app relayed into Watch
// sessions and delivered over loopback HTTP, their replies, and the host's
// own Watch-session delegate behind the library's.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "App/OLOstrelsoft.h"
#include "Managers/OLWatchManager.h"
#include "Platform/WatchConnectivity.h"
#include "Platform/testing/Application.h"
#include "Platform/testing/Watch.h"
#include "Utils/OLDateFormatterCache.h"
#include "delivery/DeliveryFixture.h"

using platform::Date;
using platform::Dictionary;
using platform::Value;
using WatchOp = platform::WatchSessionDelegate::Operation;

namespace {

// Replies the Watch app received (they come on the session's queue).
class Replies {
public:
    platform::WatchReplyHandler handler() {
        return [this](const Dictionary& reply) {
            std::lock_guard lock(mutex_);
            replies_.push_back(reply);
        };
    }
    std::vector<Dictionary> all() {
        std::lock_guard lock(mutex_);
        return replies_;
    }

private:
    std::mutex mutex_;
    std::vector<Dictionary> replies_;
};

// The host's own Watch-session delegate.
class HostWatchDelegate : public platform::WatchSessionDelegate {
public:
    bool respondsTo(Operation op) const override { return op != Operation::DidReceiveUserInfo || userInfo; }
    void sessionActivationDidCompleteWithState(platform::WatchSession&, platform::WatchSessionActivationState state,
                                               const std::optional<platform::Error>&) override {
        note("activation " + std::to_string(static_cast<int>(state)));
    }
    void sessionDidBecomeInactive(platform::WatchSession&) override { note("inactive"); }
    void sessionDidDeactivate(platform::WatchSession&) override { note("deactivate"); }
    void sessionDidReceiveMessageReplyHandler(platform::WatchSession&, const Dictionary& message,
                                              platform::WatchReplyHandler reply) override {
        note("message " + Value(message).description());
        reply(Dictionary{{"host", true}});
    }
    void sessionDidReceiveUserInfo(platform::WatchSession&, const Dictionary& info) override {
        note("userInfo " + Value(info).description());
    }
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    bool userInfo = true;

private:
    void note(const std::string& call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

class WatchRelayTest : public oltest::BackendTest {
protected:
    void SetUp() override {
        BackendTest::SetUp();
        platform::WatchSession::defaultSession().setDelegate(host_);
        ASSERT_TRUE(OLOstrelsoft::configureWithId("KEY", std::nullopt, true, false, Value(), true));
        platform::testing::launchApplication();
        settle();
    }
    void enable() {
        OLOstrelsoft::enableWatchWithOstrel();
        settle();
    }
    // Sends a message from the Watch and lets everything run (delivery included).
    void send(const Dictionary& message) {
        ASSERT_TRUE(platform::testing::sendWatchMessage(message, replies_.handler()));
        settle();
    }
    // The logs that reached the backend under `name`.
    std::vector<Value> delivered(const std::string& name) {
        std::vector<Value> out;
        for (auto& log : backend_->receivedLogs())
            if (log["logName"].stringOr() == name) out.push_back(log);
        return out;
    }
    std::shared_ptr<HostWatchDelegate> host_ = std::make_shared<HostWatchDelegate>();
    Replies replies_;
};

}  // namespace

TEST_F(WatchRelayTest, AWatchLogIsRelayedIntoAWatchSessionAndDeliveredWithItsReply) {
    enable();
    auto& session = platform::WatchSession::defaultSession();
    EXPECT_EQ(session.delegate(), std::static_pointer_cast<platform::WatchSessionDelegate>(OLOstrelsoft::sharedOL()));
    EXPECT_EQ(session.activationState(), platform::WatchSessionActivationState::Activated);
    // The host still hears the activation it asked for.
    EXPECT_EQ(host_->calls(), std::vector<std::string>{"activation 2"});

    // The version question: answered with the version number, no log.
    send(Dictionary{{OLWatchKitRequestsKey, 1}, {"name", OLAskParentVersion}});
    ASSERT_EQ(replies_.all().size(), 1u);
    EXPECT_EQ(Value(replies_.all()[0]), Value(Dictionary{{OLAskParentVersion, 5.3}}));

    Date tapped{1.7e9};
    send(Dictionary{{OLWatchKitRequestsKey, true},
                    {"name", "watch tap"},
                    {"details", "crown"},
                    {"type", 2},
                    {"date", Value(tapped)},
                    {"context", Value(Dictionary{{"model", "Watch2,3"}, {"deviceId", "W-1"}})}});
    ASSERT_EQ(replies_.all().size(), 2u);
    EXPECT_EQ(Value(replies_.all()[1]), Value(Dictionary{{"success", true}}));
    auto logs = delivered("watch tap");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0]["logType"], Value(2));
    EXPECT_EQ(logs[0]["logDetails"], Value("crown"));
    EXPECT_EQ(logs[0]["logDate"].stringOr(), OLDateFormatterCache::dateFormatter().stringFromDate(tapped));
    // The Watch session asked for its identifier with the Watch's information.
    bool watchSessionId = false;
    for (auto& r : backend_->requests("sessionId"))
        if (r.body.find("Watch2,3") != std::string::npos && r.body.find("W-1") != std::string::npos) watchSessionId = true;
    EXPECT_TRUE(watchSessionId);
    // The phone's own logs never went into the Watch's session: the app's session is another one.
    EXPECT_EQ(platform::testing::extraWatchReplyCount(), 0);
    // Nothing of the library's reached the host's delegate.
    EXPECT_EQ(host_->calls().size(), 1u);
}

TEST_F(WatchRelayTest, WrongTypesAndDatesFromTheWatch) {
    enable();
    const Date now = platform::Clock::now();
    struct Case {
        const char* name;
        Value type;
        Value date;
        std::optional<std::int64_t> loggedType;  // none: no log
        bool datedNow;
    } cases[] = {
        {"type seven", 7, Value(), std::nullopt, false},
        {"type minus one", -1, Value(), std::nullopt, false},
        {"type beyond 32 bits", Value(std::int64_t{1} << 33), Value(), std::nullopt, false},
        {"type as text", "3", Value(), 3, true},
        {"type as a fraction", 1.9, Value(), 1, true},
        {"no type", Value(), Value(), 0, true},
        {"date as text", 2, "2020-01-01T00:00:00.000+0000", 2, true},
        {"date as a number", 2, 1.5e9, 2, true},
        {"a real date", 2, Value(Date{1.6e9}), 2, false},
    };
    std::size_t replies = 0;
    for (const auto& c : cases) {
        Dictionary message{{OLWatchKitRequestsKey, "yes"}, {"name", c.name}};
        if (!c.type.isNull()) message["type"] = c.type;
        if (!c.date.isNull()) message["date"] = c.date;
        send(message);
        // Every relay message is answered with success, logged or not.
        ASSERT_EQ(replies_.all().size(), ++replies) << c.name;
        EXPECT_EQ(Value(replies_.all().back()), Value(Dictionary{{"success", true}})) << c.name;
        auto logs = delivered(c.name);
        ASSERT_EQ(logs.size(), c.loggedType ? 1u : 0u) << c.name;
        if (!c.loggedType) continue;
        EXPECT_EQ(logs[0]["logType"], Value(*c.loggedType)) << c.name;
        std::string expected = OLDateFormatterCache::dateFormatter().stringFromDate(c.datedNow ? now : c.date.date().value());
        EXPECT_EQ(logs[0]["logDate"].stringOr(), expected) << c.name;
    }
    // Names and details of the wrong kind make no log either.
    send(Dictionary{{OLWatchKitRequestsKey, 1}, {"name", 42}, {"type", 2}});
    send(Dictionary{{OLWatchKitRequestsKey, 1}, {"name", "listed"}, {"details", Value(platform::Array{1})}, {"type", 2}});
    EXPECT_EQ(replies_.all().size(), replies + 2);
    EXPECT_TRUE(delivered("listed").empty());
    EXPECT_TRUE(delivered("42").empty());
}

TEST_F(WatchRelayTest, TheHostsOwnDelegateKeepsWhatIsNotTheLibrarys) {
    enable();
    auto& session = platform::WatchSession::defaultSession();
    // A message without the relay key reaches the host with its reply handler.
    send(Dictionary{{"score", 3}});
    ASSERT_EQ(replies_.all().size(), 1u);
    EXPECT_EQ(Value(replies_.all()[0]), Value(Dictionary{{"host", true}}));
    ASSERT_TRUE(platform::testing::transferWatchUserInfo(Dictionary{{"level", 2}}));
    platform::testing::deactivateWatchSession();
    settle();
    EXPECT_EQ(host_->calls(), (std::vector<std::string>{"activation 2", "message {score = 3}", "userInfo {level = 2}",
                                                        "inactive", "deactivate"}));

    // Enabling again, and the proxy set as the delegate by someone: the host stays the previous delegate.
    session.activateSession();
    OLOstrelsoft::enableWatchWithOstrel();
    session.setDelegate(OLOstrelsoft::sharedOL());
    settle();
    send(Dictionary{{"score", 4}});
    EXPECT_EQ(host_->calls().back(), "message {score = 4}");

    // A delegate the host sets later is wrapped: the library stays in front of it.
    auto later = std::make_shared<HostWatchDelegate>();
    later->userInfo = false;
    session.setDelegate(later);
    EXPECT_EQ(session.delegate(), std::static_pointer_cast<platform::WatchSessionDelegate>(OLOstrelsoft::sharedOL()));
    send(Dictionary{{OLWatchKitRequestsKey, 1}, {"name", OLAskParentVersion}});
    send(Dictionary{{"score", 5}});
    EXPECT_EQ(later->calls(), std::vector<std::string>{"message {score = 5}"});
    EXPECT_EQ(Value(replies_.all().back()), Value(Dictionary{{"host", true}}));
    // The later delegate takes no user information: the library drops it.
    ASSERT_TRUE(platform::testing::transferWatchUserInfo(Dictionary{{"level", 3}}));
    settle();
    EXPECT_EQ(later->calls().size(), 1u);
    EXPECT_EQ(platform::testing::extraWatchReplyCount(), 0);
}

// A protocol of the host's own that only its Watch-session delegate adopts.
class ScoreKeeping {
public:
    virtual ~ScoreKeeping() = default;
};
class ScoringWatchDelegate : public HostWatchDelegate, public ScoreKeeping {};

TEST_F(WatchRelayTest, ProxyConformsToWhatTheWatchSessionsPreviousDelegateAdopts) {
    auto proxy = OLOstrelsoft::sharedOL();
    auto& session = platform::WatchSession::defaultSession();
    session.setDelegate(std::make_shared<ScoringWatchDelegate>());
    EXPECT_FALSE(proxy->conformsToProtocol<ScoreKeeping>()) << "before the take-over the proxy has no Watch delegate";
    enable();
    EXPECT_TRUE(proxy->conformsToProtocol<ScoreKeeping>());
    EXPECT_TRUE(proxy->conformsToProtocol<platform::WatchSessionDelegate>()) << "its own protocols first";
    // A later delegate that does not adopt it replaces the previous one.
    session.setDelegate(host_);
    EXPECT_FALSE(proxy->conformsToProtocol<ScoreKeeping>());
}

TEST(WatchRelayUnsupportedTest, EnablingWithoutWatchSessionsDoesNothing) {
    platform::testing::setWatchSessionSupported(false);
    auto host = std::make_shared<HostWatchDelegate>();
    platform::WatchSession::defaultSession().setDelegate(host);
    OLOstrelsoft::enableWatchWithOstrel();
    EXPECT_EQ(platform::WatchSession::defaultSession().delegate(),
              std::static_pointer_cast<platform::WatchSessionDelegate>(host));
    EXPECT_EQ(platform::WatchSession::defaultSession().activationState(),
              platform::WatchSessionActivationState::NotActivated);
}
