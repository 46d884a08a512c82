// The status of an installed addon in a listing: its text (as the page and the assistant read it)
// and its rank in the list, in one table.
#pragma once

#include <string_view>

namespace quorvane::manager {

enum class Status {
  None,  // not judged yet
  Update,
  Unknown,
  Waiting,
  Error,
  Blocked,
  NoFile,
  NeedKey,
  Unlinked,
  Ok,
  Ignored,
  Protected,
};

struct StatusInfo {
  Status status;
  std::string_view text;
  int rank;  // lower comes first in a listing
};

inline constexpr StatusInfo kStatuses[] = {
    {Status::None, "", 8},           {Status::Update, "update", 0},   {Status::Unknown, "unknown", 1},
    {Status::Waiting, "waiting", 1}, {Status::Error, "error", 2},     {Status::Blocked, "blocked", 2},
    {Status::NoFile, "nofile", 2},   {Status::NeedKey, "needkey", 3}, {Status::Unlinked, "unlinked", 4},
    {Status::Ok, "ok", 5},           {Status::Ignored, "ignored", 6}, {Status::Protected, "protected", 7},
};

constexpr const StatusInfo& Info(Status s) {
  for (const auto& i : kStatuses) {
    if (i.status == s) return i;
  }
  return kStatuses[0];
}
constexpr std::string_view Text(Status s) { return Info(s).text; }
constexpr int Rank(Status s) { return Info(s).rank; }

}  // namespace quorvane::manager
