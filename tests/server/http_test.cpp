// The HTTP transport on its own, with short limits: the whole-header deadline, the connection
// cap, and the protocol details the page and its clients rely on.
#include <gtest/gtest.h>
#include <poll.h>

#include <thread>

#include <condition_variable>
#include <future>
#include <mutex>

#include "server/http/http.h"
#include "server/http/pool.h"
#include "support/raw_client.h"

namespace quorvane::server::http {
namespace {

using namespace std::chrono_literals;
using testkit::RawClient;
using testkit::RawResponse;

// Answers every request with what it saw of it.
Plan Echo(const Request& head) {
  // The request line and headers are all there is when the plan is made, so the plan only says how
  // to take the body; the handler answers later, with the body in hand.
  Plan plan;
  plan.body = BodyMode::kBuffer;
  // A declared length of 1025 is one byte over this limit, which is what the 413 case in
  // ProtocolDetails relies on.
  plan.body_limit = 1024;
  plan.handler = [](Request& r) {
    // An absent part leaves its separators in place: GET /a with Host x and no query or body gives
    // "GET /a ?  @ x | ", with two spaces after the question mark and one at the end.
    return Response::Text(200,
                          r.method + " " + r.path + " ? " + r.query + " @ " + r.headers.Get("host") + " | " + r.body);
  };
  (void)head;
  return plan;
}

class ListenerTest : public ::testing::Test {
 protected:
  void Start(Options opts, Router router = Echo) {
    // Port 0 lets the system pick a free port, which Port() then reports to the clients. A failed
    // ASSERT here leaves only Start, not the test that called it.
    auto l = Listener::Listen(0, opts);
    ASSERT_TRUE(l.ok()) << l.error().text();
    listener_ = std::move(*l);
    // Serve blocks until the listener is closed, so it gets a thread; what it returns tests false
    // after an orderly close.
    thread_ = std::thread([this, router = std::move(router)] { EXPECT_FALSE(listener_->Serve(router)); });
  }
  void TearDown() override {
    // Close has to come before the join, because it is what makes Serve return. The listener is
    // null if Listen failed, and the thread is then not joinable either.
    if (listener_) listener_->Close();
    if (thread_.joinable()) thread_.join();
  }
  // Whether the server closes the connection within the time, while the client keeps feeding
  // it one byte of header every `every`.
  static bool ClosedWhileFeeding(RawClient& c, std::chrono::milliseconds every, std::chrono::seconds within) {
    // There is no blank line in this text, not even where it wraps around to its start, so the
    // header stays unfinished however much of it is sent.
    const std::string feed = "GET / HTTP/1.1\r\nX-Slow: " + std::string(10000, 'a');
    auto deadline = std::chrono::steady_clock::now() + within;
    for (std::size_t at = 0; std::chrono::steady_clock::now() < deadline; ++at) {
      // A zero interval sends nothing and only watches the connection. A send that fails counts as
      // a close too.
      if (every.count() > 0 && !c.Send(feed.substr(at % feed.size(), 1))) return true;
      pollfd p{c.Fd(), POLLIN, 0};
      // The poll also sets the pace: one turn lasts about `every`, and at least 50 ms, so a zero
      // interval does not spin.
      if (::poll(&p, 1, static_cast<int>(std::max(every, 50ms).count())) > 0) {
        char b;
        // Zero is an orderly end and a negative result a reset. A byte of some answer is dropped,
        // and the loop goes on to look for the end behind it.
        if (::recv(c.Fd(), &b, 1, 0) <= 0) return true;
      }
    }
    return false;
  }
  int Port() const { return listener_->Port(); }

  std::unique_ptr<Listener> listener_;
  std::thread thread_;
};

TEST_F(ListenerTest, HeaderDeadlineCoversTheWholeHeader) {
  // One second against the 15 s allowed below leaves room for a slow machine, while a connection
  // that is held still fails the test.
  Start({.header_timeout = 1s});
  RawClient trickle(Port()), silent(Port());
  // A byte every 100 ms would keep a per-read limit of 1 s satisfied forever.
  EXPECT_TRUE(ClosedWhileFeeding(trickle, 100ms, 15s)) << "a header fed slowly held its connection";
  EXPECT_TRUE(ClosedWhileFeeding(silent, 0ms, 15s)) << "a silent connection was kept";
  // An answered connection is kept for the next request, and closed once it idles that long.
  RawClient kept(Port());
  ASSERT_TRUE(kept.Send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(kept.Answer().status, 200);
  // The second request goes over the same connection, so its answer shows that the first one did
  // not end it.
  ASSERT_TRUE(kept.Send("GET /b HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(kept.Answer().body, "GET /b ?  @ x | ");
  EXPECT_TRUE(ClosedWhileFeeding(kept, 0ms, 15s));
}

TEST_F(ListenerTest, AtTheCapTheLongestWaitingHeaderMakesRoom) {
  // The loop below fills all 16 places with connections that never send a byte, so each of them is
  // still waiting for its header.
  Start({.max_connections = 16});
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 16; ++i) {
    idle.push_back(std::make_unique<RawClient>(Port()));
    // One at a time, so that they are accepted in this order.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (listener_->Connections() < idle.size() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(listener_->Connections(), idle.size());
  }
  // This is the seventeenth connection, which can be answered only if one of the 16 is given up
  // for it.
  RawClient page(Port());
  ASSERT_TRUE(page.Send("GET /page HTTP/1.1\r\nHost: x\r\n\r\n"));
  RawResponse r = page.Answer();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "GET /page ?  @ x | ");
  bool closed = false;
  idle.front()->Read(10s, &closed);
  EXPECT_TRUE(closed) << "the oldest waiting connection was kept";
  EXPECT_LE(listener_->Connections(), 16u);
}

// A program that ends right after deciding an answer (the update that hands over to its setup
// program) still gets it out: closing lets answers under way finish, closes idle connections at
// once and accepts no more.
TEST_F(ListenerTest, ClosingLetsAnswersUnderWayGoOut) {
  std::promise<void> started;
  std::promise<void> gate;
  // The handler is copied along with its plan, and a shared_future can be copied where a plain
  // future can only be moved.
  std::shared_future<void> opened = gate.get_future().share();
  Start({}, [&started, opened](const Request& head) {
    Plan plan = Echo(head);
    if (head.path == "/slow") {
      plan.handler = [&started, opened](Request&) {
        // A promise can be set only once, so /slow may be asked for only once in this test.
        started.set_value();
        opened.wait();
        return Response::Text(200, "done");
      };
    }
    return plan;
  });
  RawClient idle(Port());
  RawClient busy(Port());
  ASSERT_TRUE(busy.Send("GET /slow HTTP/1.1\r\nHost: h\r\n\r\n"));
  // Close must not begin before the handler is running, or there would be no answer under way for
  // it to wait for.
  ASSERT_EQ(started.get_future().wait_for(10s), std::future_status::ready);

  // Close blocks until the busy answer is out, and that needs the gate this thread opens further
  // down, so it has to run on another thread.
  auto closing = std::async(std::launch::async, [this] { listener_->Close(); });
  bool closed = false;
  idle.Read(5s, &closed);
  EXPECT_TRUE(closed) << "an idle connection was kept open by a closing listener";
  // The gate is still shut here, so a Close that has already returned would have abandoned the
  // answer.
  EXPECT_NE(closing.wait_for(100ms), std::future_status::ready) << "Close did not wait for the answer under way";
  gate.set_value();
  RawResponse r = busy.Answer();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "done");
  EXPECT_EQ(closing.wait_for(10s), std::future_status::ready);
  RawClient late(Port());
  EXPECT_FALSE(late.Connected());
}

TEST_F(ListenerTest, ProtocolDetails) {
  // The case with a 5000-byte header value goes over this limit; the other requests stay far below
  // it.
  Start({.header_limit = 4096});
  struct Case {
    const char* name;
    std::string request;
    int status;
    std::string body;
    bool closes;
  } cases[] = {
      {"decoded path, raw query", "GET /a%20b/%D0%BF?x=%20y+z HTTP/1.1\r\nHost: h\r\n\r\n", 200,
       "GET /a b/п ? x=%20y+z @ h | ", false},
      {"body and header names in any case", "POST /p HTTP/1.1\r\nHOST: h\r\ncontent-length: 3\r\n\r\nabc", 200,
       "POST /p ?  @ h | abc", false},
      {"HTTP/1.0 closes", "GET /old HTTP/1.0\r\n\r\n", 200, "GET /old ?  @  | ", true},
      {"asked to close", "GET /c HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", 200, "GET /c ?  @ h | ", true},
      {"malformed escape", "GET /%zz HTTP/1.1\r\nHost: h\r\n\r\n", 400, "400 Bad Request\n", true},
      {"not a request", "HELLO\r\n\r\n", 400, "400 Bad Request\n", true},
      {"absolute target", "GET http://h/x HTTP/1.1\r\nHost: h\r\n\r\n", 400, "400 Bad Request\n", true},
      {"header too large", "GET / HTTP/1.1\r\nX: " + std::string(5000, 'a') + "\r\n\r\n", 431,
       "431 Request Header Fields Too Large\n", true},
      {"body over the router's limit", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1025\r\n\r\n", 413,
       "request body too large\n", true},
  };
  // Each case gets a connection of its own, since many of them end with the server closing it.
  for (const auto& c : cases) {
    RawClient client(Port());
    ASSERT_TRUE(client.Send(c.request)) << c.name;
    RawResponse r = client.Answer();
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.head;
    EXPECT_EQ(r.body, c.body) << c.name;
    bool closed = false;
    // An expected close has up to 10 s to arrive; a connection that should stay open is watched
    // for 200 ms.
    client.Read(c.closes ? 10s : 200ms, &closed);
    EXPECT_EQ(closed, c.closes) << c.name;
  }

  // Pipelined requests on one connection are answered in order; HEAD gets the length, not the body.
  RawClient c(Port());
  ASSERT_TRUE(c.Send("HEAD /h HTTP/1.1\r\nHost: h\r\n\r\nGET /g HTTP/1.1\r\nHost: h\r\n\r\n"));
  std::string both;
  // Only the echo of the second request contains "GET /g", so finding it means that both answers
  // have come.
  while (both.find("GET /g") == std::string::npos) {
    std::string more = c.ReadSome(10s);
    ASSERT_FALSE(more.empty()) << both;
    both += more;
  }
  EXPECT_TRUE(both.starts_with("HTTP/1.1 200 OK\r\n")) << both;
  // The search starts at 1 to step over the status line of the first answer, which stands at 0.
  auto second = both.find("HTTP/1.1 200 OK\r\n", 1);
  ASSERT_NE(second, std::string::npos) << both;
  // This is the body a GET would have had. Its 17 characters must be announced as "Content-Length:
  // 17" although none of them is sent.
  const std::string head_body = "HEAD /h ?  @ h | ";
  EXPECT_NE(both.substr(0, second).find("Content-Length: " + std::to_string(head_body.size()) + "\r\n"),
            std::string::npos)
      << both;
  EXPECT_TRUE(both.substr(0, second).ends_with("\r\n\r\n")) << "HEAD answered with a body: " << both;
  EXPECT_TRUE(both.ends_with("\r\n\r\nGET /g ?  @ h | ")) << both;

  // A client that waits for leave to send its body gets it, then the answer.
  RawClient e(Port());
  // The two bytes of body are held back until the server has sent its interim answer.
  ASSERT_TRUE(e.Send("POST /e HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n"));
  std::string go;
  while (go.find("\r\n\r\n") == std::string::npos) {
    std::string more = e.ReadSome(10s);
    if (more.empty()) break;
    go += more;
  }
  // Comparing the whole text also shows that no final answer came before the body was sent.
  EXPECT_EQ(go, "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(e.Send("hi"));
  EXPECT_EQ(e.Answer().body, "POST /e ?  @ h | hi");
}

TEST(ListenerCloseTest, CloseBeforeServeEndsServeAtOnce) {
  auto l = Listener::Listen(0);
  ASSERT_TRUE(l.ok()) << l.error().text();
  (*l)->Close();
  // Serve runs on another thread so that the wait below can notice when it does not return.
  auto served = std::async(std::launch::async, [&] { return (*l)->Serve(Echo); });
  ASSERT_EQ(served.wait_for(10s), std::future_status::ready) << "Serve went on after Close";
  EXPECT_FALSE(served.get());
}

TEST(PoolTest, BlockedTasksGrowThePoolToItsBoundAndTheRestWait) {
  std::mutex mu;
  std::condition_variable cv;
  int running = 0, done = 0;
  bool release = false;
  // The pool is declared after the mutex, the condition and the counters its tasks refer to, so it
  // is destroyed before them.
  Pool pool(4);
  for (int i = 0; i < 6; ++i) {
    pool.Submit([&] {
      std::unique_lock lock(mu);
      ++running;
      cv.notify_all();
      // Waiting gives up the mutex, so the other tasks can count themselves in while this one
      // keeps its thread occupied.
      cv.wait(lock, [&] { return release; });
      ++done;
      cv.notify_all();
    });
  }
  std::unique_lock lock(mu);
  // No task can end before `release`, so of the six submitted four hold a thread each and two stay
  // queued.
  ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return running == 4; })) << running << " tasks started";
  EXPECT_EQ(pool.Threads(), 4u);
  release = true;
  cv.notify_all();
  // The two queued tasks find `release` already set and pass straight through, which brings the
  // count to six.
  EXPECT_TRUE(cv.wait_for(lock, 10s, [&] { return done == 6; })) << done << " tasks ended";
}

}  // namespace
}  // namespace quorvane::server::http
