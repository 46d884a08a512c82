// Builds game installations and Wine prefixes in a test's folder: a root with .build.info, client
// folders with the game's program, AddOns folders with addons, and development copies (links and
// git working copies).
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace quorvane::testkit {

// A .build.info in the launcher's layout ("Name!TYPE:size" header, "|" separated) listing
// (product, version) pairs.
std::string BuildInfoText(const std::vector<std::pair<std::string, std::string>>& products);

// The text of a typical .toc file.
struct TOCSpec {
  std::string title;
  std::string interface;  // such as "110005" or "110005, 110007"
  std::string version = "1.0.0";
  std::string author = "Someone";
  std::vector<std::string> extra{};  // further lines, written as given
};
std::string TOCText(const TOCSpec& spec);

class FakeGame {
 public:
  explicit FakeGame(std::filesystem::path root);
  const std::filesystem::path& Root() const { return root_; }

  // Writes .build.info in the root.
  FakeGame& BuildInfo(const std::vector<std::pair<std::string, std::string>>& products);
  // A client folder (with Wow.exe in it unless `exe` is false); returns its path.
  std::filesystem::path Client(const std::string& dir, bool exe = true);
  // The client's Interface/AddOns folder, made when missing.
  std::filesystem::path AddOns(const std::string& client);
  // An addon folder holding the given files (name -> content); returns its path.
  std::filesystem::path Addon(const std::string& client, const std::string& folder,
                              const std::map<std::string, std::string>& files);
  // An addon folder with one plain .toc file.
  std::filesystem::path SimpleAddon(const std::string& client, const std::string& folder,
                                    const std::string& interface = "110005");
  // A link in the AddOns folder to a folder elsewhere (a development copy).
  std::filesystem::path LinkedAddon(const std::string& client, const std::string& folder,
                                    const std::filesystem::path& target);
  // An addon folder that is a git working copy.
  std::filesystem::path GitAddon(const std::string& client, const std::string& folder,
                                 const std::string& interface = "110005");

 private:
  std::filesystem::path root_;
};

// A Wine prefix: drive_c with dosdevices/c: linking to it and z: to "/"; optional registry.
class FakeWinePrefix {
 public:
  explicit FakeWinePrefix(std::filesystem::path prefix);
  const std::filesystem::path& Path() const { return prefix_; }
  std::filesystem::path DriveC() const { return prefix_ / "drive_c"; }
  // Another drive letter linking to a folder.
  void Drive(char letter, const std::filesystem::path& target);
  // Writes system.reg with string values under HKEY_LOCAL_MACHINE: (key, value name, text).
  // Key and text use single backslashes; they are escaped as Wine writes them.
  void Registry(const std::vector<std::tuple<std::string, std::string, std::string>>& values);

 private:
  std::filesystem::path prefix_;
};

}  // namespace quorvane::testkit
