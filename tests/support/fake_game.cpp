/*
 * Writes fake game installations and Wine prefixes to disk under a folder the test chooses. Free
 * functions produce the texts; the class methods join paths to their root, make missing folders
 * and put the texts there. The addon builders stack up: a git copy is a plain addon plus a .git
 * folder, and a plain addon is a folder with one given file. Folder and link errors throw, while a
 * failed write is recorded as a test failure.
 */
#include "support/fake_game.h"

#include <gtest/gtest.h>

#include <fstream>
#include <tuple>

namespace quorvane::testkit {

namespace fs = std::filesystem;

namespace {

// ADD_FAILURE is non-fatal: the test is marked failed but runs on. Truncation makes a second write
// replace the first.
void writeFile(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) ADD_FAILURE() << "cannot write " << p;
}

// Wine's escaping of registry texts: backslash and the quote character get a backslash.
std::string wineEscape(const std::string& s, char quote) {
  std::string out;
  for (char c : s) {
    // With quote ']' the key a\b]c becomes a\\b\]c.
    if (c == '\\' || c == quote) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

std::string BuildInfoText(const std::vector<std::pair<std::string, std::string>>& products) {
  std::string out =
      "Branch!STRING:0|Active!DEC:1|Build Key!HEX:16|CDN Key!HEX:16|Install Key!HEX:16|IM Size!DEC:4|"
      "CDN Path!STRING:0|CDN Hosts!STRING:0|CDN Servers!STRING:0|Tags!STRING:0|Armadillo!STRING:0|"
      "Last Activated!STRING:0|Version!STRING:0|KeyRing!HEX:16|Product!STRING:0\r\n";
  for (const auto& [product, version] : products) {
    // Fifteen fields in header order. IM Size, Armadillo and KeyRing are empty but keep their
    // separators, or Version and Product would shift.
    out +=
        "eu|1|0123456789abcdef0123456789abcdef|fedcba9876543210fedcba9876543210|"
        "00112233445566778899aabbccddeeff||tpr/wow|eu.cdn.example eu.cdn2.example|"
        "http://eu.cdn.example/?maxhosts=4|Windows x86_64 EU? acct-DEU? geoip-DE? enUS speech?:"
        "Windows x86_64 EU? acct-DEU? geoip-DE? enUS text?||2026-11-01T10:00:00Z|" +
        version + "||" + product + "\r\n";
  }
  return out;
}

std::string TOCText(const TOCSpec& spec) {
  std::string out = "## Interface: " + spec.interface + "\n## Title: " + spec.title + "\n## Version: " + spec.version +
                    "\n## Author: " + spec.author + "\n## SavedVariables: " + spec.title + "DB\n";
  // Extra lines land above the blank line, among the header lines, and must come without a line
  // end.
  for (const auto& line : spec.extra) out += line + "\n";
  out += "\nlibs\\embeds.xml\nLocales\\enUS.lua\nCore.lua\n";
  return out;
}

FakeGame::FakeGame(fs::path root) : root_(std::move(root)) { fs::create_directories(root_); }

FakeGame& FakeGame::BuildInfo(const std::vector<std::pair<std::string, std::string>>& products) {
  writeFile(root_ / ".build.info", BuildInfoText(products));
  return *this;
}

fs::path FakeGame::Client(const std::string& dir, bool exe) {
  fs::path p = root_ / dir;
  fs::create_directories(p);
  if (exe) writeFile(p / "Wow.exe", "MZ");
  return p;
}

fs::path FakeGame::AddOns(const std::string& client) {
  fs::path p = root_ / client / "Interface" / "AddOns";
  fs::create_directories(p);
  return p;
}

fs::path FakeGame::Addon(const std::string& client, const std::string& folder,
                         const std::map<std::string, std::string>& files) {
  fs::path p = AddOns(client) / folder;
  fs::create_directories(p);
  // A name may hold subfolders, since writeFile makes parents. Files of an earlier call that are
  // not named here stay.
  for (const auto& [name, content] : files) writeFile(p / name, content);
  return p;
}

fs::path FakeGame::SimpleAddon(const std::string& client, const std::string& folder, const std::string& interface) {
  return Addon(client, folder, {{folder + ".toc", TOCText({.title = folder, .interface = interface})}});
}

fs::path FakeGame::LinkedAddon(const std::string& client, const std::string& folder, const fs::path& target) {
  fs::path p = AddOns(client) / folder;
  // A relative target resolves from the AddOns folder, not the working directory. An existing
  // entry at p throws.
  fs::create_directory_symlink(target, p);
  return p;
}

fs::path FakeGame::GitAddon(const std::string& client, const std::string& folder, const std::string& interface) {
  fs::path p = SimpleAddon(client, folder, interface);
  // HEAD alone serves a check for .git; git commands would need objects and refs too.
  writeFile(p / ".git" / "HEAD", "ref: refs/heads/main\n");
  return p;
}

FakeWinePrefix::FakeWinePrefix(fs::path prefix) : prefix_(std::move(prefix)) {
  fs::create_directories(prefix_ / "drive_c" / "windows");
  fs::create_directories(prefix_ / "dosdevices");
  // Relative to dosdevices, so the link still holds if the prefix is moved. Links left from an
  // earlier construction make this throw.
  fs::create_directory_symlink("../drive_c", prefix_ / "dosdevices" / "c:");
  fs::create_directory_symlink("/", prefix_ / "dosdevices" / "z:");
}

void FakeWinePrefix::Drive(char letter, const fs::path& target) {
  // The constructor has already taken c and z, so those letters throw.
  fs::create_directory_symlink(target, prefix_ / "dosdevices" / (std::string(1, letter) + ":"));
}

void FakeWinePrefix::Registry(const std::vector<std::tuple<std::string, std::string, std::string>>& values) {
  std::string out = "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n\n";
  out += "[Software\\\\Classes\\\\.txt] 1700000000\n#time=1da0a0a0a0a0a0a\n@=\"txtfile\"\n\n";
  // Each value gets its own section, even under a repeated key. Software\Foo, Path and C:\Foo give
  // [Software\\Foo] and "Path"="C:\\Foo".
  for (const auto& [key, name, text] : values) {
    out += '[';
    out += wineEscape(key, ']');
    out += "] 1700000000\n#time=1da0a0a0a0a0a0a\n\"";
    out += wineEscape(name, '"');
    out += "\"=\"";
    out += wineEscape(text, '"');
    out += "\"\n\n";
  }
  writeFile(prefix_ / "system.reg", out);
}

}  // namespace quorvane::testkit
