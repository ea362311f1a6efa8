// Tracking calls of other analytics libraries mirrored as custom events. The
// libraries are stand-ins registered by name, as a host that links them would
// have them: each records the calls it receives.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "App/OLOstrelsoft.h"
#include "Managers/OLGeneralManager.h"
#include "Managers/OLLog.h"
#include "Platform/Runtime.h"
#include "Platform/UserDefaults.h"
#include "Services/OLAdaptiveSDKManager.h"
#include "Services/OLRequestManager.h"
#include "support/Fixture.h"
#include "support/RequestManagerView.h"

using platform::Dictionary;
using platform::Value;
namespace rt = platform::runtime;

namespace {

// What the stand-in libraries received, by operation.
struct Received {
    // Covers the append in add only. The test bodies read calls without taking it, so a read
    // belongs after the send that causes the append has returned.
    std::mutex mutex;
    std::vector<std::pair<std::string, std::vector<Value>>> calls;
    void add(const std::string& selector, const rt::Arguments& args) {
        std::vector<Value> values;
        // An argument that carries an object is recorded as its class name, so a UACustomEvent
        // shows up here as that string and not as the instance.
        for (const auto& a : args) values.push_back(a.object ? Value(a.object->className()) : a.value);
        std::lock_guard lock(mutex);
        calls.emplace_back(selector, std::move(values));
    }
};

Received& received() {
    // Lives until the process ends, and nothing in these tests empties it. The loop over cases
    // compares with a count taken just before each send, but the test of refused take-overs
    // expects totals of 2 and 3 and so needs a list that starts empty.
    static Received r;
    return r;
}

// A stand-in class whose operations record their calls.
void standIn(const std::string& cls, const std::vector<std::string>& selectors) {
    // With an empty selector list the class is registered and gets no operation, which the
    // detection test uses for SEGAnalytics.
    rt::registerClass(cls);
    for (const auto& sel : selectors)
        rt::addMethod(cls, sel, [sel](const rt::ObjectPtr&, const rt::Arguments& args) {
            // sel is captured by copy because the method outlives both this loop and the caller's
            // list.
            received().add(sel, args);
            return Value();
        }, "v@:");
}

void registerAllLibraries() {
    standIn("LLLocalyticsManager", {"tagEvent:attributes:customerValueIncrease:"});
    standIn("UAAnalytics", {"addEvent:"});
    // The two event classes get no operations: they serve only as arguments to addEvent: and hold
    // their fields as key values.
    rt::registerClass("UACustomEvent");
    rt::registerClass("UALocationEvent");
    standIn("Mixpanel", {"track:", "track:properties:"});
    standIn("GAITrackerImpl", {"send:"});
    // The tracker answers its current screen name itself.
    rt::addMethod("GAITrackerImpl", "get:", [](const rt::ObjectPtr& self, const rt::Arguments& args) {
        // Answers from the values set on the instance and records nothing, so a lookup made while
        // send: is being mirrored does not upset the check that one call was added.
        return args.empty() ? Value() : self->valueForKey(args[0].value.stringOr());
    }, "@@:@");
    rt::registerClass("Tune");
    standIn("SEGAnalytics", {"track:properties:options:"});
}

std::vector<OLLog::Ptr> customEvents() {
    std::vector<OLLog::Ptr> out;
    for (auto& log : OLRequestManagerTestView::acceptedLogs())
        if (log->type() == 2) out.push_back(log);
    return out;
}

class CaptureTest : public oltest::SandboxTest {
protected:
    void SetUp() override {
        // The base fixture is set up before the library is configured. Configuring starts no
        // mirroring: a test has to call fetchTagsFromSDKs itself.
        oltest::SandboxTest::SetUp();
        OLOstrelsoft::configureWithId("KEY", std::nullopt, false, true, Value(), true);
        settle();
    }
};

}  // namespace

TEST_F(CaptureTest, DetectionByNameOnly) {
    EXPECT_TRUE(OLOstrelsoft::detectedSDKs().empty());
    // A class of the right name without the tracking operation is not the library.
    rt::registerClass("Mixpanel");
    rt::registerClass("UAAnalytics");
    rt::addMethod("UAAnalytics", "somethingElse:", [](const rt::ObjectPtr&, const rt::Arguments&) { return Value(); },
                  "v@:@");
    EXPECT_TRUE(OLOstrelsoft::detectedSDKs().empty());
    // Adding the operation to the already registered class changes the next answer, so an earlier
    // detection result is not kept.
    rt::addMethod("Mixpanel", "track:", [](const rt::ObjectPtr&, const rt::Arguments&) { return Value(); }, "v@:@");
    EXPECT_EQ(OLOstrelsoft::detectedSDKs(), std::vector<std::string>{"MP"});

    // For SEGAnalytics and Tune the class alone is enough. UAAnalytics still lacks addEvent: and
    // stays out of the list, whose order differs from the order of registration here.
    standIn("SEGAnalytics", {});
    standIn("LLLocalyticsManager", {"tagEvent:attributes:customerValueIncrease:"});
    standIn("GAITrackerImpl", {"send:"});
    rt::registerClass("Tune");
    EXPECT_EQ(OLOstrelsoft::detectedSDKs(), (std::vector<std::string>{"LL", "MP", "GA", "TU", "SE"}));
}

TEST_F(CaptureTest, EachLibrarysCallsBecomeCustomEventsAndStillReachTheLibrary) {
    registerAllLibraries();
    // Asked twice, from two threads at once, and with keys of no library: each operation is taken over once.
    Value keys(platform::Array{"LL", "UA", "MP", "GA", "SE", "TU", "XX", 3});
    // The thread borrows keys by reference, so it must be joined before this scope ends. An
    // operation taken over twice would show below as a surplus call or a surplus event.
    std::thread other([&] { OLOstrelsoft::fetchTagsFromSDKs(keys); });
    OLOstrelsoft::fetchTagsFromSDKs(keys);
    other.join();
    OLOstrelsoft::fetchTagsFromSDKs(keys);

    auto ll = rt::makeInstance("LLLocalyticsManager");
    auto ua = rt::makeInstance("UAAnalytics");
    auto mp = rt::makeInstance("Mixpanel");
    auto ga = rt::makeInstance("GAITrackerImpl");
    auto se = rt::makeInstance("SEGAnalytics");
    // The screenview case carries no screen name in its own arguments; this value supplies the
    // "Home" in GA_screenview_Home.
    ga->setValue("Home", "&cd");
    auto custom = rt::makeInstance("UACustomEvent");
    // eventName becomes the mirrored event's name and the other two fields its details. The bare
    // event has only a name and gets empty-string details, while the location event has a name too
    // but is of a class that is not mirrored.
    custom->setValue("purchase", "eventName");
    custom->setValue("button", "interactionType");
    custom->setValue("T-9", "transactionID");
    auto bare = rt::makeInstance("UACustomEvent");
    bare->setValue("opened", "eventName");
    auto location = rt::makeInstance("UALocationEvent");
    location->setValue("moved", "eventName");
    Dictionary props{{"plan", "gold"}};

    // The expected name is the library's key, an underscore and the call's own name: "purchase"
    // under LL gives LL_purchase, and the value increase of 3 appears nowhere. A GA event hit
    // joins category and action with a dash and keeps the label as details. Calls without a name,
    // and timing hits, expect no event.
    struct Case {
        rt::ObjectPtr receiver;
        std::string selector;
        rt::Arguments args;
        std::optional<std::string> event;  // the mirrored event's name; none when nothing is recorded
        Value details;
    } cases[] = {
        {ll, "tagEvent:attributes:customerValueIncrease:", {Value("purchase"), Value(props), Value(3)}, "LL_purchase",
         Value(props)},
        {ll, "tagEvent:attributes:customerValueIncrease:", {Value(), Value(props), Value(3)}, std::nullopt, Value()},
        {ua, "addEvent:", {rt::Argument(custom)}, "UA_purchase",
         Value(Dictionary{{"interactionType", "button"}, {"transactionID", "T-9"}})},
        {ua, "addEvent:", {rt::Argument(bare)}, "UA_opened", Value("")},
        {ua, "addEvent:", {rt::Argument(location)}, std::nullopt, Value()},
        {mp, "track:properties:", {Value("Signup"), Value(props)}, "MP_Signup", Value(props)},
        {mp, "track:properties:", {Value(), Value(props)}, std::nullopt, Value()},
        {ga, "send:", {Value(Dictionary{{"&t", "screenview"}})}, "GA_screenview_Home", Value("")},
        {ga, "send:", {Value(Dictionary{{"&t", "event"}, {"&ec", "video"}, {"&ea", "play"}, {"&el", "intro"}})},
         "GA_video \u2013 play", Value("intro")},
        {ga, "send:", {Value(Dictionary{{"&t", "timing"}, {"&utv", "load"}})}, std::nullopt, Value()},
        {se, "track:properties:options:", {Value("Checkout"), Value(props), Value(Dictionary{})}, "SE_Checkout",
         Value(props)},
        {se, "track:properties:options:", {Value(), Value(props), Value()}, std::nullopt, Value()},
    };
    std::size_t expectedEvents = 0;
    for (const auto& c : cases) {
        // Taken afresh for each case, so the check does not depend on what was recorded earlier.
        std::size_t callsBefore = received().calls.size();
        rt::send(c.receiver, c.selector, c.args);
        settle();
        // The library received its own call once, with the same arguments.
        ASSERT_EQ(received().calls.size(), callsBefore + 1) << c.selector;
        EXPECT_EQ(received().calls.back().first, c.selector);
        EXPECT_EQ(received().calls.back().second.size(), c.args.size());
        // Object arguments were recorded by class name and cannot be compared with the original,
        // so only plain first arguments are.
        if (!c.args.empty() && !c.args[0].object) {
            EXPECT_EQ(received().calls.back().second[0], c.args[0].value);
        }
        auto events = customEvents();
        // Of the twelve cases seven raise this total. A case without an event must leave it
        // unchanged, which catches a stray mirrored call.
        if (c.event) ++expectedEvents;
        ASSERT_EQ(events.size(), expectedEvents) << c.selector << " " << c.event.value_or("(none)");
        if (c.event) {
            EXPECT_EQ(events.back()->name(), c.event);
            EXPECT_EQ(events.back()->details(), c.details) << *c.event;
        }
    }
}

TEST_F(CaptureTest, NothingIsMirroredUntilAskedAndARefusedTakeOverLeavesTheLibraryAlone) {
    registerAllLibraries();
    auto mp = rt::makeInstance("Mixpanel");
    // Sent before any take-over: it is the first recorded call and must produce no event.
    rt::send(mp, "track:properties:", {Value("Before"), Value()});
    // The side name is already taken in Segment's class: it cannot be taken over.
    rt::addMethod("SEGAnalytics", "__OLAdaptiveSDK_track:properties:options:",
                  [](const rt::ObjectPtr&, const rt::Arguments&) { return Value(); }, "v@:@@@");
    OLOstrelsoft::fetchTagsFromSDKs(Value(platform::Array{"SE"}));
    EXPECT_EQ(oltest::logLinesContaining("Could not set up fetching for SEGAnalytics").size(), 1u);
    // The class kept its own operation after the refusal, so this is the second recorded call,
    // again without an event.
    rt::send(rt::makeInstance("SEGAnalytics"), "track:properties:options:", {Value("Checkout"), Value(), Value()});
    settle();
    EXPECT_TRUE(customEvents().empty());
    ASSERT_EQ(received().calls.size(), 2u);
    EXPECT_EQ(received().calls[1].first, "track:properties:options:");

    // An event the entry class refuses is dropped; the library still gets its call.
    OLOstrelsoft::fetchTagsFromSDKs(Value(platform::Array{"MP"}));
    // The details are an array, unlike the dictionaries mirrored in the other test. This call
    // brings the recorded total to three.
    rt::send(mp, "track:properties:", {Value("Odd"), Value(platform::Array{1})});
    settle();
    EXPECT_TRUE(customEvents().empty());
    EXPECT_EQ(received().calls.size(), 3u);
}

TEST_F(CaptureTest, TuneConfigurationChecks) {
    rt::registerClass("Tune");
    auto device = OLOstrelsoft::deviceUUID();
    ASSERT_TRUE(device);
    std::string lower = *device;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values.
    // The lower-case row needs an identifier with at least one capital letter, or it would equal
    // the correct one.
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    struct Case {
        const char* what;
        Value stored;
        bool configured;
        bool correct;
    } cases[] = {
        {"nothing stored", Value(), false, false},
        {"another identifier", "someone-else", true, false},
        {"the device identifier in lower case", lower, true, false},
        {"the device identifier", *device, true, true},
    };
    auto manager = OLAdaptiveSDKManager::manager();
    for (const auto& c : cases) {
        // The stored value is replaced for each row while the manager stays the same, so both
        // checks have to read the defaults when called. Any stored value counts as configured, but
        // only an exact, case-sensitive match counts as correct.
        platform::UserDefaults::standard()->setObject(c.stored, TUUserId);
        EXPECT_EQ(manager->tuneIsConfigured(), c.configured) << c.what;
        EXPECT_EQ(manager->tuneIsCorrectlyConfigured(), c.correct) << c.what;
    }
    // The name comes first and the prefix second.
    EXPECT_EQ(prefixedWithString("purchase", "LL"), "LL_purchase");
}
