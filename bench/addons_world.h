// A game client of N addon folders, each known to a fake WoWInterface served over real HTTPS, and a
// manager over it: what the listing benchmarks run against.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "config/store.h"
#include "core/json.h"
#include "manager/manager.h"
#include "source/wowi/wowi.h"
#include "support/fake_game.h"
#include "support/fakesites.h"
#include "temp_dir.h"

namespace quorvane::bench {

namespace fs = std::filesystem;
using core::Json;

// Builds a complete listing scenario under one temporary folder: a game client with N addons, a
// data store, a cache, and the matching replies on a fake HTTPS server. The loop derives the files
// on disk and the served JSON from the same index, so the ID in a TOC and the UID in the listing
// agree. The manager is made last because it takes the store, the client and the site adapter. The
// destructor takes the manager down before the server, and the folder goes last.
struct World {
  fs::path dir;
  std::unique_ptr<testkit::FakeSites> fake;
  std::shared_ptr<config::Store> store;
  std::unique_ptr<manager::Manager> m;

  explicit World(int addons) {
    dir = quorvane::bench::MakeTempDir("quorvane-list-bench");
    fake = std::make_unique<testkit::FakeSites>();
    fake->Install();
    testkit::FakeGame game(dir / "game");
    game.BuildInfo({{"wow", "11.0.5.57689"}});
    game.Client("_retail_");
    Json list = Json::array();
    for (int i = 0; i < addons; ++i) {
      std::string uid = std::to_string(10000 + i);
      std::string folder = "Addon" + std::to_string(i);
      // Installed versions cycle through 1.0.0, 1.0.1 and 1.0.2, while the server offers 1.0.1 for
      // each addon. Addon4 has 4 % 3 = 1 and matches it; Addon5 has 1.0.2 and differs.
      testkit::TOCSpec spec{"Addon " + std::to_string(i),
                            "110005",
                            "1.0." + std::to_string(i % 3),
                            "Someone",
                            {"## X-WoWI-ID: " + uid, "## Notes: A sample addon for the benchmark"}};
      game.Addon("_retail_", folder,
                 {{folder + ".toc", testkit::TOCText(spec)},
                  {folder + ".lua", "-- code"},
                  {"Libs/LibStub/LibStub.toc", "## Interface: 110005\n"}});
      Json entry{{"UID", uid},
                 {"UICATID", "19"},
                 {"UIVersion", "1.0.1"},
                 {"UIDate", 1790000000000LL},
                 {"UIName", "Addon " + std::to_string(i)},
                 {"UIAuthorName", "Someone"},
                 {"UIFileInfoURL", "https://www.wowinterface.com/downloads/info" + uid},
                 {"UIDownloadTotal", "100"},
                 {"UIDownloadMonthly", "10"},
                 {"UIFavoriteTotal", "1"},
                 {"UICompatibility", Json::array({Json{{"version", "11.0.5"}, {"name", "The War Within"}}})},
                 {"UIDir", Json::array({folder})}};
      // The entry is copied into the list before the download fields are added below, so those
      // appear only in the per-addon details reply.
      list.push_back(entry);
      Json details = entry;
      details["UIMD5"] = std::string(32, '0');
      details["UIFileName"] = folder + ".zip";
      details["UIDownload"] = "https://cdn.wowinterface.com/downloads/getfile.php?id=" + uid;
      details["UIPending"] = "0";
      fake->Route("api.mmoui.com", "/v3/game/WOW/filedetails/" + uid + ".json",
                  testkit::Reply{.body = Json::array({details}).dump()});
    }
    fake->Route("api.mmoui.com", "/v3/game/WOW/filelist.json", testkit::Reply{.body = list.dump()});
    store = *config::Store::Open((dir / "data").string());
    (void)store->Claim();
    (void)store->Update([&](config::Settings& s) { s.WoWRoot = (dir / "game").string(); });
    auto client = source::NewClient(dir / "cache", "bench");
    // The adapter is built from the client object itself, so this must come before the pointer is
    // moved into the manager.
    auto wowi = source::NewWoWInterface(*client);
    m = std::make_unique<manager::Manager>(store, std::move(client), manager::Sites::Adapters{{"wowi", wowi}});
  }
  ~World() {
    m.reset();
    fake.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

}  // namespace quorvane::bench
