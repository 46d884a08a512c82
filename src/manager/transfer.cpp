// The addon list: written from a client's addons, read back (strictly: it comes from a file), and
// turned into a plan of what to install on this computer, which then runs through the ordinary
// installation.
#include "manager/transfer.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "core/json.h"
#include "core/strings.h"
#include "core/tasks.h"
#include "manager/backups.h"
#include "manager/manager.h"
#include "wow/names.h"

namespace quorvane::manager {

namespace {

// Installations of an import at once, as when updating all: quick without hammering the sites.
constexpr std::size_t kInstallsAtOnce = 2;
// Lookups only ask a site about its release and move no folders, so PlanImport lets more of them
// overlap than installations.
constexpr std::size_t kLookupsAtOnce = 6;

// For a document that doesn't carry the list's own "format" mark. Once the mark is found, a broken
// member is reported through malformed, which says what is wrong.
core::Error foreign() { return core::Error::New("это не список аддонов Quorvane"); }

core::Error malformed(const std::string& why) { return core::Error::New("список аддонов повреждён: " + why); }

// A member that may be missing or null; any other type than the wanted one is an error.
template <typename T>
core::Error optional(const core::Value& obj, std::string_view key, T& out, const std::string& where) {
  // A missing or null member leaves `out` as it was, so the caller's default stands. The template
  // serves bool and std::string: whatever isn't bool is checked and read as a string.
  const core::Value* v = core::Find(obj, key);
  if (!v || v->is_null()) return {};
  if constexpr (std::is_same_v<T, bool>) {
    if (!v->is_boolean()) return malformed(fmt::format("{}поле «{}» не логическое значение", where, key));
  } else {
    if (!v->is_string()) return malformed(fmt::format("{}поле «{}» не строка", where, key));
  }
  out = v->get<T>();
  return {};
}

// `n` is the entry's position counted from one, as the messages show it. The first fault found
// refuses the entry, and ReadAddonList then refuses the whole list.
core::Result<ListedAddon> readAddon(const core::Value& e, std::size_t n) {
  const std::string where = fmt::format("у записи {} ", n);
  if (!e.is_object()) return malformed(fmt::format("запись {} не объект", n));
  ListedAddon a;
  // The braced list runs all five reads, left to right, before the loop looks at the first result.
  // With several bad members the error named is therefore the first in this order.
  for (core::Error err :
       {optional(e, "name", a.Name, where), optional(e, "source", a.Source, where), optional(e, "id", a.ID, where),
        optional(e, "version", a.Version, where), optional(e, "ignored", a.Ignored, where)}) {
    if (err) return err;
  }
  if (const core::Value* folders = core::Find(e, "folders"); folders && !folders->is_null()) {
    if (!folders->is_array()) return malformed(where + "поле «folders» не список");
    for (const auto& f : *folders) {
      // The names are looked up in the AddOns folder: only plain folder names, never paths.
      if (!f.is_string() || !plainName(f.get<std::string>())) {
        return malformed(where + "недопустимое имя папки " +
                         core::Quote(f.is_string() ? f.get<std::string>() : f.dump()));
      }
      a.Folders.push_back(f.get<std::string>());
    }
  }
  // A blank name falls back to the main folder, then to the id: an entry holding only "id": "42"
  // is shown as "42". An entry with none of these is still accepted, with an empty name.
  if (core::TrimSpace(a.Name).empty()) a.Name = a.Folders.empty() ? a.ID : a.Folders.front();
  return a;
}

// The id comes from a file and may be one this program doesn't know; it is then shown as written.
std::string flavorName(const std::string& id) {
  for (const auto& f : wow::Flavors()) {
    if (f.ID == id) return f.Name;
  }
  return id;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const ListedAddon& a) {
  j = nlohmann::ordered_json::object();
  j["name"] = a.Name;
  // Source and id are useful only together: PlanImport treats an addon with just one of them as
  // having no known site. Half a pair is therefore not written.
  if (!a.Source.empty() && !a.ID.empty()) {
    j["source"] = a.Source;
    j["id"] = a.ID;
  }
  j["version"] = a.Version;
  j["folders"] = a.Folders;
  j["ignored"] = a.Ignored;
}

void to_json(nlohmann::ordered_json& j, const AddonList& l) {
  j = nlohmann::ordered_json::object();
  j["format"] = kListFormat;
  j["version"] = kListVersion;
  j["client"] = l.Client;
  j["flavor"] = l.Flavor;
  j["exported"] = core::TimeJSON(l.Exported);
  j["addons"] = l.Addons;
}

void to_json(nlohmann::ordered_json& j, const ImportItem& i) {
  j = nlohmann::ordered_json::object();
  j["name"] = i.Name;
  j["source"] = i.Source;
  j["id"] = i.ID;
  j["action"] = i.Action;
  j["reason"] = i.Reason;
  core::PutOmitEmpty(j, "op", i.Op);
}

// The checks go from the outside in: the format mark, the version number, the plain members, then
// the addons. Nothing is returned until every entry has been read, so a caller never gets part of
// a list.
core::Result<AddonList> ReadAddonList(const core::Value& doc) {
  if (!doc.is_object()) return foreign();
  const core::Value* format = core::Find(doc, "format");
  if (!format || !format->is_string() || format->get<std::string>() != kListFormat) return foreign();
  const core::Value* version = core::Find(doc, "version");
  if (!version || !version->is_number_integer()) return malformed("нет номера формата");
  const auto v = version->get<std::int64_t>();
  // Checked before the other members are read, since a later format may shape them differently.
  // Version 2 gets the advice to update, while 0 is called unknown below.
  if (v > kListVersion) {
    return core::Error::New(fmt::format(
        "список сохранён более новой версией Quorvane (формат {}): обновите программу, чтобы его прочитать", v));
  }
  if (v < 1) return malformed(fmt::format("неизвестный номер формата {}", v));
  AddonList l;
  std::string exported;
  for (core::Error err : {optional(doc, "client", l.Client, ""), optional(doc, "flavor", l.Flavor, ""),
                          optional(doc, "exported", exported, "")}) {
    if (err) return err;
  }
  // The date is informative only: a missing or unreadable one doesn't refuse the list but leaves
  // Exported at its zero time.
  if (auto t = core::ParseRFC3339(exported)) l.Exported = *t;
  const core::Value* addons = core::Find(doc, "addons");
  if (!addons || !addons->is_array()) return malformed("в нём нет перечня аддонов «addons»");
  if (addons->size() > kMaxListAddons) {
    return core::Error::New(
        fmt::format("в списке больше {} аддонов — это не список, сохранённый Quorvane", kMaxListAddons));
  }
  for (std::size_t i = 0; i < addons->size(); ++i) {
    auto a = readAddon((*addons)[i], i + 1);
    if (!a) return a.error();
    l.Addons.push_back(std::move(*a));
  }
  return l;
}

core::Result<AddonList> ParseAddonList(std::string_view text) {
  // The size is checked before parsing, so an oversized file costs no parsing work.
  if (text.size() > kMaxListBytes) {
    return core::Error::New(kListTooBig);
  }
  auto doc = core::ParseJSON(text);
  if (!doc) return malformed("это не JSON (" + doc.error().text() + ")");
  return ReadAddonList(*doc);
}

// Writes one entry per group of folders in the current client, whether or not a package record
// exists for it. The main folder is the group's first, so a group must hold at least one.
core::Result<AddonList> Manager::Export(const core::Context& ctx) {
  auto install = Current();
  if (!install) return install.error();
  auto grouped = grouping_.groups(ctx, *install, sites_.view());
  if (!grouped) return grouped.error();
  const config::InstallState state = Store->Install(install->AddOnsDir);
  AddonList l;
  l.Client = install->Client;
  l.Flavor = install->Flavor.ID;
  l.Exported = clock_.Now();
  for (const group& g : grouped->groups) {
    const wow::Folder& main = *g.folders.front();
    ListedAddon a;
    // The package record's name wins, then the title from the main folder's TOC, then the folder's
    // own name, which is there even for an addon with neither.
    a.Name = firstNonEmpty({g.pkg ? g.pkg->Name : "", main.TOC.Title, main.Name});
    a.Version = g.pkg && !core::TrimSpace(g.pkg->Version).empty() ? g.pkg->Version : main.TOC.Version;
    a.Folders = g.names();
    // Ignored addons are recorded by group key, the same key that ignoreInstalled hands to
    // SetIgnored on the importing side.
    a.Ignored = std::find(state.Ignored.begin(), state.Ignored.end(), g.key()) != state.Ignored.end();
    // Development copies come from nowhere; any other addon from its record, else from the
    // first site it was found on that can be asked (the first at all when none can be here).
    if (g.protectedReason().empty()) {
      if (g.pkg) {
        a.Source = g.pkg->Source;
        a.ID = g.pkg->ID;
      } else if (!g.cands.empty()) {
        auto usable = std::find_if(g.cands.begin(), g.cands.end(), [](const Candidate& c) { return c.Usable; });
        const Candidate& c = usable != g.cands.end() ? *usable : g.cands.front();
        a.Source = c.Source;
        a.ID = c.ID;
      }
    }
    l.Addons.push_back(std::move(a));
  }
  return l;
}

// Asks the site whether the addon can be installed in this client. An empty result means yes;
// anything else is the text shown as the reason. `list_flavor` is empty unless the list was made
// for another flavor, and then it explains a missing file.
std::string Manager::importReason(const core::Context& ctx, const ImportItem& item, const wow::Install& install,
                                  const std::string& list_flavor) {
  const std::string S = sites_.name(item.Source);
  auto project = releases_.project(ctx, item.Source, item.ID);
  if (!project) return project.error().text();
  const source::LatestResult got = releases_.latest(ctx, item.Source, *project, false, install);
  const core::Error& err = got.err;
  if (!err)
    return got.release.DownloadURL.empty() ? "автор запретил скачивание с " + S + " сторонними программами" : "";
  if (err.Is(source::ErrNoFile)) {
    std::string why = "на " + S + " нет файла для " + install.Flavor.Name;
    return list_flavor.empty() ? why : "список сделан для " + list_flavor + ", а " + why;
  }
  if (err.Is(source::ErrNotFound)) return "аддон не найден на " + S;
  if (err.Is(source::ErrNoDownload)) return "автор запретил скачивание с " + S + " сторонними программами";
  if (source::IsKeyError(err)) return S + ": " + source::Short(err);
  return err.text();
}

// Works in two passes. The first settles what can be told from the client's folders and the state
// of the sites, and marks the rest "install"; the second asks the sites about those and turns the
// ones that can't be had into "unavailable". The plan keeps the list's order and length.
core::Result<std::vector<ImportItem>> Manager::PlanImport(const core::Context& ctx, const AddonList& list) {
  auto install = Current();
  if (!install) return install.error();
  const Sites::View view = sites_.view();
  auto grouped = grouping_.groups(ctx, *install, view);
  if (!grouped) return grouped.error();
  // Both the recorded package and every candidate site count, so an addon installed from one site
  // is recognised when the list names another site it is known on.
  std::set<std::string> ids, folders;
  for (const group& g : grouped->groups) {
    if (g.pkg) ids.insert(candidateKey(g.pkg->Source, g.pkg->ID));
    for (const auto& c : g.cands) ids.insert(candidateKey(c.Source, c.ID));
    for (const auto& n : g.names()) folders.insert(wow::FolderKey(n));
  }
  // A list from another flavor's client says so with each addon that has no file for this one.
  const std::string other_flavor =
      !list.Flavor.empty() && list.Flavor != install->Flavor.ID ? flavorName(list.Flavor) : "";

  std::vector<ImportItem> plan;
  std::vector<std::size_t> lookups;
  std::set<std::string> planned;
  for (const ListedAddon& a : list.Addons) {
    ImportItem it{.Name = a.Name,
                  .Source = a.Source,
                  .ID = a.ID,
                  .Folders = a.Folders,
                  .Ignored = a.Ignored,
                  .ClientDir = install->Dir};
    const bool sourced = !a.Source.empty() && !a.ID.empty();
    // The empty check matters: all_of is true for an empty range, and an entry without folders
    // would otherwise pass as already installed.
    const bool all_there = !a.Folders.empty() && std::all_of(a.Folders.begin(), a.Folders.end(), [&](const auto& f) {
      return folders.count(wow::FolderKey(f)) > 0;
    });
    const std::string key = candidateKey(a.Source, a.ID);
    auto set = [&](const char* action, std::string reason) {
      it.Action = action;
      it.Reason = std::move(reason);
    };
    // The order decides the answer: an addon already in the client is "present" even if its site
    // is unknown or unusable. A repeat is caught before the site checks, as its first entry has
    // already passed them.
    if (all_there || (sourced && ids.count(key))) {
      set("present", "");
    } else if (!sourced) {
      set("unavailable", "сайт аддона неизвестен: его ставили не через Quorvane");
    } else if (planned.count(key)) {
      set("present", "повторяется в списке");
    } else if (!sites_.adapter(a.Source)) {
      set("unavailable", "неизвестный источник " + core::Quote(a.Source));
    } else if (!view.usable(a.Source)) {
      set("unavailable", "источник " + sites_.name(a.Source) + " недоступен: " + view.why(a.Source));
    } else {
      set("install", "");
      planned.insert(key);
      // This is the index the item gets from the push_back below. Indexes are kept because the
      // growing vector may move its elements, which would break pointers.
      lookups.push_back(plan.size());
    }
    plan.push_back(std::move(it));
  }
  // The plan no longer grows here and the indexes are distinct, so each task changes its own
  // element without a lock.
  core::ForEachLimited(lookups.size(), kLookupsAtOnce, [&](std::size_t k) {
    ImportItem& it = plan[lookups[k]];
    if (std::string reason = importReason(ctx, it, *install, other_flavor); !reason.empty()) {
      it.Action = "unavailable";
      it.Reason = std::move(reason);
    }
  });
  // A cancelled lookup may have left its error as an addon's reason, so the whole plan is dropped.
  if (ctx.Done()) return ctx.Err();
  return plan;
}

void Manager::RunImport(const std::vector<ImportItem>& plan, const std::function<core::Context(std::size_t)>& each,
                        const ImportDone& done) {
  std::vector<std::size_t> todo;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (plan[i].Action == "install") todo.push_back(i);
  }
  core::ForEachLimited(todo.size(), kInstallsAtOnce, [&](std::size_t k) {
    const std::size_t i = todo[k];
    const ImportItem& item = plan[i];
    const core::Context ctx = each(i);
    // The lambda turns an early return into this item's result, so `done` hears of failures too.
    // The client is checked again for each item because the choice can change between
    // installations.
    auto result = [&]() -> core::Result<InstallResult> {
      auto install = plannedClient(item.ClientDir);
      if (!install) return install.error();
      return installInto(ctx, *install, item.Source, item.ID, false);
    }();
    // The ignore mark follows a successful installation, when there is a folder to find the addon
    // by. Failing to set it doesn't turn the installation into a failure.
    if (result && item.Ignored && !result->Folders.empty()) {
      (void)ignoreInstalled(ctx, item.ClientDir, result->Folders.front());
    }
    if (done) done(i, result);
  });
}

// The player may choose another client while a list installs: what is left of it then fails
// instead of landing in a client it was not planned for.
core::Result<wow::Install> Manager::plannedClient(const std::string& client_dir) {
  auto install = Current();
  if (install && install->Dir != client_dir) return core::Error::New(kImportClientChanged);
  return install;
}

// Groups the folders afresh, since the key to ignore belongs to a group that may not have existed
// before the installation. If no group holds the folder, nothing is marked and no error is
// returned.
core::Error Manager::ignoreInstalled(const core::Context& ctx, const std::string& client_dir,
                                     const std::string& folder) {
  auto install = plannedClient(client_dir);
  if (!install) return install.error();
  auto grouped = grouping_.groups(ctx, *install, sites_.view());
  if (!grouped) return grouped.error();
  const std::string wanted = wow::FolderKey(folder);
  for (const group& g : grouped->groups) {
    const auto names = g.names();
    if (std::none_of(names.begin(), names.end(), [&](const auto& n) { return wow::FolderKey(n) == wanted; })) continue;
    return SetIgnored(ctx, g.key(), true);
  }
  return {};
}

}  // namespace quorvane::manager
