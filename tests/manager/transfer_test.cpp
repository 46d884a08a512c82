// The addon list carried to another computer: what it says, what reading it refuses, and the plan
// and installations of an import.
#include <mutex>

#include "core/strings.h"
#include "manager/ops_fixture.h"
#include "manager/steps.h"

namespace quorvane::manager {
namespace {

// Follows an addon list through its life: ParseAddonList reads or refuses the text, Export writes
// the list, PlanImport decides what to do with each entry, and RunImport carries the plan out.
// Parsing is tested on text alone; the rest works on a game folder with a table-driven
// WoWInterface. The plan is the link between the last two steps: RunImport takes the entries as
// planned and reports by index into it, and it refuses them if the chosen client has changed
// since.
TEST(AddonList, ReadingRefusesAnythingButAWellFormedList) {
  // Written with the keys in the order the writer uses, because the parsed entry is dumped again
  // and compared with this text character by character.
  const std::string addon = R"({"name":"A","source":"wowi","id":"1","version":"1","folders":["A"],"ignored":true})";
  // `head` replaces only the format and version, so a case that changes them is refused for that
  // and not for the rest of the document.
  auto doc = [](const std::string& addons, const std::string& head = R"("format":"quorvane-addons","version":1)") {
    return "{" + head + R"(,"client":"_retail_","flavor":"retail","exported":"2026-01-02T03:04:05Z","addons":)" +
           addons + "}";
  };
  // The second entry has no name, and its source is null: null is accepted here like a missing
  // field, whereas a value of another type is refused in the cases below.
  auto ok = ParseAddonList(doc("[" + addon + R"(,{"folders":["Bare"],"source":null}])"));
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  ASSERT_EQ(ok->Addons.size(), 2u);
  EXPECT_EQ(core::DumpJSON(core::Json(ok->Addons[0])), addon);
  EXPECT_EQ(ok->Addons[1].Name, "Bare");  // a nameless entry is named by its folder
  EXPECT_EQ(core::FormatRFC3339(ok->Exported), "2026-01-02T03:04:05Z");

  struct Case {
    const char* name;
    // `want` is only the beginning of the message; more text may follow it. Entries are numbered
    // from 1 in the messages, so a wrong name in the second one is reported as entry 2. The size
    // cases lie just past their limits: 5001 entries against 5000, and a name of 1048576 letters
    // that exceeds 1 MiB together with the JSON around it.
    std::string text, want;
  } cases[] = {
      {"not JSON", "{nope", "список аддонов повреждён: это не JSON"},
      {"not an object", "[1]", "это не список аддонов Quorvane"},
      {"another format", doc("[]", R"("format":"other","version":1)"), "это не список аддонов Quorvane"},
      {"no format", doc("[]", R"("version":1)"), "это не список аддонов Quorvane"},
      {"a newer version", doc("[]", R"("format":"quorvane-addons","version":2)"),
       "список сохранён более новой версией Quorvane (формат 2): обновите программу, чтобы его прочитать"},
      {"version as text", doc("[]", R"("format":"quorvane-addons","version":"1")"),
       "список аддонов повреждён: нет номера формата"},
      {"no addons", R"({"format":"quorvane-addons","version":1})",
       "список аддонов повреждён: в нём нет перечня аддонов «addons»"},
      {"an entry that is no object", doc("[1]"), "список аддонов повреждён: запись 1 не объект"},
      {"a name of the wrong type", doc(R"([{"name":"A"},{"name":5}])"),
       "список аддонов повреждён: у записи 2 поле «name» не строка"},
      {"ignored as text", doc(R"([{"ignored":"yes"}])"),
       "список аддонов повреждён: у записи 1 поле «ignored» не логическое значение"},
      {"a folder that is a path", doc(R"([{"folders":["../../etc"]}])"),
       "список аддонов повреждён: у записи 1 недопустимое имя папки \"../../etc\""},
      {"a folder that goes up", doc(R"([{"folders":[".."]}])"),
       "список аддонов повреждён: у записи 1 недопустимое имя папки \"..\""},
      {"a folder that is no text", doc(R"([{"folders":[7]}])"),
       "список аддонов повреждён: у записи 1 недопустимое имя папки \"7\""},
      {"too many addons", doc("[" + core::Join(std::vector<std::string>(5001, "{}"), ",") + "]"),
       "в списке больше 5000 аддонов — это не список, сохранённый Quorvane"},
      {"over 1 MiB", doc(R"([{"name":")" + std::string(1 << 20, 'x') + R"("}])"),
       "файл больше 1 МиБ — это не список аддонов, сохранённый Quorvane"},
  };
  for (const auto& c : cases) {
    auto r = ParseAddonList(c.text);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_TRUE(r.error().text().starts_with(c.want)) << c.name << ": " << r.error().text();
  }
}

class TransferTest : public OpsTest {};

TEST_F(TransferTest, ExportListsEveryAddonWithItsSource) {
  // One project with two folders: the export must list it as one entry with both, under the name
  // "Addon 1" and not the TOC title "Core Addon".
  Publish("1", "1.0", {{"Core/Core.toc", TOC("Core Addon", "1.0")}, {"Core_Mod/Core_Mod.toc", TOC("Mod", "1.0")}});
  ASSERT_TRUE(M().Install(ctx, "wowi", "1", false).ok());
  Addon("Tocced", {"## X-WoWI-ID: 12"}, "2.0");
  // With no known site, the entry leaves out "source" and "id" instead of writing them empty.
  Addon("Bare", {}, "3.0");
  game->GitAddon("_retail_", "Dev");
  ASSERT_FALSE(M().SetIgnored(ctx, "tocced", true));
  auto list = M().Export(ctx);
  ASSERT_TRUE(list.ok()) << list.error().text();
  // The text is compared whole, so key order and the sorting of entries by name count as well. The
  // time can be predicted because it is read from the fixture's clock.
  EXPECT_EQ(
      core::DumpJSON(core::Json(*list)),
      R"({"format":"quorvane-addons","version":1,"client":"_retail_","flavor":"retail",)"
      R"("exported":")" +
          core::FormatRFC3339(clock.Now()) +
          R"(","addons":[)"
          R"({"name":"Addon 1","source":"wowi","id":"1","version":"1.0","folders":["Core","Core_Mod"],"ignored":false},)"
          R"({"name":"Bare","version":"3.0","folders":["Bare"],"ignored":false},)"
          R"({"name":"Dev","version":"1.0.0","folders":["Dev"],"ignored":false},)"
          R"({"name":"Tocced","source":"wowi","id":"12","version":"2.0","folders":["Tocced"],"ignored":true}]})");
}

TEST_F(TransferTest, PlanSaysWhatImportingDoesAndTheInstallationsFollowIt) {
  Publish("1", "1.0", {{"Core/Core.toc", TOC("Core", "1.0")}});
  ASSERT_TRUE(M().Install(ctx, "wowi", "1", false).ok());
  Addon("Bare", {});
  Publish("20", "2.0", {{"Twenty/Twenty.toc", TOC("Twenty", "2.0")}, {"Twenty_Opt/Twenty_Opt.toc", TOC("Opt", "2.0")}});
  Publish("21", "2.1", {{"TwentyOne/TwentyOne.toc", TOC("TwentyOne", "2.1")}});
  // The site knows this project but has no file for the client, which gives another reason than id
  // 404, which is in no table and counts as not found.
  wowi->latest["30"] = {{}, core::Error::Of(source::ErrNoFile)};
  ASSERT_FALSE(store->Update([](config::Settings& s) { s.Disabled = {"wago"}; }));

  AddonList list;
  // Differs from the client in use, Retail; the reason given for "Classic only" names both
  // editions.
  list.Flavor = "classic_era";
  auto add = [&](std::string name, std::string site, std::string id, std::vector<std::string> folders,
                 bool ignored = false) {
    list.Addons.push_back({.Name = name, .Source = site, .ID = id, .Folders = folders, .Ignored = ignored});
  };
  add("Core", "wowi", "1", {"Core"});
  add("Bare", "", "", {"Bare"});
  add("Gone", "", "", {"Gone"});
  add("Twenty", "wowi", "20", {"Twenty", "Twenty_Opt"}, true);
  // Same site and ID as the entry before, under another name: it is planned as a repeat, so the
  // project is installed once.
  add("Twenty again", "wowi", "20", {"Twenty"});
  add("TwentyOne", "wowi", "21", {"TwentyOne"});
  add("Missing", "wowi", "404", {"Missing"});
  add("Wago", "wago", "abc", {"W"});
  add("Odd", "nosuch", "1", {"Odd"});
  add("Classic only", "wowi", "30", {"Classic"});
  const auto tree = Tree(AddOnsDir());

  auto plan = M().PlanImport(ctx, list);
  ASSERT_TRUE(plan.ok()) << plan.error().text();
  std::vector<std::string> got;
  for (const auto& i : *plan) got.push_back(i.Name + " " + i.Action + (i.Reason.empty() ? "" : ": " + i.Reason));
  EXPECT_EQ(got, (std::vector<std::string>{
                     "Core present",
                     "Bare present",
                     "Gone unavailable: сайт аддона неизвестен: его ставили не через Quorvane",
                     "Twenty install",
                     "Twenty again present: повторяется в списке",
                     "TwentyOne install",
                     "Missing unavailable: аддон не найден на WoWInterface",
                     "Wago unavailable: источник Wago Addons недоступен: отключён в настройках",
                     "Odd unavailable: неизвестный источник \"nosuch\"",
                     "Classic only unavailable: список сделан для Classic Era, а на WoWInterface нет файла для Retail",
                 }));
  EXPECT_EQ(Tree(AddOnsDir()), tree);  // a plan changes nothing

  // The callbacks may run on several threads at once, so they share this lock, and the collected
  // names are sorted before they are compared.
  std::mutex mu;
  std::vector<std::string> ended;
  std::vector<std::string> stages;
  M().RunImport(
      *plan,
      [&](std::size_t i) {
        // `i` is captured by copy because the step callback runs later, during the installation,
        // when the parameter of the enclosing lambda no longer exists.
        return WithSteps(ctx, [&, i](const Step& s) {
          std::lock_guard lock(mu);
          if (s.Stage == "replace") stages.push_back((*plan)[i].Name);
        });
      },
      [&](std::size_t i, const core::Result<InstallResult>& r) {
        std::lock_guard lock(mu);
        ended.push_back((*plan)[i].Name + (r ? " " + r->Version : " " + r.error().text()));
      });
  std::sort(ended.begin(), ended.end());
  // Only the two entries planned as "install" reach the callback; the other eight are passed over
  // without a result.
  EXPECT_EQ(ended, (std::vector<std::string>{"Twenty 2.0", "TwentyOne 2.1"}));
  std::sort(stages.begin(), stages.end());
  EXPECT_EQ(stages, (std::vector<std::string>{"Twenty", "TwentyOne"}));
  EXPECT_TRUE(fs::exists(fs::path(AddOnsDir()) / "Twenty_Opt/Twenty_Opt.toc"));
  // The ignored mark of the list entry is carried over to the installed addon, stored under its
  // lower-case key.
  EXPECT_EQ(store->Install(AddOnsDir()).Ignored, std::vector<std::string>{"twenty"});
  // Imported once more, the same list finds everything in place.
  auto again = M().PlanImport(ctx, list);
  ASSERT_TRUE(again.ok());
  // Indexes 3 and 5 are Twenty and TwentyOne, the two entries that were to be installed the first
  // time.
  EXPECT_EQ((*again)[3].Action, "present");
  EXPECT_EQ((*again)[5].Action, "present");
}

// Another client chosen while a list installs: what is left of the list is not installed, in
// neither client.
TEST_F(TransferTest, AnImportStopsWhenAnotherClientIsChosen) {
  // Taken before the switch, so that the checks at the end can look into both clients' folders.
  const fs::path retail = AddOnsDir();
  game->Client("_classic_era_");
  const fs::path classic = game->AddOns("_classic_era_");
  Publish("20", "2.0", {{"Twenty/Twenty.toc", TOC("Twenty", "2.0", "110005, 11504")}});
  Publish("21", "2.1", {{"TwentyOne/TwentyOne.toc", TOC("TwentyOne", "2.1", "110005, 11504")}});
  AddonList list;
  list.Addons.push_back({.Name = "Twenty", .Source = "wowi", .ID = "20", .Folders = {"Twenty"}});
  list.Addons.push_back({.Name = "TwentyOne", .Source = "wowi", .ID = "21", .Folders = {"TwentyOne"}});
  auto plan = M().PlanImport(ctx, list);
  ASSERT_TRUE(plan.ok()) << plan.error().text();

  SettingsChange change;
  change.Client = "_classic_era_";
  // The switch falls between planning and running: the plan was made for the first client and must
  // not be carried out in the second.
  ASSERT_FALSE(M().SaveSettings(change));
  std::vector<std::string> ended(plan->size());
  // No lock is needed here: `ended` has its full size already, and each result goes into the slot
  // of its own entry.
  M().RunImport(
      *plan, [&](std::size_t) { return ctx; },
      [&](std::size_t i, const core::Result<InstallResult>& r) { ended[i] = r ? "installed" : r.error().text(); });
  // The entries left over are not dropped silently: each one is reported with the reason.
  EXPECT_EQ(ended, std::vector<std::string>(2, kImportClientChanged));
  for (const fs::path& dir : {retail, classic}) {
    EXPECT_FALSE(fs::exists(dir / "Twenty")) << dir;
    // Checks the stored records besides the files, so that an addon which was not installed is not
    // listed as a package either.
    EXPECT_TRUE(store->Install(dir.string()).Packages.empty()) << dir;
  }
}

}  // namespace
}  // namespace quorvane::manager
