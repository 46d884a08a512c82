// The link queue: links handed over by later starts and events from outside the page, taken by the
// page's one long wait (GET /api/links). The wait is a deferred answer: a page that waits holds
// no worker, and whoever queues something answers it.
#include "manager/links.h"
#include <algorithm>

#include "core/json.h"
#include "server/routes.h"
#include "server/server.h"

namespace quorvane::server {

namespace {

constexpr auto kLinkWait = std::chrono::seconds(25);

core::Json linksJSON(const LinkEvents& e) {
  core::Json j;
  j["links"] = e.Links.empty() ? core::Json(nullptr) : core::Json(e.Links);
  j["changed"] = e.Changed;
  j["appUpdate"] = e.AppUpdate;
  return j;
}

}  // namespace

LinkEvents Server::takeLocked() { return std::exchange(queued_, LinkEvents{}); }

std::optional<LinkEvents> Server::takeAll(const std::function<Later()>& defer) {
  // Waits whose pages went, or that their deadline answered, are let go first. A wait's state is
  // read under its own lock, which an answer holds while it takes the queue: never under ours.
  std::vector<Later> kept;
  {
    std::lock_guard lock(linkMu_);
    kept.swap(waiting_);
  }
  std::erase_if(kept, [](const Later& w) { return w.Done(); });
  std::lock_guard lock(linkMu_);
  waiting_.insert(waiting_.begin(), kept.begin(), kept.end());
  if (!queued_.empty()) return takeLocked();
  waiting_.push_back(defer());
  return std::nullopt;
}

std::size_t Server::Waits() {
  std::vector<Later> all;
  {
    std::lock_guard lock(linkMu_);
    all = waiting_;
  }
  return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [](const Later& w) { return !w.Done(); }));
}

void Server::wake() {
  for (;;) {
    std::optional<Later> w;
    {
      std::lock_guard lock(linkMu_);
      if (queued_.empty() || waiting_.empty()) return;
      w = waiting_.front();
      waiting_.erase(waiting_.begin());
    }
    // The queue is taken only for a request that still gets the answer (under its lock); a page
    // that went leaves everything for the next one.
    w->Answer([this]() -> Reply {
      std::lock_guard lock(linkMu_);
      return linksJSON(takeLocked());
    });
  }
}

void Server::QueueLink(std::string link) {
  {
    std::lock_guard lock(linkMu_);
    queued_.Links.push_back(std::move(link));
  }
  wake();
}

void Server::NotifyChanged() {
  {
    std::lock_guard lock(linkMu_);
    queued_.Changed = true;
  }
  wake();
}

void Server::AskAppUpdate() {
  {
    std::lock_guard lock(linkMu_);
    queued_.AppUpdate = true;
  }
  wake();
  activate();
}

Reply handleLinks(Server& s, const Request& req) {
  auto now = s.takeAll([&] { return req.Defer(kLinkWait, linksJSON({})); });
  if (now) return linksJSON(*now);
  return core::Json();  // not sent: the wait answers
}

// A later start hands over its link (or none, to be brought forward).
Reply handleHandoff(Server& s, const Request& req) {
  auto body = Body::Read(req);
  if (!body) return body.error();
  std::string link = body->String("Link");
  if (body->Err()) return body->Err();
  if (!link.empty()) {
    if (auto parsed = manager::ParseLink(link); !parsed) return parsed.error();
    s.QueueLink(std::move(link));
  }
  s.activate();
  return core::Json();
}

}  // namespace quorvane::server
