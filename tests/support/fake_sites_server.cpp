// The five fake sites as a program of their own, for tests written in other languages (the page
// and assistant tests in node) and for tests that start several programs.
//
//   fake_sites_server [--ignore-stdin] [scenario.json]
//
// Starts FakeSites with the five site models, fills them from the scenario file (fake_scenario.h
// describes it) and prints one JSON line:
//
//   {"port": 41234, "httpPort": 41235, "admin": "http://127.0.0.1:41236",
//    "env": {"QUORVANE_CONNECT_TO": "...", "QUORVANE_CA_FILE": "/tmp/.../ca.pem"}}
//
// "env" is what the program under test needs to reach the fakes under the real host names. It
// serves until its standard input closes (so it never outlives the test that started it) or it
// is sent SIGINT or SIGTERM; with --ignore-stdin only a signal ends it.
//
// The admin listener (plain HTTP on 127.0.0.1, its own port) answers:
//   GET  /requests[?host=H]  every request the fakes received, oldest first:
//                            [{"method", "host", "path", "query", "tls", "headers": [[name, value]], "body"}]
//   POST /reset              forgets the requests so far
//   POST /scenario           applies a further scenario (the same form as the file); 400 with the
//                            reason when it does not read
// POSTs must say Content-Type: application/json, which a web page cannot send to another origin
// without asking first; nothing here answers such a question.
#include <httplib.h>
#include <signal.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "support/fake_scenario.h"
#include "support/fakesites.h"

namespace {

using nlohmann::json;
using quorvane::testkit::FakeRequest;
using quorvane::testkit::FakeScenario;
using quorvane::testkit::FakeSites;

std::mutex stop_mu;
std::condition_variable stop_cv;
bool stop = false;

void requestStop() {
  {
    std::lock_guard lock(stop_mu);
    stop = true;
  }
  stop_cv.notify_all();
}

json requestJSON(const FakeRequest& r) {
  json headers = json::array();
  for (const auto& [k, v] : r.Headers) headers.push_back({k, v});
  return {{"method", r.Method}, {"host", r.Host},     {"path", r.Path}, {"query", r.Query},
          {"tls", r.TLS},       {"headers", headers}, {"body", r.Body}};
}

int fail(const std::string& message) {
  std::fprintf(stderr, "fake_sites_server: %s\n", message.c_str());
  return 2;
}

bool isJSONPost(const httplib::Request& req) {
  return req.get_header_value("Content-Type").starts_with("application/json");
}

int run(int argc, char** argv) {
  bool watch_stdin = true;
  std::string scenario_file;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--ignore-stdin") {
      watch_stdin = false;
    } else if (a.starts_with("-")) {
      return fail("unknown flag " + a + "; usage: fake_sites_server [--ignore-stdin] [scenario.json]");
    } else {
      scenario_file = a;
    }
  }

  // Signals are taken by one thread; every thread started below inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  json scenario = json::object();
  if (!scenario_file.empty()) {
    std::ifstream in(scenario_file);
    if (!in) return fail("cannot read " + scenario_file);
    std::stringstream text;
    text << in.rdbuf();
    try {
      scenario = json::parse(text.str());
    } catch (const json::exception& e) {
      return fail(scenario_file + " is not JSON: " + e.what());
    }
  }

  FakeSites sites;
  FakeScenario models(sites);
  if (std::string err = models.Apply(scenario); !err.empty()) return fail(scenario_file + ": " + err);

  httplib::Server admin;
  admin.Get("/requests", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string host = req.get_param_value("host");
    json out = json::array();
    for (const auto& r : sites.Requests()) {
      if (host.empty() || r.Host == host) out.push_back(requestJSON(r));
    }
    res.set_content(out.dump(), "application/json");
  });
  admin.Post("/reset", [&](const httplib::Request& req, httplib::Response& res) {
    if (!isJSONPost(req)) return void(res.status = 415);
    sites.ResetCounts();
    res.set_content("{}", "application/json");
  });
  admin.Post("/scenario", [&](const httplib::Request& req, httplib::Response& res) {
    if (!isJSONPost(req)) return void(res.status = 415);
    std::string err;
    try {
      err = models.Apply(json::parse(req.body));
    } catch (const json::exception& e) {
      err = std::string("not JSON: ") + e.what();
    }
    res.status = err.empty() ? 200 : 400;
    res.set_content(json{{"error", err}}.dump(), "application/json");
  });
  const int admin_port = admin.bind_to_any_port("127.0.0.1");
  if (admin_port <= 0) return fail("no port for the admin listener");
  std::thread admin_thread([&] { admin.listen_after_bind(); });

  json env = json::object();
  for (const auto& [k, v] : sites.Env()) env[k] = v;
  std::cout << json{{"port", sites.Port()},
                    {"httpPort", sites.HTTPPort()},
                    {"admin", "http://127.0.0.1:" + std::to_string(admin_port)},
                    {"env", env}}
                   .dump()
            << std::endl;

  std::thread signal_thread([&] {
    int sig = 0;
    sigwait(&signals, &sig);
    requestStop();
  });
  signal_thread.detach();
  if (watch_stdin) {
    std::thread stdin_thread([] {
      char buf[256];
      while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
      }
      requestStop();
    });
    stdin_thread.detach();
  }

  {
    std::unique_lock lock(stop_mu);
    stop_cv.wait(lock, [] { return stop; });
  }
  admin.stop();
  admin_thread.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int rc = run(argc, argv);  // the fakes are gone and their files removed
  std::fflush(nullptr);
  // The threads still waiting for a signal or for standard input are left as they are.
  ::_exit(rc);
}
