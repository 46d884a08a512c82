// The state, settings and open routes over the real server, with a real store and manager on a
// fake game.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "config/store.h"
#include "core/endpoints.h"
#include "core/files.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/version.h"
#include "manager/manager.h"
#include "server/server.h"
#include "server/serving.h"
#include "source/http/http.h"
#include "support/fake_game.h"
#include "support/sandbox.h"

namespace quorvane::server {
namespace {

namespace fs = std::filesystem;
using Json = core::Value;

class StateRoutesTest : public testkit::Sandbox {
 protected:
  void SetUp() override {
    // The sandbox comes first, because Path and Write below depend on it.
    Sandbox::SetUp();
    // The desktop's opener is a stand-in that writes down what it was asked to open.
    Write("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + Path("opened.txt").string() + "\"\n");
    ::chmod(Path("bin/xdg-open").c_str(), 0755);
    // The value is copied before setenv runs, since the pointer from getenv may not survive the
    // change. An unset PATH is kept as empty text.
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
    ::setenv("PATH", (Path("bin").string() + ":" + saved_path_).c_str(), 1);

    auto store = config::Store::Open(Path("data").string());
    // A fatal failure here skips the test body, but TearDown still runs; stopping a server that
    // was never created does nothing.
    ASSERT_TRUE(store.ok()) << store.error().text();
    store_ = *store;
    // Claim answers with an error, so false means that the store is ours.
    ASSERT_FALSE(store_->Claim());
    // No sites unless a test gives some: these routes never need one, and nothing may reach the network.
    manager_ = std::make_unique<manager::Manager>(store_, source::NewClient(store_->CacheDir), adapters_);
    // The server keeps a plain pointer to the manager, so the manager has to stay alive until the
    // server has stopped.
    srv_.Listen(manager_.get());
    port_ = srv_.Port();
    srv_.Serve();
  }
  void TearDown() override {
    // The server stops before PATH is put back: changing the environment while another thread
    // reads it is undefined, and a request still running could start the opener.
    srv_.Stop();
    ::setenv("PATH", saved_path_.c_str(), 1);
    Sandbox::TearDown();
  }

  // A game with a Retail and a Classic Era client, each with one addon.
  fs::path Game(const std::string& rel) {
    // The game is only files on disk, so the routes find its clients and addons just as they would
    // find real ones.
    testkit::FakeGame g(Path(rel));
    g.BuildInfo({{"wow", "11.0.5.57689"}, {"wow_classic_era", "1.15.4.56573"}});
    g.Client("_retail_");
    g.Client("_classic_era_");
    g.SimpleAddon("_retail_", "RetailThing");
    g.SimpleAddon("_classic_era_", "ClassicThing", "11504");
    return g.Root();
  }

  // Status 0 means that no answer came. `json` stays null when the body is not JSON, as with the
  // plain "forbidden", and `body` keeps the exact text for checks of order and spelling.
  struct Answer {
    int status = 0;
    Json json;
    std::string body;
  };
  Answer Call(const std::string& method, const std::string& path, const std::string& body = "",
              httplib::Headers headers = {}) {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(std::chrono::seconds(30));
    headers.emplace("Host", "127.0.0.1:" + std::to_string(port_));
    // A token given by the test is kept even when it is empty, so a test can send a wrong one.
    // Without one, the server's own is filled in.
    if (!headers.count("X-Token")) headers.emplace("X-Token", srv_->Token());
    auto res = method == "GET" ? c.Get(path.c_str(), headers) : c.Post(path.c_str(), headers, body, "application/json");
    if (!res) return {};
    auto j = core::ParseJSON(res->body);
    // A body that does not parse is no failure here; the test decides what it expected.
    return {res->status, j ? *j : Json(), res->body};
  }
  Json State() {
    auto a = Call("GET", "/api/state");
    // This is EXPECT because ASSERT can only be used in a function that returns nothing. On
    // failure the caller gets whatever JSON came.
    EXPECT_EQ(a.status, 200) << a.body;
    return a.json;
  }
  // On success the answer is the whole new state, otherwise an object with the error, so callers
  // check the status first.
  Answer Save(const Json& change) { return Call("POST", "/api/settings", change.dump()); }
  std::string SettingsFile() {
    auto r = core::ReadFile(Path("data/settings.json"));
    // A file that does not exist reads as empty text, which still compares properly before and
    // after a change.
    return r ? *r : "";
  }
  // What the opener was asked to open (it runs on its own, so give it a moment).
  std::string Opened(std::size_t lines) {
    std::string text;
    testkit::Until(
        [&] {
          // The file is read anew on each try, since it may not exist yet or may hold only some of
          // the lines. What the last try read is what is returned.
          auto r = core::ReadFile(Path("opened.txt"));
          text = r ? *r : "";
          // The opener writes one line for each argument, so the count of line ends is the count
          // of things opened. The cast avoids comparing a signed with an unsigned number.
          return std::count(text.begin(), text.end(), '\n') >= static_cast<long>(lines);
        },
        std::chrono::seconds(10), "the opener was asked " + std::to_string(lines) + " times");
    return text;
  }

  std::string saved_path_;
  manager::Sites::Adapters adapters_;  // none unless a test gives some before SetUp
  std::shared_ptr<config::Store> store_;
  std::unique_ptr<manager::Manager> manager_;
  // It is declared after the manager and the store, so it is destroyed before them and the server
  // never outlives what it uses.
  Serving srv_;
  int port_ = 0;
};

TEST_F(StateRoutesTest, FreshStateHasEveryFieldInOrder) {
  Json s = State();
  std::vector<std::string> keys;
  // The order is the answer's own: read it from the text, not from the sorted reading.
  const core::Json ordered = core::Json::parse(Call("GET", "/api/state").body);
  for (const auto& [k, v] : ordered.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "installs", "current", "sources", "catalogs", "wowRoot",
                                            "channel", "checkEvery", "autostart", "closeToTray", "mcp", "backupDir",
                                            "configDir", "words", "pages", "notices"}));
  EXPECT_EQ(s["version"], std::string(core::Version()));
  EXPECT_EQ(s["installs"], Json::array());  // never null
  // With no game found there is no client to be current and no folder to show, and both are empty
  // text rather than null.
  EXPECT_EQ(s["current"], "");
  EXPECT_EQ(s["wowRoot"], "");
  EXPECT_EQ(s["channel"], "stable");
  EXPECT_EQ(s["checkEvery"], 30);
  EXPECT_EQ(s["closeToTray"], true);
  EXPECT_TRUE(s["autostart"].contains("available"));
  EXPECT_TRUE(s["autostart"].contains("enabled"));
  EXPECT_EQ(s["mcp"], (Json{{"url", ""}, {"running", false}}));
  // What the assistant endpoint's start recorded, in the record's order with empty parts left out.
  srv_->SetMCP("http://127.0.0.1:47616/mcp", "", false, "порт 47616 занят: возможно, запущена другая копия программы");
  EXPECT_EQ(
      core::Json::parse(Call("GET", "/api/state").body)["mcp"].dump(),
      R"({"url":"http://127.0.0.1:47616/mcp","running":false,"error":"порт 47616 занят: возможно, запущена другая копия программы"})");
  // With a token and no error the optional parts swap: the token appears between the address and
  // the running flag, and the error is gone.
  srv_->SetMCP("http://127.0.0.1:47616/mcp", "abc", true, "");
  EXPECT_EQ(core::Json::parse(Call("GET", "/api/state").body)["mcp"].dump(),
            R"({"url":"http://127.0.0.1:47616/mcp","token":"abc","running":true})");
  EXPECT_EQ(s["configDir"], store_->Dir);
  // The key pages the settings link to are the build's addresses, not the page's own.
  const core::Endpoints& e = core::GetEndpoints();
  EXPECT_EQ(s["pages"], (Json{{"curseforgeConsole", e.CurseForgeConsole},
                              {"wagoSubscribe", e.WagoSubscribe},
                              {"githubTokenPage", e.GitHubTokenPage},
                              {"appUpdate", e.AppUpdate}}));
  EXPECT_TRUE(e.CurseForgeConsole.starts_with("https://")) << e.CurseForgeConsole;
  // The desktop's words for every text of the page that names it.
  for (const char* word : {"inFileManager", "withSystem", "loginToSystem", "system", "startupManager", "addonsPath",
                           "zipPathExample", "copyPathHint"}) {
    // This stops the test at a missing word, because reading it as text on the next line would
    // throw.
    ASSERT_TRUE(s["words"].contains(word)) << word;
    EXPECT_FALSE(s["words"][word].get<std::string>().empty()) << word;
  }
}

TEST_F(StateRoutesTest, SettingsChangesShowInTheState) {
  // Both games exist throughout the test. Discovery does not look where this one is, so the folder
  // shown tells whether the setting or discovery chose it.
  fs::path chosen = Game("elsewhere/WoW");
  fs::path found = Game("home/Games/World of Warcraft");  // where discovery looks by itself

  // A folder inside the game is taken back to the game's root.
  auto a = Save({{"wowRoot", (chosen / "_retail_" / "Interface" / "AddOns").string()}});
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.json["wowRoot"], chosen.string());
  ASSERT_EQ(a.json["installs"].size(), 2u);
  // The name is compared with itself, which leaves it open; all the other fields are fixed, and a
  // field too many would fail as well.
  EXPECT_EQ(a.json["installs"][0], (Json{{"client", "_retail_"},
                                         {"flavor", "retail"},
                                         {"name", a.json["installs"][0]["name"]},
                                         {"version", "11.0.5.57689"},
                                         {"dir", (chosen / "_retail_").string()},
                                         {"addonsDir", (chosen / "_retail_" / "Interface" / "AddOns").string()}}));
  EXPECT_EQ(a.json["installs"][1]["client"], "_classic_era_");
  // No client has been chosen yet, so the first in the list becomes the current one.
  EXPECT_EQ(a.json["current"], "_retail_");
  // The backup folder belongs to the current client, not to the game as a whole.
  EXPECT_EQ(a.json["backupDir"], (chosen / "_retail_" / "Interface" / "Quorvane-Backup").string());
  EXPECT_EQ(a.json, State());  // the answer is the new state

  // Several settings go in one change, and one answer has to show them all.
  a = Save({{"client", "_classic_era_"}, {"channel", "beta"}, {"closeToTray", false}});
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.json["current"], "_classic_era_");
  EXPECT_EQ(a.json["channel"], "beta");
  EXPECT_EQ(a.json["closeToTray"], false);

  // "Never" is stored as -1 (0 in the file means the default) and shown as 0.
  a = Save({{"checkEvery", 0}});
  EXPECT_EQ(a.json["checkEvery"], 0);
  EXPECT_EQ(store_->Settings().CheckEvery, -1);
  a = Save({{"checkEvery", 360}});
  EXPECT_EQ(a.json["checkEvery"], 360);

  // Sites: an empty list resets the order; keys only for the sites that take one.
  ASSERT_EQ(Save({{"sources", {"github", "wowi"}}, {"disabled", {"tukui"}}}).status, 200);
  // The two sites named come first and the rest follow in their usual order: curseforge, wago,
  // tukui. Switching tukui off does not take it out of the list.
  EXPECT_EQ(store_->Settings().Sources, (std::vector<std::string>{"github", "wowi", "curseforge", "wago", "tukui"}));
  EXPECT_EQ(store_->Settings().Disabled, (std::vector<std::string>{"tukui"}));
  ASSERT_EQ(Save({{"sources", Json::array()}, {"disabled", Json::array()}}).status, 200);
  EXPECT_EQ(store_->Settings().Sources, (std::vector<std::string>{"curseforge", "wago", "tukui", "github", "wowi"}));
  EXPECT_TRUE(store_->Settings().Disabled.empty());
  a = Save({{"keys", {{"tukui", "x"}, {"github", "  ghp_token  "}, {"wago", "w-key"}}}});
  ASSERT_EQ(a.status, 200) << a.body;
  // A key for a site that takes none is passed over without an error, and the other keys of the
  // same request are still saved, with the spaces around them cut off.
  EXPECT_EQ(store_->Key("tukui"), "");
  EXPECT_EQ(store_->Key("github"), "ghp_token");
  EXPECT_EQ(store_->Key("wago"), "w-key");
  EXPECT_EQ(SettingsFile().find("w-key"), std::string::npos);  // kept protected, never in the clear
  // Only spaces are left here, which is nothing once they are cut off, and an empty key removes
  // the stored one.
  ASSERT_EQ(Save({{"keys", {{"wago", "   "}}}}).status, 200);
  EXPECT_EQ(store_->Key("wago"), "");

  // Absent and null fields leave their settings alone.
  std::string before = SettingsFile();
  ASSERT_EQ(Save({{"wowRoot", nullptr}, {"channel", nullptr}, {"sources", nullptr}}).status, 200);
  // The whole file is compared, so a null taken for an empty value in any of these settings would
  // show.
  EXPECT_EQ(SettingsFile(), before);

  // A blank game folder clears the setting: the game is found by itself again and shown.
  a = Save({{"wowRoot", "   "}, {"client", ""}});
  ASSERT_EQ(a.status, 200) << a.body;
  // The stored setting is really empty. The folder in the answer below comes from discovery, which
  // finds the second game.
  EXPECT_EQ(store_->Settings().WoWRoot, "");
  EXPECT_EQ(a.json["wowRoot"], found.string());
  // The empty client cleared the earlier choice of Classic Era, so the first client is current
  // again.
  EXPECT_EQ(a.json["current"], "_retail_");
  EXPECT_EQ(a.json["installs"][0]["dir"], (found / "_retail_").string());

  // Keys of the body match in any case, as the page and older pages may spell them.
  a = Save({{"CheckEvery", 15}, {"CHANNEL", "alpha"}});
  EXPECT_EQ(a.json["checkEvery"], 15);
  EXPECT_EQ(a.json["channel"], "alpha");
}

TEST_F(StateRoutesTest, RefusedChangesSaveNothing) {
  Game("game");
  fs::create_directories(Path("empty/folder"));
  // Saving something first means there is a file with "beta" in it to compare with.
  ASSERT_EQ(Save({{"channel", "beta"}}).status, 200);
  const std::string before = SettingsFile();
  // Several cases pair the bad field with a good "channel": "alpha". If fields were saved one by
  // one, the channel would change before the refusal, and the comparison of the file would show
  // it.
  struct Case {
    std::string name, body, error;
  } cases[] = {
      {"interval not offered", R"({"checkEvery": 45, "channel": "alpha"})", "недопустимый интервал проверки"},
      {"negative interval", R"({"checkEvery": -1})", "недопустимый интервал проверки"},
      {"folder without a game", R"({"wowRoot": ")" + Path("empty/folder").string() + R"(", "channel": "alpha"})",
       "в этой папке не найден клиент World of Warcraft"},
      {"folder that does not exist", R"({"wowRoot": "/no/such/folder"})",
       "в этой папке не найден клиент World of Warcraft"},
      {"interval as text", R"({"checkEvery": "30", "channel": "alpha"})",
       "json: cannot unmarshal string into field CheckEvery of type int"},
      {"list of numbers", R"({"sources": [1, 2]})", "json: cannot unmarshal number into field Sources of type string"},
      {"key that is no text", R"({"keys": {"wago": 5}})",
       "json: cannot unmarshal number into field Keys of type string"},
  };
  for (const auto& c : cases) {
    auto a = Call("POST", "/api/settings", c.body);
    EXPECT_EQ(a.status, 400) << c.name << ": " << a.body;
    EXPECT_EQ(a.json, (Json{{"error", c.error}})) << c.name;
    // The file is compared after each case, so a failure names the change that got through.
    EXPECT_EQ(SettingsFile(), before) << c.name;
  }
  // The text breaks off before its value. Only the presence of an error is checked, not the
  // parser's wording.
  auto broken = Call("POST", "/api/settings", "{\"channel\": ");
  EXPECT_EQ(broken.status, 400);
  EXPECT_TRUE(broken.json.contains("error"));
  EXPECT_EQ(SettingsFile(), before);
}

TEST_F(StateRoutesTest, OpensOnlyWebAddressesAndTheProgramsFolders) {
  // No game yet: the AddOns folder cannot be opened, with the manager's reason.
  auto a = Call("POST", "/api/open", R"({"target": "addons"})");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.json["error"], "клиент игры не найден: укажите папку World of Warcraft в настройках");

  fs::path game = Game("game");
  // The game has no backup folder yet, which is why "backups" is still among the refused targets;
  // the folder is created after that loop.
  ASSERT_EQ(Save({{"wowRoot", game.string()}}).status, 200);
  struct Refused {
    std::string body, error;
  } refused[] = {
      {R"({"target": "url", "url": "javascript:void 0"})", "недопустимая ссылка"},
      {R"({"target": "url", "url": "file:///etc/passwd"})", "недопустимая ссылка"},
      {R"({"target": "url", "url": "https://"})", "недопустимая ссылка"},
      {R"({"target": "url", "url": "https:/example.com"})", "недопустимая ссылка"},
      {R"({"target": "url", "url": "/etc/passwd"})", "недопустимая ссылка"},
      {R"({"target": "url", "url": "-e https://example.com"})", "недопустимая ссылка"},
      {R"({"target": "url"})", "недопустимая ссылка"},
      {R"({"target": "backups"})", "бэкапов пока нет"},
      {R"({"target": "../../etc"})", "неизвестная цель"},
      {R"({})", "неизвестная цель"},
  };
  for (const auto& r : refused) {
    auto res = Call("POST", "/api/open", r.body);
    EXPECT_EQ(res.status, 400) << r.body;
    EXPECT_EQ(res.json, (Json{{"error", r.error}})) << r.body;
  }

  fs::create_directories(game / "_retail_" / "Interface" / "Quorvane-Backup");
  // One of each target, with "Target" spelled in another case to show that this route matches
  // names as loosely as the settings do.
  for (const char* body : {R"({"target": "url", "url": "https://www.wowinterface.com/downloads/info24871"})",
                           R"({"Target": "addons"})", R"({"target": "config"})", R"({"target": "backups"})"}) {
    auto res = Call("POST", "/api/open", body);
    EXPECT_EQ(res.status, 200) << body << ": " << res.body;
    EXPECT_EQ(res.json, (Json{{"ok", true}})) << body;
  }
  // Each opener runs on its own, so they may write down in any order.
  auto lines = core::Split(Opened(4), "\n");
  std::sort(lines.begin(), lines.end());
  // Four lines each end in a line break, so splitting gives five pieces, the last of them empty.
  // Something opened by a refused request would appear here as one more.
  std::vector<std::string> want{"", "https://www.wowinterface.com/downloads/info24871",
                                (game / "_retail_" / "Interface" / "AddOns").string(), store_->Dir,
                                (game / "_retail_" / "Interface" / "Quorvane-Backup").string()};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(lines, want);
}

TEST_F(StateRoutesTest, AddonsListTheCurrentClient) {
  auto a = Call("GET", "/api/addons");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.json, (Json{{"error", "клиент игры не найден: укажите папку World of Warcraft в настройках"}}));

  // The folder and the client come in one change, so the client has to be looked for in the new
  // game.
  ASSERT_EQ(Save({{"wowRoot", Game("game").string()}, {"client", "_classic_era_"}}).status, 200);
  // Asking for a fresh listing must give the same answer as the plain request.
  for (const char* path : {"/api/addons", "/api/addons?fresh=1"}) {
    a = Call("GET", path);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.json["install"]["client"], "_classic_era_") << path;
    // The game also has an addon in its Retail client, so one item shows that only the current
    // client is listed.
    ASSERT_EQ(a.json["items"].size(), 1u) << path;
    // The key is the folder name in lower case: ClassicThing becomes classicthing.
    EXPECT_EQ(a.json["items"][0]["key"], "classicthing") << path;
    EXPECT_EQ(a.json["problems"], Json::array()) << path;
  }
}

TEST_F(StateRoutesTest, GuardAndTokenStillHold) {
  // The token is wrong and nothing else, and the refusal is JSON that the page can show.
  auto a = Call("GET", "/api/state", "", {{"X-Token", "0"}});
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(a.json, (Json{{"error", "нет доступа"}}));
  const std::string before = SettingsFile();
  // Another web page cannot change the settings, even knowing the token.
  a = Call("POST", "/api/settings", R"({"channel": "alpha"})",
           {{"Origin", "https://evil.example"}, {"X-Token", srv_->Token()}});
  EXPECT_EQ(a.status, 403);
  // The token was right this time, so the foreign Origin alone caused this refusal, which is plain
  // text instead of JSON.
  EXPECT_EQ(a.body, "forbidden\n");
  // Call passes the empty token on as it is, so this stands for a request without a valid one.
  a = Call("POST", "/api/open", R"({"target": "url", "url": "https://example.com"})", {{"X-Token", ""}});
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(SettingsFile(), before);
  EXPECT_FALSE(fs::exists(Path("opened.txt")));
}

// A site that checks its key.
class KeyedSite : public source::Source, public source::KeyChecker {
 public:
  // The status is fixed when the site is made, so the test knows beforehand what the route has to
  // pass on.
  KeyedSite(std::string id, source::KeyStatus status) : id_(std::move(id)), status_(std::move(status)) {}
  std::string ID() const override { return id_; }
  std::string Name() const override { return id_; }
  // The site is ready without any condition, so readiness cannot get in the way of the key check.
  std::pair<bool, std::string> Ready() const override { return {true, ""}; }
  core::Result<std::vector<source::Addon>> Search(const core::Context&, const std::string&,
                                                  const wow::Flavor&) override {
    return std::vector<source::Addon>{};
  }
  source::LatestResult Latest(const core::Context&, const std::string&, const wow::Flavor&, source::Channel) override {
    // Every addon is reported as not found, and searches find nothing; the key check needs
    // neither.
    return {{}, core::Error::Of(source::ErrNotFound)};
  }
  // The answer needs no network and ignores the context, so it comes at once.
  source::KeyStatus CheckKey(const core::Context&) override { return status_; }

 private:
  std::string id_;
  source::KeyStatus status_;
};

class KeyCheckRouteTest : public StateRoutesTest {
 protected:
  void SetUp() override {
    // The site has to be added before the base SetUp runs, because that is where the manager is
    // built from these adapters.
    adapters_.emplace_back("wago", std::make_shared<KeyedSite>(
                                       "wago", source::KeyStatus{"partial", "ключ работает, но поиск недоступен"}));
    StateRoutesTest::SetUp();
  }
};

TEST_F(KeyCheckRouteTest, AnswersTheSitesKeyStatus) {
  auto a = Call("GET", "/api/keycheck?source=wago");
  ASSERT_EQ(a.status, 200) << a.body;
  // The exact text is compared, including the order of the fields and the line break at the end.
  EXPECT_EQ(a.body, "{\"level\":\"partial\",\"message\":\"ключ работает, но поиск недоступен\"}\n");
  // The manager here knows only "wago", so even curseforge counts as unknown. In the last query
  // %22 and %0A decode to a quote and a line break, which the message shows escaped and on one
  // line.
  struct Case {
    std::string query, error;
  } refused[] = {
      {"?source=curseforge", "неизвестный источник \"curseforge\""},
      {"", "неизвестный источник \"\""},
      {"?source=wago%22%0A", "неизвестный источник \"wago\\\"\\n\""},
  };
  for (const auto& c : refused) {
    a = Call("GET", "/api/keycheck" + c.query);
    EXPECT_EQ(a.status, 400) << c.query;
    EXPECT_EQ(a.json, (Json{{"error", c.error}})) << c.query;
  }
  // The site is a known one, so only the wrong token can be the cause of this refusal.
  a = Call("GET", "/api/keycheck?source=wago", "", {{"X-Token", "0"}});
  EXPECT_EQ(a.status, 403);
}

}  // namespace
}  // namespace quorvane::server
