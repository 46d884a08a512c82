// The tool table, the argument reader and the pieces every changing tool shares.
#include "mcp/tools.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "core/endpoints.h"
#include "core/json.h"
#include "manager/ops.h"
#include "mcp/mcp.h"

namespace quorvane::mcp {

namespace {

using core::Json;

Json prop(const char* type, const char* description) { return Json{{"type", type}, {"description", description}}; }

// An object schema with these properties (in order), no others, and the required ones.
std::shared_ptr<const Json> schema(Json properties = Json::object(), std::vector<std::string> required = {}) {
  Json s{{"type", "object"}, {"properties", std::move(properties)}, {"additionalProperties", false}};
  if (!required.empty()) s["required"] = required;
  return std::make_shared<const Json>(std::move(s));
}

}  // namespace

std::vector<Tool> buildTools() {
  const std::string update_host = core::Endpoints::HostOf(core::GetEndpoints().AppUpdate);
  return {
      {"get_status", "Status",
       "The program version (and whether a newer one is out), the WoW clients found, the client being managed and "
       "its AddOns folder, and where backups go.",
       schema(), true, false, status},
      {"list_addons", "List installed addons",
       "The addons installed in the managed client, grouped as the program sees them (one addon may be several "
       "folders), each with its key, version, source site and status: ok, update (a newer release is out), unlinked "
       "(no source known), protected (a development copy, never touched), and others. check_updates asks the sites "
       "now instead of using what was checked recently.",
       schema(Json{{"check_updates", prop("boolean", "Ask the sites for new releases now (slower).")},
                   {"only_updates", prop("boolean", "Return only the addons that have an update.")}}),
       true, false, list},
      {"search_addons", "Search addons",
       "Searches CurseForge, Wago, WoWInterface, Tukui and GitHub at once for addons that fit the managed client. "
       "The query may be a name, a page address, a GitHub repository or a project number. Each result lists the "
       "sites it is on, with source and id for install_addon.",
       schema(Json{{"query", prop("string", "What to look for.")},
                   {"include_incompatible",
                    prop("boolean", "Also show results the sites mark as not made for this client.")},
                   {"limit", prop("integer", "At most this many results (default 10).")}},
              {"query"}),
       true, false, search},
      {"install_addon", "Install an addon",
       "Installs an addon into the managed client: either url (an addon page on CurseForge, WowAce, WoWInterface or "
       "GitHub) or source and id from search_addons. An installed addon is reinstalled; its old folders go to the "
       "backup. force installs even when the archive has no TOC for this client or is unpackaged source code; use "
       "it only after the user agrees.",
       schema(Json{{"url", prop("string", "Address of the addon's page.")},
                   {"source", Json{{"type", "string"},
                                   {"enum", {"curseforge", "wago", "wowi", "github", "tukui"}},
                                   {"description", "Site of the addon (with id)."}}},
                   {"id", prop("string", "Project id on that site, or owner/repo on GitHub.")},
                   {"force", prop("boolean", "Install despite a compatibility warning.")}}),
       false, false, install},
      {"update_addons", "Update addons",
       "Updates installed addons to their latest release: the given keys (from list_addons), or with all every "
       "addon that has an update. Old folders go to the backup.",
       schema(Json{{"keys", Json{{"type", "array"},
                                 {"items", Json{{"type", "string"}}},
                                 {"description", "Keys of the addons to update."}}},
                   {"all", prop("boolean", "Update every addon with an update (checks the sites first).")},
                   {"force", prop("boolean", "Update despite a compatibility warning.")}}),
       false, false, update},
      {"remove_addon", "Remove an addon",
       "Removes an installed addon (by key from list_addons): its folders are moved to the backup folder, not "
       "deleted. Saved settings (WTF) stay.",
       schema(Json{{"key", prop("string", "Key of the addon.")}}, {"key"}), false, true, remove},
      {"select_client", "Select the WoW client",
       "Chooses which WoW client the other tools manage, by its folder name from get_status (for example _forever_ "
       "or _retail_).",
       schema(Json{{"client", prop("string", "Client folder name.")}}, {"client"}), false, false, selectClient},
      {"update_app", "Update Quorvane",
       "Downloads the newest version of the program from " + update_host +
           ", checks its checksum and installs it. The program restarts, so the MCP server is gone for a few seconds.",
       schema(), false, false, updateApp},
      {"list_backups", "List backups",
       "The dated backups of the managed client, newest first: those holding folders of the addon key (from "
       "list_addons; a removed addon's key still finds its backups), or every backup without a key. Each names the "
       "backup for restore_addon and gives its date, the addon's key, title, version and folders, its size in bytes "
       "and whether that addon is installed now.",
       schema(Json{{"key", prop("string", "Key of the addon; leave it out for every backup.")}}), true, false,
       listBackups},
      {"restore_addon", "Restore an addon from a backup",
       "Puts an addon back as a backup holds it (backup: a name from list_backups). The addon's current folders go "
       "to a new backup first and the backup itself stays. The addon keeps its source site, so the next check "
       "offers its update again.",
       schema(
           Json{{"key", prop("string", "Key of the addon (from list_backups); the backup's own addon when left out.")},
                {"backup", prop("string", "Name of the backup (from list_backups).")}},
           {"backup"}),
       false, true, restore},
  };
}

// ---- arguments ----

Args::Args(const core::Value& args) : args_(args) {
  if (!args_.is_object()) {
    err_ = core::Error::New(
        fmt::format("неверные аргументы: json: cannot unmarshal {} into the arguments object", args_.type_name()));
  }
}

const core::Value* Args::field(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  const core::Value* v = core::FindFold(args_, key);
  return v && !v->is_null() ? v : nullptr;
}

void Args::wrongType(const core::Value& value, std::string_view key, std::string_view type) {
  if (err_) return;
  err_ = core::Error::New(fmt::format("неверные аргументы: json: cannot unmarshal {} into field {} of type {}",
                                      value.type_name(), key, type));
}

std::string Args::String(std::string_view key) {
  const core::Value* v = field(key);
  if (!v) return {};
  if (!v->is_string()) {
    wrongType(*v, key, "string");
    return {};
  }
  return v->get<std::string>();
}

bool Args::Bool(std::string_view key) {
  const core::Value* v = field(key);
  if (!v) return false;
  if (!v->is_boolean()) {
    wrongType(*v, key, "bool");
    return false;
  }
  return v->get<bool>();
}

std::int64_t Args::Int(std::string_view key) {
  const core::Value* v = field(key);
  if (!v) return 0;
  if (v->is_number_integer()) {
    if (v->is_number_unsigned() && v->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
      wrongType(*v, key, "int");
      return 0;
    }
    return v->get<std::int64_t>();
  }
  // A whole number written with a fraction or an exponent ("5.0", "1e1") is still that number.
  if (v->is_number_float()) {
    double d = v->get<double>();
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e15) return static_cast<std::int64_t>(d);
  }
  wrongType(*v, key, "int");
  return 0;
}

std::vector<std::string> Args::Strings(std::string_view key) {
  const core::Value* v = field(key);
  if (!v) return {};
  if (!v->is_array()) {
    wrongType(*v, key, "[]string");
    return {};
  }
  std::vector<std::string> out;
  for (const auto& e : *v) {
    if (e.is_null()) {
      out.emplace_back();
    } else if (e.is_string()) {
      out.push_back(e.get<std::string>());
    } else {
      wrongType(e, key, "string");
      return {};
    }
  }
  return out;
}

// ---- shared by the changing tools ----

BusyScope::BusyScope(const Server& s) : s_(s) {
  if (s_.hooks().Busy) s_.hooks().Busy(1);
}

BusyScope::~BusyScope() {
  if (s_.hooks().Busy) s_.hooks().Busy(-1);
}

core::Error forceHint(const core::Error& err) {
  if (err.As<manager::IncompatibleError>() || err.As<manager::UnpackagedError>()) {
    return core::Error::New(err.text() + " (можно поставить с force=true, если пользователь согласен)");
  }
  return err;
}

void changed(const Server& s) {
  if (s.hooks().Changed) s.hooks().Changed();
}

}  // namespace quorvane::mcp
