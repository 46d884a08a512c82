// Manager tests that change an AddOns folder: fake sites serving real archives, and helpers that
// look at the folder, the record and the backups.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/crypto.h"
#include "core/files.h"
#include "manager/fixture.h"
#include "support/fakesites.h"
#include "support/zip_builder.h"

namespace quorvane::manager {

// A zip archive of the given files (name -> content), as bytes.
inline std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<testkit::ZipEntry> entries;
  for (const auto& [name, data] : files) entries.push_back({.name = name, .data = data});
  return testkit::BuildZip(entries);
}

inline std::string TOC(const std::string& title, const std::string& version, const std::string& iface = "110005") {
  return "## Interface: " + iface + "\n## Title: " + title + "\n## Version: " + version + "\n";
}

// Every file and folder under a folder with its size and content digest.
inline std::map<std::string, std::string> Tree(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), dir).string();
    if (it->is_symlink()) {
      out[rel] = "link";
    } else if (it->is_directory()) {
      out[rel] = "dir";
    } else {
      auto data = core::ReadFile(it->path());
      out[rel] = std::to_string(data->size()) + ":" + core::HexDigest(core::Digest::MD5, *data);
    }
  }
  return out;
}

class OpsTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    fake = std::make_unique<testkit::FakeSites>();
    fake->Install();
    wowi->matches_folders = false;
  }
  void TearDown() override {
    m.reset();  // its connections first: the fake sites would wait out their keep-alive otherwise
    fake.reset();
    ManagerTest::TearDown();
  }
  // Publishes a release of project `id` on the fake WoWInterface whose archive holds these files.
  source::Release Publish(const std::string& id, const std::string& version,
                          const std::vector<std::pair<std::string, std::string>>& files) {
    std::string zip = MakeZip(files);
    std::string path = "/downloads/getfile.php/" + id + "/" + version;
    fake->Route("cdn.wowinterface.com", path, testkit::Reply{.body = zip, .type = "application/zip"});
    auto rel = wowi->Rel(id, version, "file-" + id + "-" + version);
    rel.DownloadURL = "https://cdn.wowinterface.com" + path;
    rel.MD5 = core::HexDigest(core::Digest::MD5, zip);
    wowi->latest[id] = {rel, {}};
    return rel;
  }
  fs::path Interface() { return fs::path(AddOnsDir()).parent_path(); }
  std::vector<std::string> Backups() {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(Interface() / "Quorvane-Backup", ec), end; !ec && it != end; ++it) {
      out.push_back(it->path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string StateFile() {
    auto s = core::ReadFile(Path("data/state.json"));
    return s ? *s : "";
  }
  bool NoLeftovers() {
    std::error_code ec;
    bool no_staging = !fs::exists(Interface() / "Quorvane-Staging", ec);
    bool no_download = fs::is_empty(Path("data/cache/downloads"), ec) || !fs::exists(Path("data/cache/downloads"));
    return no_staging && no_download;
  }
  core::Context ctx = core::Context::Background();
  std::unique_ptr<testkit::FakeSites> fake;
};

}  // namespace quorvane::manager
