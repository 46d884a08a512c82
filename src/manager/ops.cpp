// The records, errors and small rules shared by every operation that changes an AddOns folder.
#include <ctime>
#include <filesystem>
#include <set>

#include "core/crypto.h"
#include "core/json.h"
#include "core/strings.h"
#include "manager/ops.h"
#include "wow/names.h"

namespace quorvane::manager {

void to_json(nlohmann::ordered_json& j, const InstallResult& r) {
  j = nlohmann::ordered_json::object();
  j["name"] = r.Name;
  j["version"] = r.Version;
  j["folders"] = r.Folders;
  core::PutOmitEmpty(j, "backup", r.Backup);
  core::PutOmitEmpty(j, "note", r.Note);
}

// Each root appears by name, followed by its interface numbers if it has some: a root Foo with
// 11403 and 11404 reads "Foo (Interface [11403 11404])", one without numbers just "Foo".
std::string IncompatibleError::Text() const {
  std::vector<std::string> parts;
  for (const auto& r : Roots) {
    std::string p = r.Name;
    if (!r.Interfaces.empty()) {
      std::vector<std::string> nums;
      for (auto n : r.Interfaces) nums.push_back(std::to_string(n));
      p += " (Interface [" + core::Join(nums, " ") + "])";
    }
    parts.push_back(std::move(p));
  }
  return "в архиве нет версии для " + Flavor + ": " + core::Join(parts, ", ");
}

core::Error Incompatible(IncompatibleError e) {
  // The text is built while e is still whole; the next line moves e into the payload.
  std::string text = e.Text();
  return core::Error::WithPayload(std::move(text), std::move(e));
}

std::string UnpackagedError::Text() const {
  return "в архиве исходный код аддона, а не собранный релиз: вместо версии и переводов в нём " + Marker;
}

core::Error Unpackaged(UnpackagedError e) {
  std::string text = e.Text();
  return core::Error::WithPayload(std::move(text), std::move(e));
}

std::string firstNonEmpty(const std::vector<std::string>& texts) {
  for (const auto& t : texts) {
    if (!core::TrimSpace(t).empty()) return t;
  }
  return {};
}

std::string safeLabel(const std::vector<std::string>& texts) {
  std::string s = firstNonEmpty(texts);
  for (char& c : s) {
    // Without the cast, bytes of 128 and above, such as those of Cyrillic letters in UTF-8, would
    // be negative where char is signed and turn into underscores like control characters.
    if (static_cast<unsigned char>(c) < 32 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos)
      c = '_';
  }
  s = std::string(core::Trim(s, " ."));
  // The limit counts bytes, so 30 two-byte letters already fill it.
  if (s.size() > 60) {
    s.resize(60);
    // A character cut in two by the limit is dropped whole.
    std::size_t lead = s.size() - 1;
    while (lead > 0 && (static_cast<unsigned char>(s[lead]) & 0xC0) == 0x80) --lead;
    unsigned char c = static_cast<unsigned char>(s[lead]);
    // The lead byte tells how long its character should be. With 59 ASCII bytes before a two-byte
    // letter, lead is 59 and 59 + 2 exceeds 60, so the half letter goes.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    if (lead + len > s.size()) s.resize(lead);
    // The cut can leave a space or dot at the new end.
    s = std::string(core::Trim(s, " ."));
  }
  return s.empty() ? "addon" : s;
}

std::string protectedText(const std::string& reason) {
  return reason == "git" ? "рабочая копия git" : "ссылка на другую папку";
}

std::string randomName() {
  auto r = core::RandomHex(6);
  if (r) return *r;
  // The random source does not fail on Linux; a time-based name still keeps names apart.
  return fmt::format("{:012x}", static_cast<unsigned long long>(std::time(nullptr)) & 0xffffffffffffULL);
}

void dropFolders(config::InstallState& s, const std::set<std::string>& folder_keys) {
  for (auto& p : s.Packages) {
    // Names are compared by key, so the set must hold wow::FolderKey results, not raw names.
    std::erase_if(p.Folders, [&](const std::string& f) { return folder_keys.count(wow::FolderKey(f)) > 0; });
  }
  std::erase_if(s.Packages, [](const config::Package& p) { return p.Folders.empty(); });
}

Cleanup stagingCleanup(std::string work, std::string staging) {
  // The result must be kept in a named variable: a discarded one runs the removal at once.
  return Cleanup([work = std::move(work), staging = std::move(staging)] {
    std::error_code ec;
    // Errors go to ec because this runs in a destructor. A work folder inside staging has to go
    // first, or staging would not be empty.
    std::filesystem::remove_all(work, ec);
    std::filesystem::remove(staging, ec);  // only when empty
  });
}

}  // namespace quorvane::manager
