// The transport's records and the handler's side of a request in flight.
#include <algorithm>
#include <cstring>

#include "core/strings.h"
#include "server/http/exchange.h"
#include "server/http/http.h"

namespace quorvane::server::http {

// The first match wins, whatever its case. An absent field and one with an empty value both give
// an empty string; Has tells them apart.
std::string Headers::Get(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (core::EqualFoldASCII(k, name)) return v;
  }
  return {};
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const auto& f) { return core::EqualFoldASCII(f.first, name); });
}

void Headers::Add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

// Removes every field of that name, in any case, so duplicates made by Add collapse into one,
// which moves to the end.
void Headers::Set(std::string name, std::string value) {
  std::erase_if(fields_, [&](const auto& f) { return core::EqualFoldASCII(f.first, name); });
  fields_.emplace_back(std::move(name), std::move(value));
}

Response Response::Text(int status, std::string text) {
  Response r;
  r.status = status;
  r.headers.Set("Content-Type", "text/plain; charset=utf-8");
  r.body = std::move(text);
  return r;
}

// Blocks until there is something to report. With a 10-byte chunk and n = 4, calls return 4, 4 and
// 2 bytes; the next one asks for more. For a nonzero n, 0 means the body ended.
core::Result<std::size_t> BodyStream::Read(char* buf, std::size_t n) {
  detail::Exchange& ex = *ex_;
  if (n == 0) return std::size_t{0};
  std::unique_lock lock(ex.mu);
  for (;;) {
    if (ex.offset < ex.chunk.size()) {
      std::size_t k = std::min(n, ex.chunk.size() - ex.offset);
      std::memcpy(buf, ex.chunk.data() + ex.offset, k);
      ex.offset += k;
      return k;
    }
    // Checked only once the chunk is used up, so bytes that arrived before a failure or the end
    // are still delivered.
    if (ex.failed) return ex.failed;
    if (ex.ended) return std::size_t{0};
    if (ex.gone) return core::Error::Of(core::ErrCanceled);
    if (!ex.asked) {
      // Set before unlocking so that one chunk is asked for once. The state is checked again
      // afterwards, since a Fill during the unlocked call would have notified nobody.
      ex.asked = true;
      lock.unlock();
      ex.on_more();
      lock.lock();
      continue;
    }
    ex.cv.wait(lock);
  }
}

std::optional<std::uint64_t> BodyStream::Length() const { return ex_->req.content_length; }

bool Pending::Answer(const std::function<Response()>& make) const { return ex_ && ex_->Answer(make); }

bool Pending::Answer(Response r) const {
  return Answer([&]() { return std::move(r); });
}

bool Pending::Done() const {
  if (!ex_) return true;
  std::lock_guard lock(ex_->mu);
  return ex_->answered || ex_->gone;
}

BodyStream* Request::Stream() { return stream_ ? &*stream_ : nullptr; }

Pending Request::Defer(std::chrono::steady_clock::duration wait, Response fallback) {
  {
    std::lock_guard lock(ex_->mu);
    ex_->deferred = true;
  }
  ex_->on_defer(wait, std::move(fallback));
  return Pending(ex_->shared_from_this());
}

namespace detail {

// The first answer wins. make runs under mu and only if the answer is still wanted, so a refused
// call has no side effects.
bool Exchange::Answer(const std::function<Response()>& make) {
  std::unique_lock lock(mu);
  if (answered || gone) return false;
  Response r;
  try {
    r = make();
  } catch (...) {
    r = Response::Text(500, "internal server error\n");
  }
  answered = true;
  lock.unlock();
  cancel();  // the request's work is over
  on_answer(std::move(r));
  return true;
}

void Exchange::Gone() {
  {
    std::lock_guard lock(mu);
    gone = true;
  }
  cv.notify_all();
  cancel();
}

// Replaces the chunk, so unread bytes of the previous one would be lost. The end is sticky and the
// first error is kept.
void Exchange::Fill(const char* data, std::size_t n, bool end, core::Error err) {
  {
    std::lock_guard lock(mu);
    chunk.assign(data, n);
    offset = 0;
    asked = false;
    ended = ended || end;
    if (err && !failed) failed = std::move(err);
  }
  cv.notify_all();
}

}  // namespace detail

}  // namespace quorvane::server::http
