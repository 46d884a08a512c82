// The records of local archives, reading the path the user gave, and the private copy.
#include <fmt/format.h>

#include "core/crypto.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/url.h"
#include "manager/local.h"
#include "platform/file.h"
#include "platform/paths.h"

namespace quorvane::manager {

namespace {
constexpr std::size_t kCopyPiece = 256 * 1024;
}  // namespace

void to_json(nlohmann::ordered_json& j, const LocalAddon& a) {
  archive::to_json(j, a.Root);
  j["exists"] = a.Exists;
  core::PutOmitEmpty(j, "installed", a.Installed);
  core::PutOmitEmpty(j, "protected", a.Protected);
}

void to_json(nlohmann::ordered_json& j, const LocalCheck& c) {
  j = nlohmann::ordered_json::object();
  j["id"] = c.ID;
  j["file"] = c.File;
  j["size"] = c.Size;
  j["sha256"] = c.SHA256;
  j["client"] = c.Client;
  j["addons"] = nlohmann::ordered_json::array();
  for (const auto& a : c.Addons) j["addons"].push_back(a);
  j["compatible"] = c.Compatible;
  core::PutOmitEmpty(j, "unpackaged", c.Unpackaged);
  j["contents"] = c.Contents;
  j["scan"] = c.Scan;
  core::PutOmitEmpty(j, "blocked", c.Blocked);
}

std::string LocalPath(std::string_view text) {
  std::string s(core::Trim(core::TrimSpace(text), "\"'"));
  if (core::HasPrefixFoldASCII(s, "file:")) {
    auto u = core::URL::Parse(s);
    if (!u) return {};
    // A file on another computer ("file://host/…") has no path here: only this computer's own
    // files are taken.
    if (!u->Host.empty() && u->Host != "localhost") return {};
    s = u->Path;
  }
  // A NUL would cut the path short where the system reads it: another file than the one checked.
  if (s.find('\0') != std::string::npos || !s.starts_with('/')) return {};
  std::string_view leaf = s;
  if (auto slash = leaf.rfind('/'); slash != std::string_view::npos) leaf.remove_prefix(slash + 1);
  auto dot = leaf.rfind('.');
  if (dot == std::string_view::npos || !core::EqualFoldASCII(leaf.substr(dot), ".zip")) return {};
  return platform::CleanPath(s);
}

core::Result<SavedCopy> saveCopy(const core::Context& ctx, const std::filesystem::path& target,
                                 const ByteStream& stream, std::uint64_t limit) {
  auto out = platform::OutputFile::CreateNew(target);
  if (!out) return out.error();
  core::Hasher sha(core::Digest::SHA256);
  std::string buf(kCopyPiece, '\0');
  SavedCopy saved;
  core::Error err;
  // One byte past the limit tells that the archive is too big.
  while (saved.size <= limit) {
    if (ctx.Done()) {
      err = ctx.Err();
      break;
    }
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), limit + 1 - saved.size));
    auto n = stream(buf.data(), want);
    if (!n) {
      err = n.error();
      break;
    }
    if (*n == 0) break;
    std::string_view piece(buf.data(), *n);
    sha.Update(piece);
    saved.size += *n;
    if ((err = out->Write(piece))) break;
  }
  core::Error closed = out->Close();
  if (err) return err;
  if (closed) return closed;
  if (saved.size > limit) return core::Error::New(fmt::format("архив больше {} МБ", limit / 1048576));
  saved.sha256 = sha.HexSum();
  return saved;
}

}  // namespace quorvane::manager
