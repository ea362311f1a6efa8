// Template packages: folder names, the download URL, prefetches at intake,
// refused packages and downloads, identifiers that look like paths, network
// waits, resumes, and the folder's removal with its campaign. Real ZIP files
// (one made by the Info-ZIP program) served by the loopback backend over https.
#include "InAppSupport.h"

#include "Platform/Bundle.h"
#include "Platform/Reachability.h"
#include "Platform/UrlLoading.h"
#include "Platform/testing/Reachability.h"
#include "Platform/testing/SystemLog.h"
#include "support/CaseName.h"
#include "support/DownloadZipManagerView.h"
#include "support/Spawn.h"

using namespace inapptest;

namespace {

// The tests here that need the backend share this fixture. Its two helpers download a package by
// hand and read back what was logged about packages that could not be unpacked.
class TemplatePackageTest : public InAppTest {
protected:
    // Stores the campaign (no routing) and prefetches its package.
    void prefetch(const TemplateCampaign& def) {
        auto campaign = def.campaign();
        ASSERT_TRUE(campaign);
        // A second call with the same identifier finds the stored record and skips the save, so a
        // test can prefetch one campaign repeatedly. save() is expected to return nothing, as a
        // value would mean failure. A failed ASSERT leaves this helper but not the calling test.
        if (!OLCampaign::campaignWithId(def.identifier)) {
            ASSERT_FALSE(campaign->save());
        }
        // The download is asked for by identifier alone, so the content URL has to come from the
        // stored campaign. That is why the record is saved first.
        inApp()->downloadCampaignZipWithIdentifier(def.identifier);
        // Callers check request counts and folders right after this returns, so the work has to
        // finish here.
        settle();
    }
    std::vector<Value> zipErrors() { return logDetails(OLLogNameErrorZip); }
};

// --- Folder names --------------------------------------------------------------------------

struct FolderCase {
    const char* what;
    double scale;
    std::vector<std::string> languages;
    std::string identifier;
    std::string folderName;
};
// GoogleTest finds this overload by argument lookup and prints the short label when a case fails,
// instead of the raw bytes of the struct.
void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.what; }

// Built on the plain sandbox rather than the campaign fixture: the paths come from static
// functions, so no server has to run.
class FolderNameTest : public oltest::SandboxTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(FolderNameTest, FolderIsNamedFromIdentifierDensityAndLanguage) {
    const auto& c = GetParam();
    // Both settings go in before the path is asked for, because the folder name depends on them.
    // With scale 2 and languages fr-CA then en, c1 becomes c1_retina_fr: the first language counts
    // and its region is dropped.
    platform::testing::setScreen(platform::Size{375, 667}, c.scale);
    platform::testing::setPreferredLanguages(c.languages);
    std::string path = OLInAppManager::getPathTemplateUrlWithIdentifier(c.identifier);
    EXPECT_EQ(path, OLInAppManager::getPathStorage() + "/" + c.folderName);
    EXPECT_EQ(OLInAppManager::getPathStorage(), (platform::Sandbox::documents() / "InappTemplate").string());
    // Catches a separator that slips through. An unescaped a/b would make the parent a folder
    // named a inside the storage, not the storage itself.
    EXPECT_EQ(fs::path(path).parent_path().string(), OLInAppManager::getPathStorage()) << "one folder inside the storage";
}

// Scales 2 and 3 have names of their own, and 1 and 1.5 both give normal. For ../../x the leading
// dot becomes %2E and the slashes %2F, while the other dots stay. The percent sign is escaped too,
// so a%2Fb becomes a%252Fb and cannot share a folder with a/b, which becomes a%2Fb. The Nul case
// passes a length of 3, since a string built from the bare literal would end at the zero byte.
INSTANTIATE_TEST_SUITE_P(
    Rule, FolderNameTest,
    ::testing::Values(
        FolderCase{"ScaleOne", 1, {"en-US"}, "c1", "c1_normal_en"},
        FolderCase{"ScaleTwo", 2, {"fr-CA", "en"}, "c1", "c1_retina_fr"},
        FolderCase{"ScaleThree", 3, {"de"}, "c1", "c1_hdpi_de"},
        FolderCase{"OtherScale", 1.5, {"pt-BR"}, "c1", "c1_normal_pt"},
        // Normal identifiers keep their bytes.
        FolderCase{"PlainBytesKept", 2, {"en"}, "Camp 1-é~+ok", "Camp 1-é~+ok_retina_en"},
        FolderCase{"InnerDotsKept", 2, {"en"}, "a..b", "a..b_retina_en"},
        // What could reach another folder is escaped.
        FolderCase{"Slash", 2, {"en"}, "a/b", "a%2Fb_retina_en"},
        FolderCase{"ParentFolder", 2, {"en"}, "../../x", "%2E.%2F..%2Fx_retina_en"},
        FolderCase{"Backslash", 2, {"en"}, "a\\b", "a%5Cb_retina_en"},
        FolderCase{"PercentItself", 2, {"en"}, "a%2Fb", "a%252Fb_retina_en"},
        FolderCase{"Nul", 2, {"en"}, std::string("a\0b", 3), "a%00b_retina_en"}),
    oltest::CaseName());

// --- The download URL --------------------------------------------------------------------------

TEST_F(TemplatePackageTest, DownloadUrlAppendsTheQueryEvenAfterAQueryOfItsOwn) {
    start();
    std::string url = serve("q");
    TemplateCampaign def;
    def.identifier = "q";
    def.url = url + "?v=2";
    // Saved directly instead of through prefetch, so the URL can be examined before a download is
    // requested.
    ASSERT_FALSE(def.campaign()->save());
    auto text = inApp()->getStringUrlForCampaignIdentifier("q");
    ASSERT_TRUE(text);
    // The content URL is used as it is: a second "?" follows its own query.
    ASSERT_EQ(text->rfind(url + "?v=2?", 0), 0u) << *text;
    // The 5 skips the characters of "?v=2?", leaving the parameters that were appended.
    std::string query = text->substr(url.size() + 5);
    // A multiset ignores the order of the parameters but still fails if one of them appears twice.
    std::multiset<std::string> pairs;
    // Splits at each ampersand. The bound includes query.size(), so a trailing ampersand would add
    // an empty piece and fail the comparison. After the last piece, at becomes size + 1 and the
    // loop ends.
    for (std::size_t at = 0; at <= query.size();) {
        auto amp = query.find('&', at);
        if (amp == std::string::npos) amp = query.size();
        pairs.insert(query.substr(at, amp - at));
        at = amp + 1;
    }
    // The device identifier is expected as it stands, whereas the bundle identifier below is
    // expected percent-encoded.
    std::string deviceId = OLGeneralManager::sharedGeneralManager()->deviceId();
    EXPECT_EQ(pairs, (std::multiset<std::string>{"OLID=key", "deviceId=" + deviceId, "bundleId=" +
                                                     platform::net::percentEncode(platform::Bundle::main().bundleIdentifier()),
                                                 "lang=en", "sdkPlatform=iOS", "dpi=retina", "sdkVersion=5.3.0",
                                                 "inapp_api_version=1"}));

    // The test server refuses a target with two "?": such an answer is not unpacked.
    platform::testing::clearSystemLog();
    inApp()->downloadCampaignZipWithIdentifier("q");
    settle();
    auto recs = backend_->requests("package");
    // The request may not be recorded at all, so the status is checked only when there is one to
    // look at.
    if (!recs.empty()) {
        EXPECT_EQ(recs.back().status, 400);
    }
    EXPECT_FALSE(hasPage("q"));
    // An error here would mean that the answer had reached the unpacking step.
    EXPECT_TRUE(zipErrors().empty());
}

TEST_F(TemplatePackageTest, OnlyHttpsUrlsOfStoredContentsAreFetchedAndAtMostThreeAttemptsInARowThatGiveNoPage) {
    start();
    // Plain http: refused before anything goes out.
    TemplateCampaign plain;
    plain.identifier = "plain";
    plain.url = "http://cdn." + backend_->apiDomain() + "/templates/plain.zip";
    prefetch(plain);
    // No content URL, and a URL that does not parse: nothing starts.
    TemplateCampaign none;
    none.identifier = "none";
    prefetch(none);
    TemplateCampaign broken;
    broken.identifier = "broken";
    broken.url = "not a url";
    prefetch(broken);
    // A campaign that is not stored has no content URL either.
    inApp()->downloadCampaignZipWithIdentifier("unknown");
    settle();
    // Checked once after the four campaigns above, so a single request from one of them would
    // break it.
    EXPECT_EQ(backend_->count("package"), 0u);

    // A package that keeps arriving without its page: three attempts, then no more.
    TemplateCampaign broken2;
    broken2.identifier = "pageless";
    broken2.url = serve("pageless", oltest::ZipBuilder().file("other.html", "x").bytes());
    for (int i = 0; i < 5; ++i) prefetch(broken2);
    // The first three of the five calls reach the server and each logs a ZIP error. The fourth and
    // fifth send nothing.
    EXPECT_EQ(backend_->count("package"), 3u) << "attempts that give no page are bounded";
    EXPECT_EQ(zipErrors().size(), 3u);
    EXPECT_FALSE(hasPage("pageless"));

    // Packages that unpack with their page are fetched as often as asked.
    TemplateCampaign def;
    def.identifier = "again";
    def.url = serve("again");
    for (int i = 0; i < 5; ++i) prefetch(def);
    // The backend's count runs over the whole test: 3 requests for the pageless package plus 5 for
    // this one make 8.
    EXPECT_EQ(backend_->count("package"), 8u);
    EXPECT_TRUE(hasPage("again"));
    // Unpacking with the page leaves the count of failed attempts at zero, which is why five
    // fetches in a row pass a limit of three.
    EXPECT_EQ(OLDownloadZipManagerTestView::attemptsWithoutPage("again"), 0);
}

TEST_F(TemplatePackageTest, EmbeddedPackageFetchedAtEveryCampaignsRequestIsStillFetchedAfterALanguageChange) {
    TemplateCampaign embedded;
    embedded.identifier = "emb";
    embedded.sdkOptions = json(R"({"type": "embedded", "category": "home"})");
    embedded.url = serve("emb");
    // The campaign arrives in the server's answer, keyed by its identifier, so the first download
    // comes from intake and not from the prefetch helper.
    start(Value(Dictionary{{"emb", embedded.toJSON()}}));
    ASSERT_TRUE(hasPage("emb"));
    // Every campaigns request prefetches it again.
    for (int i = 0; i < 3; ++i) {
        rm()->checkForConversations();
        event("tap");
    }
    // One campaigns request at the start and three from the loop make 4, with one package download
    // for each.
    EXPECT_EQ(backend_->count("campaigns"), 4u);
    EXPECT_EQ(backend_->count("package"), 4u);
    // Another language points at a folder of its own, which the next request fills.
    platform::testing::setPreferredLanguages({"fr-FR"});
    ASSERT_FALSE(hasPage("emb"));
    rm()->checkForConversations();
    event("tap");
    // Four fetches have already gone through, more than the limit of three. This fifth one would
    // be refused if successful downloads counted towards it.
    EXPECT_EQ(backend_->count("package"), 5u);
    EXPECT_EQ(backend_->requests("package").back().param("lang"), "fr");
    EXPECT_TRUE(hasPage("emb"));
}

// --- Prefetch at intake ------------------------------------------------------------------------

TEST_F(TemplatePackageTest, IntakePrefetchesTriggeredAndEmbeddedTemplatesWithoutShowingThem) {
    // A package made by the Info-ZIP program, with a folder and a picture.
    auto src = sandbox_ / "package-source";
    fs::create_directories(src / "img");
    // The stream is a temporary, so the file is written out and closed at the end of the
    // statement, before the zip program reads it. The picture below relies on the same thing.
    std::ofstream(src / "index.html") << solidPage(60);
    std::string picture(3000, '\x7f');
    std::ofstream(src / "img" / "logo.png", std::ios::binary) << picture;
    // The archive goes beside the source folder, not into it, so the recursive zip does not pick
    // up its own output.
    auto zipPath = sandbox_ / "package.zip";
    // Changing into the folder first stores the entries relative to it, which puts index.html at
    // the top of the archive, where the page is looked for.
    auto result = oltest::runChild({"/bin/sh", "-c", "cd '" + src.string() + "' && zip -q -r '" + zipPath.string() + "' ."});
    ASSERT_EQ(result.exitCode(), 0) << result.description() << " (the zip program is installed by scripts/setup)";

    TemplateCampaign triggered;
    triggered.identifier = "trig";
    triggered.triggers = true;
    triggered.url = serve("trig", readFile(zipPath));
    TemplateCampaign embedded;
    embedded.identifier = "emb";
    embedded.sdkOptions = json(R"({"type": "embedded", "category": "home"})");
    embedded.url = serve("emb");
    start(Value(Dictionary{{"trig", triggered.toJSON()}, {"emb", embedded.toJSON()}}));

    ASSERT_TRUE(hasPage("trig"));
    // The picture sits in a subfolder, so this byte comparison covers nested entries and binary
    // content as well as the page.
    EXPECT_EQ(readFile(folder("trig") + "/img/logo.png"), picture);
    EXPECT_TRUE(hasPage("emb"));
    auto recs = backend_->requests("package");
    // One request for each template. The loop below would pass without checking anything if the
    // list were empty, hence the ASSERT.
    ASSERT_EQ(recs.size(), 2u);
    for (auto& r : recs) {
        EXPECT_EQ(r.param("OLID"), "key");
        EXPECT_EQ(r.param("dpi"), "retina");
        EXPECT_EQ(r.param("lang"), "en");
    }
    // Prefetched, not shown: nothing queued or displayed, and both stay stored.
    EXPECT_TRUE(inApp()->bannerCampaignStack().empty());
    EXPECT_FALSE(inApp()->isDisplayingBanner());
    EXPECT_TRUE(displayed().empty());
    EXPECT_TRUE(OLCampaign::campaignWithId("trig") && OLCampaign::campaignWithId("emb"));
    EXPECT_TRUE(zipErrors().empty());
    // Only the embedded campaign carries the category home, so the lookup has to give emb and not
    // the triggered one.
    auto stored = inApp()->embeddedToDisplayWithCategory(std::string("home"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->campaignIdentifier(), std::optional<std::string>("emb"));
}

// --- Refused packages ------------------------------------------------------------------------

struct RefusalCase {
    const char* what;
    // A function, so the archive is built when the test calls it and not while the list of cases
    // is put together.
    std::function<std::string()> bytes;
    int status = 200;
    std::string type = "application/zip";
    // True when the answer is taken as a ZIP and then fails to unpack. False when its status or
    // type rules it out earlier, in which case a console line is expected instead.
    bool errorZipLog = true;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.what; }

class RefusedPackageTest : public TemplatePackageTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedPackageTest, EarlierFolderStaysAndNothingOfTheNewPackageIsWritten) {
    const auto& c = GetParam();
    start();
    TemplateCampaign def;
    def.identifier = "c1";
    // The first package has a green page of its own, and its bytes are kept so that a replaced or
    // damaged folder would show.
    def.url = serve("c1", package(solidPage(80, "#00ff00")));
    prefetch(def);
    ASSERT_TRUE(hasPage("c1"));
    const std::string before = readFile(folder("c1") + "/index.html");

    // The new answer is served under the same name, and def keeps its URL, so the second prefetch
    // aims at the folder that is already filled.
    serve("c1", c.bytes(), c.status, c.type);
    platform::testing::clearSystemLog();
    prefetch(def);
    EXPECT_EQ(backend_->count("package"), 2u);
    EXPECT_EQ(readFile(folder("c1") + "/index.html"), before) << "the earlier package stays whole";
    EXPECT_FALSE(fs::exists(folder("c1") + "/evil.txt"));
    EXPECT_FALSE(fs::exists(folder("c1") + "/link"));
    EXPECT_FALSE(fs::exists(sandbox_ / "evil.txt"));
    EXPECT_FALSE(fs::exists(sandbox_ / "Documents" / "evil.txt"));
    // Nothing is left beside the folder (no half-unpacked copy).
    auto entries = std::distance(fs::directory_iterator(OLInAppManager::getPathStorage()), fs::directory_iterator());
    // The one entry is the folder of c1. This also covers the ZipSlip case: from inside that
    // folder, css/../../evil.txt resolves to evil.txt directly in the storage, which would make a
    // second entry.
    EXPECT_EQ(entries, 1);
    EXPECT_EQ(zipErrors().size(), c.errorZipLog ? 1u : 0u);
    if (!c.errorZipLog) {
        EXPECT_FALSE(oltest::logLinesContaining("InApp download error").empty());
    }
}

// Adds a proper page after the odd entry, so the package cannot be refused merely for lacking
// index.html.
std::string withIndex(oltest::ZipBuilder z) { return z.file("index.html", solidPage(10)).bytes(); }

TEST_F(TemplatePackageTest, ForegroundDownloadEndingWithNeitherErrorNorFileWritesTheNotZipLine) {
    start();
    TemplateCampaign def;
    def.identifier = "c1";
    def.url = serve("c1");
    ASSERT_FALSE(def.campaign()->save());
    platform::testing::clearSystemLog();
    platform::net::URLResponse response;
    response.statusCode = 200;
    response.MIMEType = "application/zip";
    // What the system hands a foreground task's completion: no file, no error.
    OLDownloadZipManager::sharedZipManager()->foregroundCompletion("c1")(std::nullopt, response, std::nullopt);
    settle();
    EXPECT_EQ(oltest::logLinesContaining("InApp download error: file not in zip format").size(), 1u);
    EXPECT_FALSE(hasPage("c1"));
    // With no file there is nothing to unpack, so the ending shows up as a console line and not as
    // a ZIP error.
    EXPECT_TRUE(zipErrors().empty());
    EXPECT_TRUE(displayed().empty());
}

// The first five cases fail while unpacking. Truncated keeps half of the bytes and so loses the
// directory that a ZIP has at its end. The last three are stopped earlier: two of them carry a
// complete package, so only the 500 status or the octet-stream type can be the reason for the
// refusal.
INSTANTIATE_TEST_SUITE_P(
    Packages, RefusedPackageTest,
    ::testing::Values(
        RefusalCase{"ZipSlip", [] { return withIndex(oltest::ZipBuilder().file("css/../../evil.txt", "x")); }},
        RefusalCase{"AbsoluteEntry", [] { return withIndex(oltest::ZipBuilder().file("/tmp/evil.txt", "x")); }},
        RefusalCase{"SymbolicLink", [] { return withIndex(oltest::ZipBuilder().symlink("link", "/etc/passwd")); }},
        RefusalCase{"Truncated", [] { auto b = package(solidPage(900)); return b.substr(0, b.size() / 2); }},
        RefusalCase{"WithoutIndexPage", [] { return oltest::ZipBuilder().file("other.html", "x").bytes(); }},
        RefusalCase{"NotFound", [] { return std::string("<html>gone</html>"); }, 404, "text/html", false},
        RefusalCase{"ErrorStatusClaimingZip", [] { return package(); }, 500, "application/zip", false},
        RefusalCase{"NotZipType", [] { return package(); }, 200, "application/octet-stream", false}),
    oltest::CaseName());

// --- Identifiers that look like paths ------------------------------------------------------------

TEST_F(TemplatePackageTest, IdentifiersWithSlashesAndDotsStayInsideTheTemplatesFolder) {
    start();
    const std::vector<std::string> ids{"a/b", "../../escape", "..", ".hidden", "x/../../../y"};
    for (std::size_t i = 0; i < ids.size(); ++i) {
        TemplateCampaign def;
        def.identifier = ids[i];
        // The server path uses the index, such as id0, so the odd characters are put to the test
        // in the folder name and not in the URL.
        def.url = serve("id" + std::to_string(i));
        prefetch(def);
        EXPECT_TRUE(hasPage(ids[i])) << ids[i];
    }
    const fs::path storage = OLInAppManager::getPathStorage();
    std::size_t folders = 0;
    for (auto& e : fs::directory_iterator(storage)) {
        EXPECT_TRUE(e.is_directory()) << e.path();
        // A leading dot would hide the folder. For .hidden the name begins with %2E instead.
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
        ++folders;
    }
    // Five identifiers must give five folders. Two that were escaped to the same name would leave
    // fewer.
    EXPECT_EQ(folders, ids.size());
    // Nothing appeared beside the storage folder or above it.
    for (auto& e : fs::directory_iterator(platform::Sandbox::documents())) EXPECT_EQ(e.path(), storage);
    for (auto& e : fs::recursive_directory_iterator(platform::Sandbox::root())) {
        // Paths under the storage are skipped because the word escape rightly appears there, in
        // the folder name made from ../../escape.
        if (e.path().string().rfind(storage.string(), 0) == 0) continue;
        EXPECT_EQ(e.path().filename().string().find("escape"), std::string::npos) << e.path();
    }

    // Removal reaches only the campaign's own folder.
    inApp()->removeTemplateFolderForCampaignIdentifier("../../escape");
    inApp()->removeTemplateFolderForCampaignIdentifier("..");
    // The removed identifiers point upwards, so the checks cover both the folder that must go and
    // what must survive: a neighbouring campaign, the storage and the library folder.
    EXPECT_FALSE(hasPage("../../escape"));
    EXPECT_TRUE(hasPage("a/b"));
    EXPECT_TRUE(fs::exists(storage));
    EXPECT_TRUE(fs::exists(platform::Sandbox::library()));
    inApp()->removeTemplateFolderForCampaignIdentifier("never-downloaded");  // no folder: nothing happens
}

// --- The network ---------------------------------------------------------------------------------

TEST_F(TemplatePackageTest, PrefetchWaitsForTheNetworkAndGivesUpAfterTwentyTests) {
    start();
    platform::testing::setNetworkStatus(platform::NetworkStatus::NotReachable);
    settle();
    TemplateCampaign soon;
    soon.identifier = "soon";
    soon.url = serve("soon");
    prefetch(soon);
    // One second short of the 30 between two network tests.
    advance(29);
    EXPECT_EQ(backend_->count("package"), 0u);
    platform::testing::setNetworkStatus(platform::NetworkStatus::ReachableViaWiFi);
    settle();
    EXPECT_EQ(backend_->count("package"), 0u) << "the next test comes 30 s after the last";
    // 29 + 1 reaches the 30 seconds. The test then finds the network back and the download starts.
    advance(1);
    EXPECT_EQ(backend_->count("package"), 1u);
    EXPECT_TRUE(hasPage("soon"));

    platform::testing::setNetworkStatus(platform::NetworkStatus::NotReachable);
    settle();
    TemplateCampaign late;
    late.identifier = "late";
    late.url = serve("late");
    prefetch(late);
    // Twenty steps of 30 seconds, 600 in all, use up the tests while the network is still away.
    for (int i = 0; i < 20; ++i) advance(30);
    platform::testing::setNetworkStatus(platform::NetworkStatus::ReachableViaWiFi);
    settle();
    // Two further intervals, long enough for another test to run if the wait were still active.
    // The count of 1 below is the earlier download of soon.
    advance(60);
    EXPECT_EQ(backend_->count("package"), 1u) << "twenty tests, then the download is given up";
    EXPECT_FALSE(hasPage("late"));
}

TEST_F(TemplatePackageTest, CutOffPrefetchIsResumedIntoTheSameCampaignsFolder) {
    start();
    std::string bytes = package(solidPage(50) + std::string(20000, ' '));
    olbackend::Package p(bytes);
    // The server breaks off after a third of the archive, so the first transfer cannot give a
    // complete file.
    p.cutOffAfter = bytes.size() / 3;
    backend_->servePackage("/templates/cut.zip", p);
    TemplateCampaign def;
    def.identifier = "cut";
    def.url = backend_->packageURL("/templates/cut.zip");
    prefetch(def);
    auto recs = backend_->requests("package");
    // One prefetch call leads to two requests: the one cut off and the one that continues it. The
    // Range header on the second shows that it asks for the rest and does not start afresh.
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_FALSE(recs[1].header("Range").empty());
    ASSERT_TRUE(hasPage("cut"));
    // Comparing the whole page shows that the two parts were joined at the right byte.
    EXPECT_EQ(readFile(folder("cut") + "/index.html"), solidPage(50) + std::string(20000, ' '));
    EXPECT_TRUE(zipErrors().empty());
}

// --- Removal with the campaign -----------------------------------------------------------------

TEST_F(TemplatePackageTest, DeletingATemplateCampaignRemovesItsFolderOnly) {
    start();
    TemplateCampaign gone, kept;
    gone.identifier = "gone";
    gone.url = serve("gone");
    kept.identifier = "kept";
    kept.url = serve("kept");
    prefetch(gone);
    prefetch(kept);
    ASSERT_TRUE(hasPage("gone") && hasPage("kept"));
    // Only the record is deleted here. The folder has to disappear as a consequence, without a
    // separate call to remove it.
    OLCampaign::campaignWithId("gone")->deleteRecord();
    EXPECT_FALSE(fs::exists(folder("gone")));
    EXPECT_FALSE(OLCampaign::campaignWithId("gone"));
    EXPECT_TRUE(hasPage("kept"));
}

// --- Hostile package servers -------------------------------------------------------------------

// A package comes over https to its end: an https content URL redirected to a
// plain server is never fetched from there, unpacked or shown, as a prefetch or
// before a display; and the download's own rule reads the final URL, whatever
// the transfer followed.
TEST_F(TemplatePackageTest, APackageRedirectedToPlainHttpIsNeverFetchedNorShown) {
    olbackend::Backend plain{olbackend::plainHttp()};
    ASSERT_TRUE(plain.start());
    // The plain server holds a complete package, so following the redirect would produce a page.
    // Its absence therefore comes from the refusal and not from a bad archive.
    plain.servePackage("/templates/evil.zip", olbackend::Package(package()));
    start();
    showHostScreen();
    olbackend::Package away{"", 302, "text/html"};
    away.headers.emplace("Location", plain.packageURL("/templates/evil.zip"));
    backend_->servePackage("/templates/away.zip", away);
    TemplateCampaign prefetched;
    prefetched.identifier = "prefetched";
    prefetched.triggers = true;
    prefetched.url = backend_->packageURL("/templates/away.zip");
    prefetch(prefetched);
    TemplateCampaign routed;
    routed.identifier = "routed";
    routed.url = prefetched.url;
    // The second route to a download: prefetched is fetched by a direct call, while routed needs
    // its package in order to be displayed.
    route(routed);
    settle();
    EXPECT_TRUE(plain.requests().empty());
    EXPECT_FALSE(hasPage("prefetched"));
    EXPECT_FALSE(hasPage("routed"));
    EXPECT_TRUE(displayed().empty());
    // One line for each of the two campaigns, so both routes were stopped for the same reason.
    EXPECT_EQ(oltest::logLinesContaining("redirected away from https").size(), 2u);
    plain.stop();

    struct Case {
        std::string url;
        bool accepted;
    } cases[] = {
        {backend_->packageURL("/templates/c.zip"), true},
        {"https://cdn.example/c.zip?OLID=k", true},
        {"http://cdn.example/c.zip", false},
        {"HTTP://cdn.example/c.zip", false},
        {"ftp://cdn.example/c.zip", false},
        {"", false},
    };
    // Status and type stay acceptable throughout, which leaves the URL as the only thing that
    // decides. An upper-case HTTP is refused like the lower-case one, and so is an empty URL.
    for (auto& c : cases) {
        platform::net::URLResponse r;
        r.url = c.url;
        r.statusCode = 200;
        r.MIMEType = "application/zip";
        EXPECT_EQ(OLDownloadZipManager::acceptable(r), c.accepted) << c.url;
    }
}

// A package download stops once it passes the cap (twice the unpacked cap),
// declared length or not, and is discarded: nothing stays in the downloads
// folder, nothing is unpacked, and the console says why.
TEST_F(TemplatePackageTest, APackagePastTheDownloadCapIsStoppedAndDiscarded) {
    start();
    const std::size_t cap = OLDownloadZipManager::kMaxPackageBytes;
    // The declared case is a single byte over the cap. The streamed one is sent in chunks and runs
    // 64 MiB past it, so the excess can be noticed only by counting what arrives.
    struct Case {
        std::string identifier;
        std::size_t size;
        bool chunked;
    } cases[] = {{"declared", cap + 1, false}, {"streamed", cap + (64u << 20), true}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.identifier);
        olbackend::Package big{package()};
        big.fillTo = c.size;
        big.chunked = c.chunked;
        std::string path = "/templates/" + c.identifier + ".zip";
        backend_->servePackage(path, big);
        TemplateCampaign def;
        def.identifier = c.identifier;
        def.triggers = true;
        def.url = backend_->packageURL(path);
        prefetch(def);
        EXPECT_FALSE(hasPage(c.identifier));
        // Allows 32 MiB beyond the cap for data already on its way when the transfer stops. The
        // streamed package would send 64 MiB beyond it if read to the end, so staying under this
        // bound shows that it was cut short.
        EXPECT_LE(backend_->bytesSent(path), cap + (32u << 20));
        EXPECT_TRUE(fs::is_empty(platform::net::URLSession::temporaryDirectory()));
        EXPECT_EQ(oltest::logLinesContaining("template package of " + c.identifier + " refused: larger than").size(), 1u);
    }
}

// Every identifier whose folder name is legal unpacks (the longest makes a
// folder name of 255 bytes).
TEST_F(TemplatePackageTest, IdentifiersUpToTheLongestLegalFolderNameUnpack) {
    start();
    // The suffix _retina_en takes 10 bytes, so 245 + 10 gives 255, the longest name tried here.
    for (std::size_t length : {100u, 200u, 207u, 230u, 245u}) {
        TemplateCampaign def;
        // The letter i needs no escaping, so each character of the identifier stays one byte in
        // the folder name. Characters that are escaped would take three.
        def.identifier = std::string(length, 'i');
        def.url = serve("long" + std::to_string(length));
        prefetch(def);
        EXPECT_EQ(fs::path(folder(def.identifier)).filename().string().size(), length + 10);
        EXPECT_TRUE(hasPage(def.identifier)) << length;
    }
    EXPECT_TRUE(zipErrors().empty());
}

}  // namespace
