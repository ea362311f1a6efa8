// The template definition: received from the backend, stored in its received
// shape and read back in the read form.
#include <gtest/gtest.h>

#include "CampaignSupport.h"
#include "Model/OLDefinitionTemplate/OLInappTemplate.h"
#include "Platform/Window.h"

using namespace platform;
using campaigntest::parse;
using campaigntest::rowsOf;

// Each test works in the sandbox of the base fixture, with a key window of 375 by 667 points. The
// size matters because padding given as a fraction is turned into points when a definition is
// read, so the expected values depend on it.
class TemplateDefinitionTest : public oltest::SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        KeyWindow::setBounds(Size{375, 667});
        OLDatabaseManager::manager();
    }
    // Stores a template campaign with these options; answers its read-back definition.
    OLInappTemplate::Ptr storeAndRead(const std::string& id, const std::string& sdkOptions) {
        Value json = parse(campaigntest::sampleCampaignJSON(id));
        json["type"] = Value("oliatemplate");
        json["contents"]["sdk_options"] = parse(sdkOptions);
        auto c = OLCampaign::fromDictionary(json);
        EXPECT_TRUE(c);
        // The EXPECT above does not stop the function, and an ASSERT cannot be used in one that
        // returns a value, so null has to be handled here.
        if (!c) return nullptr;
        // save answers an error, so false means that it succeeded.
        EXPECT_FALSE(c->save());
        // Reading by id goes through the stored rows, so the definition returned is the read form
        // and not the object that was just saved.
        auto back = OLCampaign::campaignWithId(id);
        EXPECT_TRUE(back && back->contents());
        return back && back->contents() ? back->contents()->sdk_options() : nullptr;
    }
};

TEST_F(TemplateDefinitionTest, RoundTripGivesTheReadFormAndKeepsTheReceivedShape) {
    const std::string sdk = R"({"type": "banner", "category": "promo",
        "window": {"allowed_positions": ["centerTop", "center"], "position": "centerTop", "timeout": 10, "ratio": 0.5,
                   "type": "modal", "overlay": {"opacity": 50, "color": "#FF0000"},
                   "size": {"horizontal": 0.8, "vertical": 300}, "corner": {"type": "rounded", "radius": 12},
                   "padding": {"top": 20, "left": 4, "unit": "px"}, "close_button": {"visible": 1}},
        "animation": {"entry": {"effect": "fromTop", "delay": 7}, "exit": {"effect": "fadeOut", "delay": 5.9}},
        "close_button": {"position": "right", "visible": 1, "floating": "no", "appear_timeout": "never"}})";
    auto t = storeAndRead("T1", sdk);
    ASSERT_TRUE(t);
    // The identifier is not among the options; it comes from the campaign the row belongs to.
    EXPECT_EQ(t->campaignIdentifier(), "T1");
    EXPECT_EQ(t->type(), "banner");
    EXPECT_EQ(t->category(), "promo");
    auto w = t->window();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->position(), "centerTop");
    EXPECT_EQ(w->timeout(), Value(10));
    EXPECT_EQ(w->ratio(), Value(0.5));
    // The read form is flat: overlay.opacity, size.horizontal and corner.type each become a
    // property of the window itself.
    EXPECT_EQ(w->overlayOpacity(), Value(50));
    EXPECT_EQ(w->overlayColor(), "#FF0000");
    EXPECT_EQ(w->sizeHorizontal(), Value(0.8));
    EXPECT_EQ(w->sizeVertical(), Value(300));
    EXPECT_EQ(w->cornerType(), "rounded");
    EXPECT_EQ(w->cornerRadius(), Value(12));
    EXPECT_FALSE(w->overlay() || w->size() || w->corner() || w->closeButton());  // received form only
    ASSERT_TRUE(w->padding());
    // The unit is "px", so 20 is taken as points and not multiplied by the screen height.
    EXPECT_EQ(w->padding()->top(), Value(20));
    EXPECT_EQ(w->padding()->left(), Value(4));
    // With "px" a side that was not sent stays null; without it the side would be 0.
    EXPECT_TRUE(w->padding()->bottom().isNull());
    auto a = t->animation();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->effectEntry(), "fromTop");
    // The entry delay was sent as 7 and is held to 5, while the exit delay of 5.9 is kept. The
    // limit seems to act at 6 and above, as the delay cases of the next test show.
    EXPECT_EQ(a->delayEntry(), Value(5));
    EXPECT_EQ(a->effectExit(), "fadeOut");
    EXPECT_EQ(a->delayExit(), Value(5.9));
    auto b = t->closeButton();
    ASSERT_TRUE(b);
    // The word "never" moves into a flag of its own and leaves the timeout null, so a reader has
    // to check the flag before treating null as no timeout.
    EXPECT_EQ(b->neverDisplay(), Value(true));
    EXPECT_TRUE(b->appear_timeout().isNull());
    EXPECT_EQ(b->position(), "right");

    // The row holds the options exactly as received.
    auto rows = rowsOf("SdkOptions");
    ASSERT_EQ(rows.size(), 1u);
    Value received = parse(sdk);
    // The row still has the nested overlay and size and the entry delay of 7, so the limits and
    // the flattening belong to reading, not to saving. Values are compared after parsing, as the
    // text may order its keys differently.
    EXPECT_EQ(parse(*rows[0]["window"].string()), received["window"]);
    EXPECT_EQ(parse(*rows[0]["animation"].string()), received["animation"]);
    EXPECT_EQ(parse(*rows[0]["close_button"].string()), received["close_button"]);

    // A read-form definition stored again reads back the same: "never" and
    // points survive (padding goes back out in points).
    auto again = OLCampaign::fromDictionary(parse(campaigntest::sampleCampaignJSON("T2")));
    // The definition read from T1 is handed to another campaign, so this save starts from the flat
    // form rather than from received options.
    again->contents()->setSdk_options(t);
    ASSERT_FALSE(again->save());
    auto t2 = OLCampaign::campaignWithId("T2")->contents()->sdk_options();
    ASSERT_TRUE(t2 && t2->window() && t2->closeButton() && t2->animation());
    EXPECT_EQ(t2->closeButton()->neverDisplay(), Value(true));
    // If the unit were lost on the way out, 20 would be read as a fraction and become 20 * 667 =
    // 13340.
    EXPECT_EQ(t2->window()->padding()->top(), Value(20));
    EXPECT_EQ(t2->window()->sizeHorizontal(), Value(0.8));
    EXPECT_EQ(t2->animation()->delayEntry(), Value(5));
    EXPECT_EQ(t2->window()->overlayColor(), "#FF0000");
}

TEST_F(TemplateDefinitionTest, ReadFormRulesForPaddingDelaysAndTheCloseButton) {
    // Builds the read form straight from JSON text, without a campaign or the store.
    auto win = [](const std::string& text) { return OLWindow::initWithWindowOption(parse(text)); };
    // Fractions of the screen (375 x 667) unless the unit is exactly "px".
    auto p = win(R"({"padding": {"top": 0.1, "left": 0.1}})")->padding();
    // Top is a share of the height, 0.1 * 667 = 66.7, and left a share of the width, 0.1 * 375 =
    // 37.5.
    EXPECT_DOUBLE_EQ(p->top().doubleOr(-1), 66.7);
    EXPECT_DOUBLE_EQ(p->left().doubleOr(-1), 37.5);
    EXPECT_EQ(p->bottom(), Value(0.0));
    p = win(R"({"padding": {"top": 0.1, "unit": "PX"}})")->padding();
    EXPECT_DOUBLE_EQ(p->top().doubleOr(-1), 66.7);
    p = win(R"({"padding": {"top": 20, "right": null, "unit": "px"}})")->padding();
    EXPECT_EQ(p->top(), Value(20));
    EXPECT_TRUE(p->right().isNull() && p->bottom().isNull());
    // Leaving padding out gives a padding of four zeros, while a padding of null, checked below,
    // gives none.
    p = win(R"({"position": "center"})")->padding();
    ASSERT_TRUE(p);
    for (auto* side : {&p->top(), &p->bottom(), &p->left(), &p->right()}) EXPECT_EQ(*side, Value(0.0));
    EXPECT_FALSE(win(R"({"padding": null})")->padding());

    struct Delay {
        const char* json;
        Value expected;
    } delays[] = {{"7", Value(5)}, {"5.9", Value(5.9)}, {"2", Value(2)}, {"6.2", Value(5)}, {"\"7\"", Value(5)}};
    // The delay is pasted in as JSON, so the last case sends the text "7", which is read as a
    // number and limited like one. Of the others, 6.2 becomes 5 but 5.9 and 2 stay as sent.
    for (auto& d : delays) {
        auto a = OLAnimation::initWithAnimationOption(parse(std::string(R"({"entry": {"delay": )") + d.json + "}}"));
        EXPECT_EQ(a->delayEntry(), d.expected) << d.json;
        EXPECT_FALSE(a->effectEntry());
    }

    struct Close {
        const char* json;
        Value timeout;
        bool never;
    } closes[] = {{R"({"appear_timeout": "never"})", Value(), true},
                  {R"({"appear_timeout": 3})", Value(3), false},
                  {R"({})", Value(), false}};
    for (auto& c : closes) {
        auto b = OLCloseButton::initWithCloseButton(parse(c.json));
        EXPECT_EQ(b->appear_timeout(), c.timeout) << c.json;
        // The flag is false, not null, when the timeout is a number or is not sent.
        EXPECT_EQ(b->neverDisplay(), Value(c.never)) << c.json;
    }
    // Null comes back as null; the call does not replace it with another value.
    EXPECT_EQ(OLCloseButton::nonNullObject(Value()), Value());
    EXPECT_EQ(OLCloseButton::nonNullObject(Value(1)), Value(1));
}

TEST_F(TemplateDefinitionTest, OptionsGivenAsTextOrOfTheWrongKind) {
    // This has the shape of a stored row: the window is JSON text and has to be parsed before the
    // read form is built from it.
    Dictionary row{{"window", Value(R"({"position": "topLeft", "padding": {"top": 8, "unit": "px"}})")},
                   {"animation", Value("not json")},
                   {"close_button", Value(42)},
                   {"type", Value("banner")}};
    auto t = OLInappTemplate::initWithSdkOption(Value(row), std::string("X"));
    ASSERT_TRUE(t->window());
    EXPECT_EQ(t->window()->position(), "topLeft");
    EXPECT_EQ(t->window()->padding()->top(), Value(8));
    ASSERT_TRUE(t->animation());  // built from nothing
    EXPECT_TRUE(t->animation()->delayEntry().isNull());
    // A number gives no close button at all, while text that does not parse still gives an empty
    // animation.
    EXPECT_FALSE(t->closeButton());
    auto none = OLInappTemplate::initWithSdkOption(Value(), std::string("Y"));
    EXPECT_EQ(none->campaignIdentifier(), "Y");
    EXPECT_FALSE(none->window() || none->type());

    // A received option of the wrong kind does not cost the campaign.
    Value json = parse(campaigntest::sampleCampaignJSON("W"));
    json["contents"]["sdk_options"] = parse(R"({"window": "oops", "type": 3, "animation": {"entry": 1}})");
    auto c = OLCampaign::fromDictionary(json);
    // Compare contents given as text, for which fromDictionary refuses the whole campaign; here
    // just the option itself is dropped.
    ASSERT_TRUE(c && c->contents()->sdk_options());
    EXPECT_FALSE(c->contents()->sdk_options()->window());
    EXPECT_FALSE(c->contents()->sdk_options()->type());
}

TEST_F(TemplateDefinitionTest, EmbeddedReaderAndMissingRows) {
    storeAndRead("E1", R"({"type": "embedded", "category": "home"})");
    storeAndRead("E2", R"({"type": "embedded", "category": "cart", "window": {"ratio": 0.25}})");
    storeAndRead("B1", R"({"type": "banner", "category": "cart"})");
    // B1 has the same category but is a banner, and E1 is embedded but in another category, so E2
    // is the one row that matches on both.
    auto cart = OLInappTemplate::embeddedCampaignContentsWithCategory(std::string("cart"));
    ASSERT_TRUE(cart);
    EXPECT_EQ(cart->campaignIdentifier(), "E2");
    EXPECT_EQ(cart->window()->ratio(), Value(0.25));
    // No category and an empty one both mean no filter. Either E1 or E2 may answer, so just the
    // type is checked.
    for (auto category : {std::optional<std::string>(), std::optional<std::string>("")}) {
        auto any = OLInappTemplate::embeddedCampaignContentsWithCategory(category);
        ASSERT_TRUE(any);
        EXPECT_EQ(any->type(), "embedded");
    }
    EXPECT_FALSE(OLInappTemplate::embeddedCampaignContentsWithCategory(std::string("none")));
    EXPECT_FALSE(OLInappTemplate::campaignContentsWithId("nothing"));
    // A campaign without options reads back none.
    ASSERT_FALSE(campaigntest::sampleCampaign("P")->save());
    EXPECT_FALSE(OLCampaign::campaignWithId("P")->contents()->sdk_options());
    // A failing store gives none.
    OLDatabaseManager::executeInDatabase([](Database& db) { db.executeUpdate("DROP TABLE SdkOptions"); });
    // E1 was stored and had a row before the table was dropped, so none here comes from the
    // failing select. The drop comes last because the checks above need the table.
    EXPECT_FALSE(OLInappTemplate::campaignContentsWithId("E1"));
    EXPECT_FALSE(OLInappTemplate::embeddedCampaignContentsWithCategory(std::string("home")));
}
