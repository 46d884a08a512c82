// Archives from this computer: the path forms, what is refused before anything is copied, the
// report, and the staged copy's life (installed, discarded, expired, from another run).
#include <sys/stat.h>

#include <filesystem>

#include "core/crypto.h"
#include "core/files.h"
#include "manager/ops_fixture.h"
#include "manager/steps.h"

namespace quorvane::manager {
namespace {

// The bytes as a stream served in small pieces; `served` counts what was taken.
ByteStream StreamOf(const std::string& bytes, std::uint64_t* served = nullptr) {
  // The position lives on the heap, so copies of the returned function object go on from one
  // shared place instead of each starting again at zero.
  auto pos = std::make_shared<std::size_t>(0);
  // The bytes are captured by reference, so the string must outlive the stream. A temporary passed
  // to StreamOf lasts only to the end of the full expression that makes the call.
  return [&bytes, pos, served](char* buf, std::size_t n) -> core::Result<std::size_t> {
    // Each call gives the least of what was asked for, what is left and 4096. Read with a large
    // buffer, 10000 bytes arrive as 4096, 4096 and 1808, and then 0 marks the end.
    std::size_t k = std::min({n, bytes.size() - *pos, std::size_t{4096}});
    std::memcpy(buf, bytes.data() + *pos, k);
    *pos += k;
    if (served) *served += k;
    return k;
  };
}

// Gives the tests three short cuts: Check stages an archive from memory, Imports shows which
// copies lie on disk, and Expired tries to install by id and turns the outcome into text.
class LocalTest : public OpsTest {
 protected:
  std::vector<std::string> Imports() {
    std::vector<std::string> out;
    std::error_code ec;
    // A directory that does not exist sets ec and gives an empty list, so "no imports" covers both
    // a missing and an empty directory. The order of the names is unspecified, so compare whole
    // lists only when they hold one name.
    for (fs::directory_iterator it(Path("data/cache/imports"), ec), end; !ec && it != end; ++it) {
      out.push_back(it->path().filename().string());
    }
    return out;
  }
  core::Result<LocalCheck> Check(const std::string& name, const std::string& bytes) {
    // The stream only refers to the caller's bytes, which is enough because the check has finished
    // with it when this call returns.
    return M().CheckLocal(ctx, name, StreamOf(bytes));
  }
  // Force is on by default so that a missing version for the client cannot be the reason for a
  // refusal.
  std::string Expired(const std::string& id, bool force = true) {
    auto r = M().InstallLocal(ctx, id, force);
    return r.ok() ? "installed" : r.error().text();
  }
  const std::string kExpired = "проверенный архив уже установлен или устарел: выберите файл ещё раз";
};

TEST_F(LocalTest, PathsAsUsersPasteThemAndWhatIsRefused) {
  // An empty want means the text is refused. Quotes and outer blanks are dropped, a file: address
  // is decoded, and dots are resolved in the text alone: /tmp//x/../y/./a.zip becomes
  // /tmp/y/a.zip.
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"/home/me/Загрузки/Addon.zip", "/home/me/Загрузки/Addon.zip"},
      {"  \"/home/me/My Addon.ZIP\"  ", "/home/me/My Addon.ZIP"},
      {"'/tmp/a.zip'", "/tmp/a.zip"},
      {"/tmp//x/../y/./a.zip", "/tmp/y/a.zip"},
      {"file:///home/me/My%20Addon.zip", "/home/me/My Addon.zip"},
      {"FILE://localhost/tmp/a.zip", "/tmp/a.zip"},
      {"file://nas/share/a.zip", ""},  // another computer's file
      {"Addon.zip", ""},
      {"~/Addon.zip", ""},
      {"C:\\Users\\me\\Addon.zip", ""},
      {"/tmp/Addon.rar", ""},
      {"/tmp/zip", ""},
      {"file:///tmp/a%00.zip", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(LocalPath(c.text), c.want) << c.text;
  // The explicit length 11 keeps the zero byte inside the string: 6 characters, the zero, then
  // ".zip". Without it the text would end at /tmp/a and be refused merely for lacking the
  // extension.
  EXPECT_EQ(LocalPath(std::string("/tmp/a\0.zip", 11)), "");
}

// Nothing but a regular file is read, and nothing waits on what is not one.
TEST_F(LocalTest, PathsThatAreNoFileAreRefusedAtOnce) {
  // Everything made here has a name ending in .zip, so the extension cannot be what gets it
  // refused.
  fs::create_directories(Path("dir.zip"));
  // Opening a pipe for reading normally waits until someone writes to it. Nobody does here, so a
  // check that simply opened the path would hang.
  ASSERT_EQ(::mkfifo(Path("fifo.zip").c_str(), 0600), 0);
  fs::create_directory_symlink(Path("dir.zip"), Path("todir.zip"));
  fs::create_symlink(Path("fifo.zip"), Path("tofifo.zip"));
  // /dev/zero never reaches an end, so it must be recognised by its type and not by reading it.
  fs::create_symlink("/dev/zero", Path("device.zip"));
  fs::create_symlink(Path("gone.zip"), Path("dangling.zip"));
  // The names below are appended as plain text, so p has to end in a separator.
  const std::string p = Path("").string();
  struct Case {
    std::string text, want;
  } cases[] = {
      {"Addon.zip", "укажите полный путь к zip-архиву, например /home/Имя/Загрузки/Addon.zip"},
      {p + "missing.zip", "файл не найден: " + p + "missing.zip"},
      {p + "dangling.zip", "файл не найден: " + p + "dangling.zip"},
      {p + "dir.zip", "это папка, а не zip-архив: " + p + "dir.zip"},
      {p + "todir.zip", "это папка, а не zip-архив: " + p + "todir.zip"},
      {p + "fifo.zip", "это не zip-архив, а особый файл (канал или устройство): " + p + "fifo.zip"},
      {p + "tofifo.zip", "это не zip-архив, а особый файл (канал или устройство): " + p + "tofifo.zip"},
      {p + "device.zip", "это не zip-архив, а особый файл (канал или устройство): " + p + "device.zip"},
  };
  for (const auto& c : cases) {
    auto r = M().CheckLocalPath(ctx, c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().text(), c.want);
  }
  // The refusal comes before any work: no copy was made and the scanner was not called.
  EXPECT_TRUE(Imports().empty());
  EXPECT_TRUE(scanned.empty());
}

TEST_F(LocalTest, ArchivesThatHoldNoAddonAreRefusedAndNotKept) {
  // The first two rows hold a proper addon, so only the name can be at fault; the last two have a
  // proper name and fail on their contents.
  struct Case {
    std::string name, bytes, want;
  } cases[] = {
      {"addon.rar", MakeZip({{"A/A.toc", TOC("A", "1")}}), "нужен zip-архив с аддоном"},
      {"", MakeZip({{"A/A.toc", TOC("A", "1")}}), "нужен zip-архив с аддоном"},
      {"notes.zip", "just text", "файл не является zip-архивом или повреждён"},
      {"empty.zip", MakeZip({{"readme.txt", "hi"}}), "в архиве нет аддона: не найдено ни одного файла .toc"},
  };
  for (const auto& c : cases) {
    auto r = Check(c.name, c.bytes);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().text(), c.want);
  }
  EXPECT_TRUE(Imports().empty());
  // Contents are judged before the scan, so an archive without an addon never reaches the scanner.
  EXPECT_TRUE(scanned.empty());
}

TEST_F(LocalTest, TheReportDescribesRootsClientContentsAndScan) {
  // The installed Core 1.0 is what gives the report its "exists" and "installed" values; Extra is
  // not on disk and gets no "installed" key.
  Addon("Core", {}, "1.0");
  const std::string zip = MakeZip({{"Core/Core.toc", TOC("Core Addon", "2.0")},
                                   {"Core/tool.exe", "MZ"},
                                   {"Extra/Extra.toc", TOC("Extra", "0.1", "11504")},
                                   {"README.txt", "read me"}});
  // The name is a full Windows path, of which the report keeps only the last part, Пак.zip.
  auto r = Check("C:\\Users\\me\\Пак.zip", zip);
  ASSERT_TRUE(r.ok()) << r.error().text();
  // Files counts the two .toc files and tool.exe, while README.txt lies outside any addon folder
  // and is skipped. The size therefore adds both .toc texts and the 2 bytes of "MZ". The whole
  // archive counts as compatible although Extra is not, because Core has a version for this
  // client.
  core::Json want = {
      {"id", r->ID},
      {"file", "Пак.zip"},
      {"size", zip.size()},
      {"sha256", core::HexDigest(core::Digest::SHA256, zip)},
      {"client", "Retail"},
      {"addons",
       {{{"name", "Core"},
         {"compatible", true},
         {"title", "Core Addon"},
         {"version", "2.0"},
         {"interfaces", {110005}},
         {"exists", true},
         {"installed", "1.0"}},
        {{"name", "Extra"},
         {"compatible", false},
         {"title", "Extra"},
         {"version", "0.1"},
         {"interfaces", {11504}},
         {"exists", false}}}},
      {"compatible", true},
      {"contents",
       {{"files", 3},
        {"size", TOC("Core Addon", "2.0").size() + 2 + TOC("Extra", "0.1", "11504").size()},
        {"skipped", 1},
        {"skippedNames", {"README.txt"}},
        {"risky", {"Core/tool.exe"}}}},
      {"scan", {{"engine", "ClamAV"}, {"status", "clean"}}},
  };
  EXPECT_EQ(core::Json(*r).dump(2), want.dump(2));
  // The copy is named after the id, so the name the user gave does not show up on disk.
  EXPECT_EQ(Imports(), (std::vector<std::string>{r->ID + ".zip"}));
  ASSERT_EQ(scanned.size(), 1u);
  // What gets scanned is the staged copy itself, the same file that an install would later unpack.
  EXPECT_EQ(scanned[0], Path("data/cache/imports") / (r->ID + ".zip"));
  struct stat st {};
  ASSERT_EQ(::stat(Path("data/cache/imports").c_str(), &st), 0);
  // The mask drops the file type bits that stat returns in the same field and leaves the
  // permissions.
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the copies are the user's alone";
}

TEST_F(LocalTest, ThreatsAndDevelopmentFoldersAreNeverStaged) {
  game->GitAddon("_retail_", "Dev");
  struct Case {
    const char* name;
    avscan::Result scan;
    std::string folder, blocked;
  } cases[] = {
      {"threat",
       {.Engine = "ClamAV", .Status = avscan::Status::Threat, .Threats = {"Eicar.UNOFFICIAL"}},
       "Core",
       "антивирус нашёл в архиве угрозу"},
      {"git working copy",
       {.Engine = "ClamAV", .Status = avscan::Status::Clean},
       "Dev",
       "папка Dev — рабочая копия git; такие папки менеджер не трогает"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets the answer the scanner gives to the check that follows.
    scan_result = c.scan;
    auto r = Check("a.zip", MakeZip({{c.folder + "/" + c.folder + ".toc", TOC(c.folder, "1")}}));
    // A block is not an error: the check succeeds and the report carries the reason in Blocked.
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->Blocked, c.blocked);
    EXPECT_EQ(core::Json(*r)["blocked"], c.blocked);
    EXPECT_TRUE(Imports().empty());
    // The report still has an id, but there is nothing behind it, so even a forced install answers
    // as for an expired one.
    EXPECT_EQ(Expired(r->ID), kExpired);
  }
}

TEST_F(LocalTest, InstallUsesThePlacementOfSiteInstallsAndForgetsTheArchive) {
  Addon("Core", {}, "1.0");
  // The record claims two folders, of which only Core exists on disk and is in the archive. That
  // lets the end of the test see the record lose just the folder that was replaced.
  Package({.Source = "wowi", .ID = "5", .Name = "Core", .Folders = {"Core", "Core_Config"}});
  // new.lua is in the new archive only, so finding it later proves that the folder was really
  // replaced.
  auto r = Check("core.zip", MakeZip({{"Core/Core.toc", TOC("Core Addon", "2.0")}, {"Core/new.lua", "x"}}));
  ASSERT_TRUE(r.ok()) << r.error().text();

  std::vector<Step> steps;
  auto installed = M().InstallLocal(WithSteps(ctx, [&](const Step& s) { steps.push_back(s); }), r->ID, true);
  ASSERT_TRUE(installed.ok()) << installed.error().text();
  // The name comes from the title in the .toc, not from the folder Core or the file core.zip.
  EXPECT_EQ(installed->Name, "Core Addon");
  EXPECT_EQ(installed->Version, "2.0");
  EXPECT_EQ(installed->Folders, (std::vector<std::string>{"Core"}));
  ASSERT_EQ(Backups().size(), 1u);
  // Only the end of the backup name is compared, since the part in front of it is not fixed by
  // this test.
  EXPECT_TRUE(Backups()[0].ends_with("_Core Addon")) << Backups()[0];
  EXPECT_EQ(installed->Backup, (Interface() / "Quorvane-Backup" / Backups()[0]).string());
  EXPECT_TRUE(fs::exists(fs::path(AddOnsDir()) / "Core/new.lua"));
  EXPECT_TRUE(fs::exists(Interface() / "Quorvane-Backup" / Backups()[0] / "Core/Core.toc"));
  std::vector<std::string> stages;
  for (const auto& s : steps) {
    stages.push_back(s.Stage);
    // A local archive belongs to no site, so every step reports an empty source.
    EXPECT_EQ(s.Source, "");
  }
  // The list is exact, in order and without repeats, and it has no download stage because the
  // bytes are already staged.
  EXPECT_EQ(stages, (std::vector<std::string>{"check", "unpack", "replace"}));
  // Nothing is recorded as coming from a site: the record of the replaced folder lets it go.
  auto state = store->Install(AddOnsDir());
  ASSERT_EQ(state.Packages.size(), 1u);
  EXPECT_EQ(state.Packages[0].Folders, (std::vector<std::string>{"Core_Config"}));

  EXPECT_TRUE(Imports().empty());
  EXPECT_TRUE(NoLeftovers());
  // An id works once: after a successful install it reads like an expired one.
  EXPECT_EQ(Expired(r->ID), kExpired);
}

TEST_F(LocalTest, AnArchiveWithoutAVersionForTheClientInstallsOnlyWhenForced) {
  auto r = Check("old.zip", MakeZip({{"Old/Old.toc", TOC("Old", "1", "11504")}}));
  ASSERT_TRUE(r.ok()) << r.error().text();
  // Being incompatible is a warning and not a block, so Blocked stays empty and the archive stays
  // staged.
  EXPECT_FALSE(r->Compatible);
  EXPECT_EQ(r->Blocked, "");
  auto refused = M().InstallLocal(ctx, r->ID, false);
  ASSERT_FALSE(refused.ok());
  // The refusal has its own error type, so a caller can tell it from other failures without
  // reading the text and may repeat the call with force.
  EXPECT_NE(refused.error().As<IncompatibleError>(), nullptr) << refused.error().text();
  // Still staged: the user may take it as it is.
  EXPECT_EQ(Expired(r->ID), "installed");
  EXPECT_TRUE(fs::exists(fs::path(AddOnsDir()) / "Old/Old.toc"));
}

// Ids that are unknown, used, expired or from an earlier run all read the same, and no copy stays.
TEST_F(LocalTest, StagedArchivesEndWithDiscardExpiryAndRestart) {
  const std::string zip = MakeZip({{"A/A.toc", TOC("A", "1")}});
  EXPECT_EQ(Expired("0123456789ab"), kExpired);
  // An id that would lead out of the imports directory if it were joined to a path gets the same
  // answer as any unknown one.
  EXPECT_EQ(Expired("../../settings"), kExpired);

  auto discarded = Check("a.zip", zip);
  ASSERT_TRUE(discarded.ok());
  M().DiscardLocal(discarded->ID);
  EXPECT_TRUE(Imports().empty());
  EXPECT_EQ(Expired(discarded->ID), kExpired);

  auto expired = Check("a.zip", zip);
  ASSERT_TRUE(expired.ok());
  // The first copy is now 3599 seconds old, one short of the hour.
  clock.Advance(std::chrono::seconds(3599));
  auto fresh = Check("a.zip", zip);  // prunes what is over an hour old: nothing yet
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(Imports().size(), 2u);
  // The first copy reaches 3601 seconds and is over the limit, while the second is only 2 seconds
  // old.
  clock.Advance(std::chrono::seconds(2));
  EXPECT_EQ(Expired(expired->ID), kExpired);
  // Asking for the expired id also removed its file, and only that one.
  EXPECT_EQ(Imports(), (std::vector<std::string>{fresh->ID + ".zip"}));

  // A copy left behind by a check cut short, and the staged one: a new run starts with none.
  Write("data/cache/imports/leftover.zip", "x");
  // The manager has to be dropped before M() is called again, otherwise the test would go on with
  // the one that still knows the staged ids.
  m.reset();
  M().Recover();
  EXPECT_TRUE(Imports().empty());
  // By the clock this archive is still only 2 seconds old, so the restart ended it and not its
  // age.
  EXPECT_EQ(Expired(fresh->ID), kExpired);
}

TEST_F(LocalTest, TheCopyStopsOneByteAfterTheLimit) {
  // 2 << 20 is 2097152 bytes, which the error text gives as 2 МБ.
  constexpr std::uint64_t kLimit = 2 << 20;
  for (std::uint64_t size : {kLimit, kLimit + 1, kLimit + 100000}) {
    SCOPED_TRACE(size);
    const std::string bytes(size, 'z');
    std::uint64_t served = 0;
    // Each size gets a target of its own, because saveCopy refuses a path that already exists.
    const fs::path target = Path("copy-" + std::to_string(size));
    auto saved = saveCopy(ctx, target, StreamOf(bytes, &served), kLimit);
    if (size == kLimit) {
      ASSERT_TRUE(saved.ok()) << saved.error().text();
      EXPECT_EQ(saved->size, kLimit);
      EXPECT_EQ(saved->sha256, core::HexDigest(core::Digest::SHA256, bytes));
      EXPECT_EQ(fs::file_size(target), kLimit);
    } else {
      ASSERT_FALSE(saved.ok());
      EXPECT_EQ(saved.error().text(), "архив больше 2 МБ");
      // One byte past the limit is enough to know the archive is too big. For the largest size
      // 99999 bytes stay unread, so the copy has to cap its last request and not just ask for a
      // full buffer.
      EXPECT_EQ(served, kLimit + 1);
    }
  }
  // Never over a file that is already there, nor through a link.
  fs::create_symlink(Path("elsewhere"), Path("link"));
  // The link points at nothing, so an ordinary open for writing would follow it and create the
  // file elsewhere. The next check shows that this did not happen.
  EXPECT_FALSE(saveCopy(ctx, Path("link"), StreamOf("x"), kLimit).ok());
  EXPECT_FALSE(fs::exists(Path("elsewhere")));
}

}  // namespace
}  // namespace quorvane::manager
