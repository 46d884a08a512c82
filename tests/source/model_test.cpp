/*
 * Pins the JSON form of the model records and the conversions and errors that go with them.
 * Records are turned into core::Json and dumped, so field order and omitted fields are compared as
 * well as values, and some are read back to check the return path. Key errors and sentinels are
 * wrapped in a site prefix to check that their kind can still be recognised. The tests share no
 * state.
 */
#include <gtest/gtest.h>

#include "core/json.h"
#include "source/source.h"

namespace quorvane::source {
namespace {

// Summary, author, url, thumb, version and compat are written even when empty, while stars, likes,
// compatNote, folders, sameAs and noDownload appear only once they hold something.
TEST(Model, AddonJSONKeepsFieldOrderAndLeavesOutEmptyFields) {
  Addon a{.Source = "wowi", .ID = "24871", .Name = "Hotkey Halo", .Downloads = 48213};
  // An Updated that was never set is the zero time, and it is written out as year 1 instead of
  // being left out.
  EXPECT_EQ(core::DumpJSON(core::Json(a)),
            R"({"source":"wowi","id":"24871","name":"Hotkey Halo","summary":"","author":"","url":"","thumb":"",)"
            R"("downloads":48213,"updated":"0001-01-01T00:00:00Z","version":"","compat":""})");

  a.Stars = 41;
  a.Likes = 92;
  a.Updated = core::ParseRFC3339("2026-11-02T18:03:45Z").value();
  a.Compat = "unlikely";
  a.CompatNote = "последнее обновление до выхода клиента";
  a.Folders = {"HotkeyHalo", "HotkeyHalo_Config"};
  a.SameAs = {{"wowi", "24871"}, {"curseforge", "345678"}};
  a.NoDownload = true;
  core::Json j = a;
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"source", "id", "name", "summary", "author", "url", "thumb", "downloads",
                                            "stars", "likes", "updated", "version", "compat", "compatNote", "folders",
                                            "sameAs", "noDownload"}));
  // Set with wowi first, written with curseforge first: the map goes out sorted by key.
  EXPECT_EQ(core::DumpJSON(j["sameAs"]), R"({"curseforge":"345678","wowi":"24871"})");
  EXPECT_EQ(j["updated"], "2026-11-02T18:03:45Z");
  EXPECT_EQ(j.get<Addon>(), a);
}

// DownloadURL, Header and MD5 are set here but have no place in the expected JSON. The header can
// carry an API key, so a new field of this kind must stay out of the conversion too.
TEST(Model, ReleaseJSONNeverCarriesTheDownloadFields) {
  Release r{.Source = "curseforge",
            .ID = "345678",
            .Name = "Satchel Sorter",
            .Version = "v3.4.1",
            .FileID = "7301234",
            .FileName = "SatchelSorter-v3.4.1.zip",
            .Channel = "stable",
            .DownloadURL = "https://edge.forgecdn.net/files/7301/234/SatchelSorter-v3.4.1.zip",
            .Header = Header{{"x-api-key", "TEST-KEY"}},
            .MD5 = "9b1f2c3d4e5f60718293a4b5c6d7e8f9"};
  std::string text = core::DumpJSON(core::Json(r));
  EXPECT_EQ(
      text,
      R"({"source":"curseforge","id":"345678","name":"Satchel Sorter","url":"","version":"v3.4.1",)"
      R"("fileId":"7301234","fileName":"SatchelSorter-v3.4.1.zip","date":"0001-01-01T00:00:00Z","channel":"stable"})");
  EXPECT_EQ(text.find("TEST-KEY"), std::string::npos);

  r.Note = "выбран файл бета-канала";
  r.Raw = true;
  r.Changelog = "- fixes";
  core::Json j = r;
  EXPECT_EQ(j["note"], "выбран файл бета-канала");
  EXPECT_EQ(j["raw"], true);
  EXPECT_EQ(j["changelog"], "- fixes");
  Release back = j.get<Release>();
  EXPECT_EQ(back.Note, r.Note);
  // Reading back restores only what was written, so a release taken from JSON has no download
  // address.
  EXPECT_TRUE(back.DownloadURL.empty());
}

TEST(Model, SmallRecordsJSON) {
  EXPECT_EQ(core::DumpJSON(core::Json(Category{.ID = "19", .Name = "Action Bar Mods"})),
            R"({"id":"19","name":"Action Bar Mods"})");
  EXPECT_EQ(
      core::DumpJSON(core::Json(Category{.ID = "19",
                                         .Name = "Action Bar Mods",
                                         .Parent = "23",
                                         .Icon = "https://x/c19.gif",
                                         .Count = 612,
                                         .Sites = {"wowi"}})),
      R"({"id":"19","name":"Action Bar Mods","parent":"23","icon":"https://x/c19.gif","count":612,"sites":["wowi"]})");
  // Description and screenshots are written even when empty, the list as [] and not as null. A
  // shot's title, by contrast, is left out when empty.
  EXPECT_EQ(core::DumpJSON(core::Json(Details{})), R"({"description":"","screenshots":[]})");
  Details d{.Description = "текст",
            .Screenshots = {Shot{.Thumb = "https://t", .URL = "https://u"},
                            Shot{.Thumb = "https://t2", .URL = "https://u2", .Title = "x"}}};
  EXPECT_EQ(core::DumpJSON(core::Json(d)),
            R"({"description":"текст","screenshots":[{"thumb":"https://t","url":"https://u"},)"
            R"({"thumb":"https://t2","url":"https://u2","title":"x"}]})");
  EXPECT_EQ(core::Json(d).get<Details>(), d);
  EXPECT_EQ(core::DumpJSON(core::Json(KeyStatus{.Level = "ok", .Message = "ключ работает"})),
            R"({"level":"ok","message":"ключ работает"})");
  // Decoding is lenient: wrong types read as empty.
  Addon a = core::ParseJSON(R"({"id":5,"name":"x","downloads":"12","folders":"no","sameAs":{"wowi":1}})")->get<Addon>();
  EXPECT_EQ(a.ID, "");
  // Numeric text is still accepted for a number: "12" gives 12, while the number 5 in a text field
  // gives an empty id.
  EXPECT_EQ(a.Downloads, 12);
  EXPECT_TRUE(a.Folders.empty());
  // A value of the wrong type takes its key with it, so no empty wowi entry is left in the map.
  EXPECT_TRUE(a.SameAs.empty());
}

TEST(Model, ChannelsAndCompatibilityRanks) {
  struct Case {
    int value;
    const char* text;
  } channels[] = {{0, "stable"}, {1, "beta"}, {2, "alpha"}, {5, "stable"}, {-1, "stable"}};
  // Values outside the enum, here 5 and -1, come out as "stable" too.
  for (const auto& c : channels) EXPECT_EQ(String(static_cast<Channel>(c.value)), c.text) << c.value;
  EXPECT_EQ(ParseChannel("BETA"), Channel::Beta);
  EXPECT_EQ(ParseChannel("Alpha"), Channel::Alpha);
  EXPECT_EQ(ParseChannel("stable"), Channel::Stable);
  EXPECT_EQ(ParseChannel("release"), Channel::Stable);
  EXPECT_EQ(ParseChannel(""), Channel::Stable);

  EXPECT_EQ(CompatRank("yes"), 0);
  EXPECT_EQ(CompatRank("unknown"), 1);
  EXPECT_EQ(CompatRank("unlikely"), 2);
  EXPECT_EQ(CompatRank("no"), 3);
  // Text other than the exact lower-case words ranks with "no": the empty string and "Yes" both
  // give 3.
  EXPECT_EQ(CompatRank(""), 3);
  EXPECT_EQ(CompatRank("Yes"), 3);
}

TEST(Model, KeyErrorsAndSentinels) {
  // Wrapping puts the site name in front of text() only. Short finds the key error inside the
  // wrapper and returns its Brief, so the prefix is absent there.
  core::Error brief = core::Error::Wrap(
      "CurseForge: ",
      KeyErr({.Msg = "ключ CurseForge не подходит: сайт отказал в доступе", .Brief = "ключ не подходит"}));
  EXPECT_TRUE(IsKeyError(brief));
  EXPECT_EQ(Short(brief), "ключ не подходит");
  EXPECT_EQ(brief.text(), "CurseForge: ключ CurseForge не подходит: сайт отказал в доступе");

  // Without a Brief, Short falls back to Msg.
  core::Error partial = KeyErr({.Msg = "ключ не даёт скачивать файлы", .Partial = true});
  EXPECT_EQ(Short(partial), "ключ не даёт скачивать файлы");
  ASSERT_NE(partial.As<KeyError>(), nullptr);
  EXPECT_TRUE(partial.As<KeyError>()->Partial);

  core::Error plain = core::Error::New("api.github.com ответил 500");
  EXPECT_FALSE(IsKeyError(plain));
  EXPECT_EQ(Short(plain), "api.github.com ответил 500");
  EXPECT_FALSE(IsKeyError(core::Error()));

  struct Case {
    const core::Sentinel* s;
    const char* text;
  } sentinels[] = {
      {&ErrNeedKey, "нужен API-ключ"},
      {&ErrNotFound, "аддон не найден на сайте"},
      {&ErrNoFile, "нет файла для этой версии игры"},
      {&ErrNoDownload, "автор запретил скачивание сторонними программами"},
      {&ErrNotApproved, "новый файл ещё не одобрен модераторами сайта, скачать его пока нельзя"},
  };
  for (const auto& c : sentinels) {
    core::Error e = core::Error::Wrap("Wago Addons: ", core::Error::Of(*c.s));
    EXPECT_EQ(core::Error::Of(*c.s).text(), c.text);
    // Identity decides, not text: the wrapped error reads differently and still matches its
    // sentinel.
    EXPECT_TRUE(e.Is(*c.s));
    // True in the ErrNotFound row alone, so the other four sentinels do not pass for it.
    EXPECT_EQ(e.Is(ErrNotFound), c.s == &ErrNotFound);
  }
}

}  // namespace
}  // namespace quorvane::source
