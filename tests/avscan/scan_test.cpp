// Scanning with the real ClamAV, stand-alone and through a daemon of the test's own, with a
// signature database made here for harmless sample texts (nothing is ever downloaded).
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "avscan/avscan.h"
#include "core/context.h"
#include "core/strings.h"
#include "platform/command.h"
#include "support/program.h"
#include "support/sandbox.h"
#include "support/zip_builder.h"

namespace quorvane::avscan {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using quorvane::testkit::BuildZip;
using quorvane::testkit::ZipEntry;

// Two more than the ten names a result lists, so the test that finds all of them sees ten names
// and a count of 2.
constexpr int kSamples = 12;

// The harmless text that the test database calls Quorvane.Test.<n>.
std::string Sample(int n) { return fmt::format("QUORVANE-HARMLESS-TEST-SAMPLE-{:02}\n", n); }
// The database line holds only "Quorvane.Test.03"; ClamAV itself adds ".UNOFFICIAL" to names from
// databases it has not signed. The two-digit form must match the one used when the database is
// written.
std::string SampleName(int n) { return fmt::format("Quorvane.Test.{:02}.UNOFFICIAL", n); }

// Throws both when the program cannot be run and when it exits with anything but 0. That suits
// sigtool; clamscan exits with 1 when it finds something, so a scan must not go through here.
std::string Run(const std::vector<std::string>& argv) {
  auto r = platform::RunCommand(core::Context::Background(), argv, {.TimeLimit = 60s});
  if (!r.ok()) throw std::runtime_error(r.error().text());
  if (r->ExitCode != 0) throw std::runtime_error(argv[0] + " failed: " + r->Output);
  return r->Output;
}

// The stream is a temporary that closes at the end of its statement, so the content is on file
// when the function returns and another program can read it at once.
void WriteFile(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// The ClamAV programs and the test's signature database, made once for all tests.
struct ClamAV {
  // Owned by this object: holds the samples, both database folders and, for the daemon tests, the
  // configuration, socket and log. The destructor removes it.
  fs::path dir;
  std::string clamscan, clamdscan, clamd, sigtool;

  ClamAV() {
    clamscan = platform::FindProgram("clamscan");
    clamdscan = platform::FindProgram("clamdscan");
    sigtool = platform::FindProgram("sigtool");
    clamd = platform::FindProgram("clamd");
    // clamd is often installed in /usr/sbin, which an ordinary user's PATH may leave out.
    if (clamd.empty() && fs::exists("/usr/sbin/clamd")) clamd = "/usr/sbin/clamd";
    // One missing program stops the setup with an exception, so a machine without ClamAV shows
    // failures instead of tests that quietly check nothing.
    if (clamscan.empty() || clamdscan.empty() || clamd.empty() || sigtool.empty()) {
      throw std::runtime_error("ClamAV is missing (clamscan, clamdscan, clamd, sigtool): run scripts/setup");
    }
    std::string tmpl = (fs::temp_directory_path() / "quorvane-clamav-XXXXXX").string();
    // mkdtemp replaces the X's in the buffer itself, so tmpl names the real folder only after this
    // call.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    dir = tmpl;
    // sigtool writes "md5:size:file name"; the name becomes the signature's.
    std::string db;
    // A hash signature matches a file by its size and the MD5 of its whole content. The sample is
    // therefore hashed as a file of its own, final newline included, and a test archive must hold
    // exactly that text as one member to be found.
    for (int n = 1; n <= kSamples; ++n) {
      fs::path sample = dir / fmt::format("sample{:02}.txt", n);
      WriteFile(sample, Sample(n));
      std::string line(core::TrimSpace(Run({sigtool, "--md5", sample.string()})));
      // Keeps everything through the last colon and puts the signature name where the file name
      // was: "<md5>:<size>:sample03.txt" becomes "<md5>:<size>:Quorvane.Test.03". Without the trim
      // above, sigtool's newline would be part of the line.
      db += line.substr(0, line.rfind(':') + 1) + fmt::format("Quorvane.Test.{:02}\n", n);
    }
    // ClamAV tells the kind of a database from its extension; .hdb is the one for MD5 hash
    // signatures.
    WriteFile(dir / "db/test.hdb", db);
    // A database folder that exists but has no signatures, for the test of that failure.
    fs::create_directories(dir / "empty-db");
  }
  ~ClamAV() {
    // The error_code form does not throw on a file that cannot be removed; an exception leaving a
    // destructor would end the test program.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Built at the first call and destroyed when the program exits. That first call has to come while
// PATH is still the real one: SetUp makes it before changing PATH, and SetUpTestSuite runs before
// any SetUp of its suite. If the constructor throws, the next call tries again.
ClamAV& Clam() {
  static ClamAV clam;
  return clam;
}

// A script that stands in as a program on PATH.
void WriteScript(const fs::path& p, const std::string& body) {
  // The body runs with PATH reduced to the sandbox's bin, so other programs in it need full paths,
  // as in /bin/sleep and /bin/rm.
  WriteFile(p, "#!/bin/sh\n" + body);
  fs::permissions(p, fs::perms::owner_all);
}

// The ordered form keeps members in the order to_json adds them. Comparing dumps thus checks the
// order too, and that a member such as "threats" is absent when it has nothing to say.
nlohmann::ordered_json JSON(const Result& r) {
  nlohmann::ordered_json j;
  to_json(j, r);
  return j;
}

std::string Addon(int n = 0) { return "## Interface: 110200\n## Title: Addon " + std::to_string(n) + "\n"; }

// Tests that reach ClamAV through PATH, as the program does; PATH holds only the sandbox's bin.
class ScanTest : public testkit::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    (void)Clam();  // found on the PATH the tests started with
    // Copied into a string at once, because the setenv below may invalidate the pointer getenv
    // returned.
    const char* p = std::getenv("PATH");
    saved_path_ = p ? p : "";
    // Starts out empty, so no scanner can be found until a test puts a script here.
    fs::create_directories(Path("bin"));
    ::setenv("PATH", Path("bin").c_str(), 1);
  }
  // PATH goes back before the next test starts; otherwise its SetUp would save this sandbox's bin
  // as the path to restore.
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    Sandbox::TearDown();
  }
  // clamscan on PATH, reading the given database folder.
  void UseClamscan(const std::string& db = "db") {
    // exec puts clamscan in the shell's place, so its exit code reaches the caller unchanged and a
    // signal hits the scanner itself. The -d option keeps the machine's own signature database out
    // of the test.
    WriteScript(Path("bin/clamscan"), "exec " + Clam().clamscan + " -d " + (Clam().dir / db).string() + " \"$@\"\n");
  }
  fs::path Zip(const std::string& rel, const std::vector<ZipEntry>& entries) { return Write(rel, BuildZip(entries)); }

 private:
  std::string saved_path_;
};

TEST_F(ScanTest, ClamscanFindsThreatsInArchivesAndFolders) {
  UseClamscan();
  struct Case {
    const char* name;
    // Filled while the array is built, so all the files exist before the first scan. The folder
    // cases climb from the written file to the folder to scan: folder/Addon/sub/x.lua goes up
    // three levels to folder.
    fs::path path;
    // Pairs that begin with a string become a JSON object, and {SampleName(3)} becomes an array of
    // one name.
    nlohmann::ordered_json want;
  } cases[] = {
      {"clean archive",
       Zip("clean.zip",
           {{.name = "Addon/Addon.toc", .data = Addon()}, {.name = "Addon/core.lua", .data = "print(1)\n"}}),
       {{"engine", "ClamAV"}, {"status", "clean"}}},
      {"threat deep in an archive",
       Zip("bad.zip",
           {{.name = "Addon/Addon.toc", .data = Addon()}, {.name = "Addon/libs/x/x.lua", .data = Sample(3)}}),
       {{"engine", "ClamAV"}, {"status", "threat"}, {"threats", {SampleName(3)}}}},
      {"threat in a folder",
       Write("folder/Addon/sub/x.lua", Sample(5)).parent_path().parent_path().parent_path(),
       {{"engine", "ClamAV"}, {"status", "threat"}, {"threats", {SampleName(5)}}}},
      {"clean folder",
       Write("plain/Addon/Addon.toc", Addon()).parent_path().parent_path(),
       {{"engine", "ClamAV"}, {"status", "clean"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JSON(Scan(core::Context::Background(), c.path)).dump(), c.want.dump());
  }
}

TEST_F(ScanTest, ListsTenThreatNamesAndCountsTheRest) {
  UseClamscan();
  // One clean member and twelve that each match a different signature. The scan has to go on after
  // its first find for the counts below to come out.
  std::vector<ZipEntry> entries{{.name = "Addon/Addon.toc", .data = Addon()}};
  for (int n = 1; n <= kSamples; ++n)
    entries.push_back({.name = fmt::format("Addon/s{:02}.lua", n), .data = Sample(n)});
  auto r = Scan(core::Context::Background(), Zip("many.zip", entries));
  ASSERT_EQ(r.Status, Status::Threat) << r.Message;
  // Ten names plus one closing entry for the rest: 12 found - 10 listed = 2.
  ASSERT_EQ(r.Threats.size(), 11u);
  EXPECT_EQ(r.Threats.back(), "и ещё 2");
  // Leaves out the closing entry. A set of ten then proves that no name is listed twice, and the
  // prefix check leaves open which ten were picked and in what order.
  std::set<std::string> distinct(r.Threats.begin(), r.Threats.end() - 1);
  EXPECT_EQ(distinct.size(), 10u);
  for (const auto& name : distinct) EXPECT_TRUE(name.starts_with("Quorvane.Test.")) << name;
}

// A member bigger than the limit is skipped by ClamAV and, unless it is asked to alert, called
// clean; it must come back as not scanned. A real finding elsewhere still wins.
TEST_F(ScanTest, WhatClamAVSkipsIsNeverClean) {
  UseClamscan();
  // One byte past the limit, the smallest size that has to be refused.
  std::string big(kMaxMemberBytes + 1, '\0');  // deflates to a few dozen KiB
  // Declared big: what ClamAV would cut short inside a nested archive, without making it unpack 64 MiB.
  std::string declared_big = BuildZip({{.name = "big.blp", .data = "x"}});
  // Only the size recorded in the archive changes; the data is still the single byte "x". The case
  // can pass only if sizes are read from the headers of the nested archive too.
  testkit::SetDeclaredSize(declared_big, "big.blp", kMaxMemberBytes + 1);
  std::string small = BuildZip({{.name = "a.txt", .data = "a"}, {.name = "b.txt", .data = "b"}});
  std::string encrypted =
      BuildZip({{.name = "Addon/Addon.toc", .data = Addon()}, {.name = "Addon/x.lua", .data = "x"}});
  // Mark every entry as encrypted (bit 0 of the flags in the local and central headers).
  for (std::string sig : {std::string("PK\x03\x04"), std::string("PK\x01\x02")}) {
    // The flags sit 6 bytes into a local header and 8 bytes into a central one, which has one more
    // two-byte version field before them. The third signature byte tells the two apart.
    std::size_t flags = sig[2] == '\x03' ? 6 : 8;
    // Each search resumes after the four signature bytes just found. With two entries, two local
    // and two central headers get marked. The data itself stays unencrypted, so the flag alone has
    // to lead to the refusal.
    for (auto pos = encrypted.find(sig); pos != std::string::npos; pos = encrypted.find(sig, pos + 4)) {
      encrypted[pos + flags] |= 1;
    }
  }
  struct Case {
    const char* name;
    fs::path path;
    Status status;
    // Expected in full, so each reason for not trusting a clean verdict has its own text. The
    // small nested zip shows that nesting alone is no reason to fail. The gzip data states its
    // length, 8, because the literal contains a zero byte: four header bytes and "rest".
    std::string message;
  } cases[] = {
      {"member over the limit",
       Zip("big.zip", {{.name = "Addon/Addon.toc", .data = Addon()}, {.name = "Addon/big.blp", .data = big}}),
       Status::Failed, "в архиве есть файл больше 64 МБ (предел MaxFileSize)"},
      {"encrypted members", Write("locked.zip", encrypted), Status::Failed, "в архиве есть зашифрованные файлы"},
      {"member over the limit in a nested archive",
       Zip("nestbig.zip",
           {{.name = "Addon/Addon.toc", .data = Addon()}, {.name = "Addon/media.pak", .data = declared_big}}),
       Status::Failed, "в архиве есть файл больше 64 МБ (предел MaxFileSize)"},
      {"small nested archive",
       Zip("nest.zip", {{.name = "Addon/Addon.toc", .data = Addon()}, {.name = "Addon/media.pak", .data = small}}),
       Status::Clean, ""},
      {"nested archive of another kind",
       Zip("gz.zip", {{.name = "Addon/Addon.toc", .data = Addon()},
                      {.name = "Addon/data.bin", .data = std::string("\x1f\x8b\x08\x00rest", 8)}}),
       Status::Failed, "в архиве есть вложенный архив, который ClamAV мог проверить не целиком"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Scan(core::Context::Background(), c.path);
    EXPECT_EQ(r.Status, c.status) << r.Message;
    EXPECT_EQ(r.Message, c.message);
    // ClamAV is named even when the outcome is a failure, since it did run.
    EXPECT_EQ(r.Engine, "ClamAV");
  }
}

TEST_F(ScanTest, WithoutClamAVOnPathNothingIsScanned) {
  auto r = Scan(core::Context::Background(), Zip("a.zip", {{.name = "Addon/Addon.toc", .data = Addon()}}));
  // No engine ran, so the "engine" member is absent here, unlike in the failures of the tests
  // around this one.
  EXPECT_EQ(JSON(r).dump(), R"({"status":"unavailable","message":"антивирус не найден"})");
}

TEST_F(ScanTest, FailuresSayWhy) {
  auto zip = Zip("a.zip", {{.name = "Addon/Addon.toc", .data = Addon()}});
  auto background = core::Context::Background();

  // The database folder exists but is empty, so clamscan starts and then finds nothing to scan
  // with.
  UseClamscan("empty-db");
  auto r = Scan(background, zip);
  EXPECT_EQ(r.Status, Status::Failed);
  EXPECT_EQ(r.Message, "у ClamAV нет базы сигнатур: обновите её (freshclam)");

  UseClamscan();
  r = Scan(background, Path("missing.zip"));  // never there: not a removal by the antivirus
  EXPECT_EQ(r.Status, Status::Failed);
  // Only the file name is looked for, not the whole message, so the wording around it may change.
  EXPECT_NE(r.Message.find("missing.zip"), std::string::npos) << r.Message;

  // A scanner that hangs is killed when the caller gives up (or after 5 minutes).
  WriteScript(Path("bin/clamscan"), "exec /bin/sleep 60\n");
  // The caller's 300 ms run out long before the script's 60 s. The message still speaks of 5
  // minutes: it is the same text whichever limit ended the wait.
  auto [ctx, cancel] = core::WithTimeout(background, 300ms);
  r = Scan(ctx, zip);
  EXPECT_EQ(JSON(r).dump(), R"({"engine":"ClamAV","status":"failed","message":"антивирус не ответил за 5 минут"})");
}

TEST_F(ScanTest, FileRemovedDuringTheScanIsAThreat) {
  auto zip = Zip("a.zip", {{.name = "Addon/Addon.toc", .data = Addon()}});
  // The empty loop leaves f holding the last argument, which is the scanned path. Exit code 0
  // would mean clean, so the threat has to come from noticing that the file is gone. A path that
  // was missing from the start is a plain failure instead, as FailuresSayWhy checks.
  WriteScript(Path("bin/clamscan"), "for f; do :; done; /bin/rm -f \"$f\"; exit 0\n");  // removes its last argument
  auto r = Scan(core::Context::Background(), zip);
  EXPECT_EQ(JSON(r).dump(),
            R"({"engine":"ClamAV","status":"threat","message":"антивирус удалил файл во время проверки"})");
}

// The daemon: started by the test on a socket of its own with the test database and, like a
// stock installation, a small file limit and no alerts for what it skips.
class DaemonTest : public ScanTest {
 protected:
  // Runs once for the suite and before any SetUp, so the daemon loads its database a single time
  // and Clam() still sees the real PATH.
  static void SetUpTestSuite() {
    fs::path d = Clam().dir;
    // "Foreground yes" keeps clamd from detaching, so the Program object holds the daemon itself
    // and can watch and stop it. The 1M and 8M limits are low enough to be passed with small test
    // data.
    WriteFile(d / "clamd.conf", fmt::format("LocalSocket {0}/clamd.sock\n"
                                            "DatabaseDirectory {0}/db\n"
                                            "TemporaryDirectory {0}\n"
                                            "LogFile {0}/clamd.log\n"
                                            "Foreground yes\n"
                                            "MaxFileSize 1M\n"
                                            "MaxScanSize 8M\n",
                                            d.string()));
    // Names a socket nobody listens on, for the test of a daemon that gives no answer.
    WriteFile(d / "gone.conf", fmt::format("LocalSocket {0}/nobody.sock\n", d.string()));
    daemon_ = std::make_unique<testkit::Program>(
        Clam().clamd, std::vector<std::string>{"--config-file=" + (d / "clamd.conf").string()});
    auto deadline = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      // clamd answers only once its database is loaded, so it is asked again every 50 ms, one ping
      // at a time, for up to 60 s.
      auto ping =
          platform::RunCommand(core::Context::Background(),
                               {Clam().clamdscan, "--config-file=" + (d / "clamd.conf").string(), "--ping", "1"});
      if (ping.ok() && ping->ExitCode == 0) break;
      // If the daemon has already ended, its error output is reported at once instead of after the
      // full wait.
      ASSERT_TRUE(daemon_->Running()) << "clamd ended: " << daemon_->Stderr();
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "clamd did not answer within 60 s";
      (void)core::Context::Background().SleepFor(50ms);
    }
  }
  static void TearDownTestSuite() {
    // SIGTERM asks clamd to shut down, and the wait lets it finish. This comes before Clam() is
    // destroyed at exit and removes the folder with the daemon's socket and log.
    daemon_->Signal(SIGTERM);
    (void)daemon_->Wait();
    daemon_.reset();
  }
  // Names the engines by path for ScanWith, so PATH plays no part. With clamscan left empty, a
  // verdict can only come from the daemon.
  detail::Engines Daemon(bool with_clamscan = false) const {
    return {.clamdscan = Clam().clamdscan,
            .clamdConf = (Clam().dir / "clamd.conf").string(),
            .clamscan = with_clamscan ? Clam().clamscan : ""};
  }
  // Static because the suite's setup and teardown are static and all tests of the suite share one
  // daemon.
  static std::unique_ptr<testkit::Program> daemon_;
};
std::unique_ptr<testkit::Program> DaemonTest::daemon_;

TEST_F(DaemonTest, DaemonGivesTheVerdict) {
  auto bg = core::Context::Background();
  auto clean = Zip("clean.zip", {{.name = "Addon/Addon.toc", .data = Addon()}});
  auto bad = Zip("bad.zip", {{.name = "Addon/Addon.toc", .data = Addon()}, {.name = "Addon/x.lua", .data = Sample(7)}});
  EXPECT_EQ(JSON(detail::ScanWith(bg, clean, Daemon())).dump(), R"({"engine":"ClamAV","status":"clean"})");
  auto r = detail::ScanWith(bg, bad, Daemon());
  EXPECT_EQ(r.Status, Status::Threat);
  EXPECT_EQ(r.Threats, std::vector<std::string>{SampleName(7)});
}

TEST_F(DaemonTest, DaemonCleanBeyondItsLimitsIsNotBelieved) {
  auto bg = core::Context::Background();
  // 2 << 20 is 2097152 bytes: over the daemon's 1M file limit but far below the 64 MB that
  // clamscan is held to. Repeated letters compress well, so the archive itself stays under 1M.
  std::string two_mib(2 << 20, 'a');
  auto big = Zip("big.zip", {{.name = "Addon/Addon.toc", .data = Addon()}, {.name = "Addon/big.lua", .data = two_mib}});
  // The fault being guarded against: the daemon itself calls this archive clean.
  auto direct =
      platform::RunCommand(bg, {Clam().clamdscan, "--config-file=" + Daemon().clamdConf, "--fdpass", big.string()});
  ASSERT_TRUE(direct.ok());
  // Pins down the premise: exit code 0 is clamdscan's "clean". Should ClamAV start to report such
  // files by itself, this line fails first and shows why.
  ASSERT_EQ(direct->ExitCode, 0) << direct->Output;

  std::string nested = BuildZip({{.name = "inner.lua", .data = two_mib}});
  std::string locked = BuildZip({{.name = "Addon/x.lua", .data = "x"}});
  // A single-entry archive begins with its local header, so the flags are at byte 6; the central
  // header has to be searched for.
  locked[6] |= 1;
  locked[locked.find("PK\x01\x02") + 8] |= 1;
  struct Case {
    const char* name;
    fs::path path;
    // "huge.zip" is just 2 MiB of one letter, so its text speaks of the file and not of something
    // in an archive. In "much.zip" each member's 900000 bytes are below 1M (1048576), but ten make
    // 9000000, above 8M (8388608).
    std::string message;
  } cases[] = {
      {"member over MaxFileSize", big, "в архиве есть файл больше 1 МБ (предел MaxFileSize)"},
      {"archive over MaxFileSize", Write("huge.zip", std::string(2 << 20, 'z')),
       "файл больше 1 МБ (предел MaxFileSize)"},
      {"data over MaxScanSize",
       Zip("much.zip", {{.name = "A/1", .data = std::string(900000, 'a')},
                        {.name = "A/2", .data = std::string(900000, 'b')},
                        {.name = "A/3", .data = std::string(900000, 'c')},
                        {.name = "A/4", .data = std::string(900000, 'd')},
                        {.name = "A/5", .data = std::string(900000, 'e')},
                        {.name = "A/6", .data = std::string(900000, 'f')},
                        {.name = "A/7", .data = std::string(900000, 'g')},
                        {.name = "A/8", .data = std::string(900000, 'h')},
                        {.name = "A/9", .data = std::string(900000, 'i')},
                        {.name = "A/10", .data = std::string(900000, 'j')}}),
       "в архиве больше 8 МБ данных (предел MaxScanSize)"},
      {"member over MaxFileSize in a nested archive",
       Zip("nested.zip", {{.name = "Addon/Addon.toc", .data = Addon()}, {.name = "Addon/media.dat", .data = nested}}),
       "в архиве есть файл больше 1 МБ (предел MaxFileSize)"},
      {"encrypted member", Write("locked.zip", locked), "в архиве есть зашифрованные файлы"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = detail::ScanWith(bg, c.path, Daemon());
    EXPECT_EQ(r.Status, Status::Failed);
    EXPECT_EQ(r.Message, c.message);
    EXPECT_EQ(r.Engine, "ClamAV");
  }

  // With clamscan at hand, its own verdict replaces the daemon's non-answer.
  UseClamscan();
  auto withClamscan = Daemon();
  // Points at the script, not at clamscan directly, so that the test database is used. The 2 MiB
  // member is within clamscan's limit, so its "clean" can be accepted.
  withClamscan.clamscan = Path("bin/clamscan").string();
  EXPECT_EQ(detail::ScanWith(bg, big, withClamscan).Status, Status::Clean);
}

TEST_F(DaemonTest, SilentDaemonLeavesItToClamscan) {
  auto bg = core::Context::Background();
  auto bad = Zip("bad.zip", {{.name = "Addon/x.lua", .data = Sample(2)}});
  // No clamscan is given, so once the daemon stays silent nobody has looked at the file: that is
  // Unavailable, not Failed.
  detail::Engines gone{.clamdscan = Clam().clamdscan, .clamdConf = (Clam().dir / "gone.conf").string()};
  EXPECT_EQ(detail::ScanWith(bg, bad, gone).Status, Status::Unavailable);
  UseClamscan();
  gone.clamscan = Path("bin/clamscan").string();
  auto r = detail::ScanWith(bg, bad, gone);
  EXPECT_EQ(r.Status, Status::Threat);
  EXPECT_EQ(r.Threats, std::vector<std::string>{SampleName(2)});
}

TEST(ReadDaemonLimits, ReadsClamdSettings) {
  std::string tmpl = (fs::temp_directory_path() / "quorvane-clamd-conf-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  fs::path conf = fs::path(tmpl) / "clamd.conf";
  WriteFile(conf,
            "# MaxFileSize 1M\n"
            "LocalSocket /run/clamav/clamd.ctl\n"
            "  MaxFileSize   25M  \n"
            "maxscansize 2G\n"
            "MaxFiles 500\n"
            "MaxScanTime 1500\n"
            "AlertExceedsMax yes\n"
            "ArchiveBlockEncrypted true\n"
            "ScanArchive no\n"
            "AllowAllMatchScan false\n");
  auto l = detail::ReadDaemonLimits(conf);
  // The commented-out 1M on the first line must not count, and the spaces around the real setting
  // must not matter: 25M is 25 x 1048576 bytes.
  EXPECT_EQ(l.maxFileSize, 25u << 20);
  // Written in lower case in the file, so option names match without regard to case; the G suffix
  // multiplies by 2^30.
  EXPECT_EQ(l.maxScanSize, 2ull << 30);
  EXPECT_EQ(l.maxFiles, 500u);
  EXPECT_EQ(l.maxScanTimeMs, 1500u);
  EXPECT_TRUE(l.alertExceedsMax);
  // Filled from ArchiveBlockEncrypted, an option whose name differs from the field's.
  EXPECT_TRUE(l.alertEncrypted);
  EXPECT_FALSE(l.scanArchive);
  EXPECT_FALSE(l.allowAllMatch);

  // Values that do not parse and a missing file leave ClamAV's defaults.
  WriteFile(conf, "MaxFileSize lots\nAlertExceedsMax maybe\nMaxScanSize 5T\n");
  // conf was just overwritten, so nothing from the first reading may carry over. "5T" has a suffix
  // that is not understood, and the whole value is dropped rather than read as 5.
  for (const auto& path : {conf, fs::path(tmpl) / "missing.conf"}) {
    auto d = detail::ReadDaemonLimits(path);
    EXPECT_EQ(d.maxFileSize, 100u << 20);
    EXPECT_EQ(d.maxScanSize, 400u << 20);
    EXPECT_FALSE(d.alertExceedsMax);
    EXPECT_TRUE(d.scanArchive);
  }
  fs::remove_all(tmpl);
}

TEST(FoundNames, ReadsNamesFromFoundLines) {
  // The first path itself contains ": ", so the name has to be taken after the last one before
  // FOUND. A name found in two files is listed once, and FOUND in the middle of a line does not
  // count.
  EXPECT_EQ(detail::FoundNames("/a/b: c.zip: Win.Test.EICAR_HDB-1 FOUND\n"
                               "/a/x.zip: Quorvane.Test.01.UNOFFICIAL FOUND\n"
                               "/a/y.zip: Quorvane.Test.01.UNOFFICIAL FOUND\n"
                               "/a/z.zip: OK\n"
                               "LibClamAV Warning: something FOUND in the text\n"
                               "ERROR: Can't access file /a/w.zip\n"),
            (std::vector<std::string>{"Win.Test.EICAR_HDB-1", "Quorvane.Test.01.UNOFFICIAL"}));
}

}  // namespace
}  // namespace quorvane::avscan
