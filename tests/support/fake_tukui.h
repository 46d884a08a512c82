// A fake Tukui on FakeSites: the site's one addon list in its own shape under the real host,
// and the packages' downloads.
//
//   FakeTukui tukui(fake);
//   tukui.Add({.id = -2, .slug = "elvui", .name = "ElvUI", .version = "16.01",
//              .patch = {"12.1.5"}, .directories = {"ElvUI", "ElvUI_Options"}});
//   ... GET https://api.tukui.org/v1/addons lists it; its "url" serves its archive.
//
// The archive is built from the package's folders (each with a .toc naming the version and the
// package) unless the package brings its own bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fakesites.h"

namespace quorvane::testkit {

struct TukuiPackage {
  std::int64_t id = 0;  // the two big interfaces have negative ids
  std::string slug{};
  std::string name{};
  std::string author = "Tukz";
  std::string version{};
  std::vector<std::string> patch{};  // game versions, "12.1.5"
  std::vector<std::string> directories{};
  std::string lastUpdate = "2026-11-03";
  std::string smallDesc{};
  std::string desc{};
  std::string screenshot{};
  std::string logo{};  // "logo_square_url"
  std::string zip{};   // archive bytes; empty: one is built from the directories
};

class FakeTukui {
 public:
  static constexpr const char* kHost = "api.tukui.org";
  static constexpr const char* kList = "/v1/addons";

  explicit FakeTukui(FakeSites& sites);
  ~FakeTukui();
  FakeTukui(const FakeTukui&) = delete;
  FakeTukui& operator=(const FakeTukui&) = delete;

  // Adds a package, or replaces the one with the same slug; the list keeps the order of adding.
  void Add(TukuiPackage p);
  void Remove(const std::string& slug);
  // The list (not the downloads) answers this instead, until called with nothing.
  void Fail(std::optional<Reply> reply);

  // Where a package's current archive is downloaded from.
  static std::string DownloadURL(const TukuiPackage& p);
  // The archive served for a package (the built one when it brings none).
  std::string Archive(const std::string& slug) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quorvane::testkit
