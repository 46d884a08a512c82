// The tool table and the pieces every changing tool shares.
#include "mcp/tools.h"

#include <fmt/format.h>

#include "core/endpoints.h"
#include "core/json.h"
#include "manager/ops.h"
#include "mcp/mcp.h"

namespace quorvane::mcp {

namespace {

using core::Json;

// Builds the table that tools/list shows and tools/call searches, tying each tool's name, texts
// and argument schema to the function that runs it. prop and schema put the argument schemas
// together; they inform the client, while run hands arguments over without testing them against
// the schema, so the tool functions check their own input. The remaining pieces serve the changing
// tools: a BusyScope is held around the work, forceHint rewords a failed install or update, and
// changed is called after a success.
Json prop(const char* type, const char* description) { return Json{{"type", type}, {"description", description}}; }

// An object schema with these properties (in order), no others, and the required ones.
std::shared_ptr<const Json> schema(Json properties = Json::object(), std::vector<std::string> required = {}) {
  // Json keeps insertion order, so the assistant sees the properties in the order they are written
  // in the table.
  Json s{{"type", "object"}, {"properties", std::move(properties)}, {"additionalProperties", false}};
  // Left out when empty, since older JSON Schema drafts do not allow an empty list. install_addon
  // names no required argument because either url or source with id will do; a schema built here
  // cannot say that, so install tests it.
  if (!required.empty()) s["required"] = required;
  // Shared and const, so copies of a Tool point to one schema. The pointer also lets tools.h
  // declare the field with only the forward declaration of the JSON type.
  return std::make_shared<const Json>(std::move(s));
}

}  // namespace

// Server::New calls this once and keeps the result. Names must differ, because call runs the first
// tool whose name matches.
std::vector<Tool> buildTools() {
  // Read when the table is built, so the update_app description keeps naming this host for the
  // life of the endpoint.
  const std::string update_host = core::Endpoints::HostOf(core::GetEndpoints().AppUpdate);
  // Entries are filled by position: name, title, description, schema, readOnly, destructive,
  // function. The two flags are both bool, so swapping them still compiles but changes the hints
  // the client gets. For example, "true, false" on list_addons announces a tool that only reads,
  // and "false, true" on remove_addon a destructive one. Installing and updating are marked
  // neither read-only nor destructive.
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

// ---- shared by the changing tools ----

BusyScope::BusyScope(const Server& s) : s_(s) {
  // The hook takes a change, not a total: two scopes alive at once send 1 twice, and the count is
  // back where it was after both have sent -1. The test is needed because calling an empty
  // std::function throws.
  if (s_.hooks().Busy) s_.hooks().Busy(1);
}

// Runs on each way out of a tool, early error returns included, so the count cannot stay raised.
// The server must outlive the scope, and the hook must not throw here, since an exception leaving
// a destructor ends the program.
BusyScope::~BusyScope() {
  if (s_.hooks().Busy) s_.hooks().Busy(-1);
}

// Only the two failures that force is meant for get the hint, which says that force=true may be
// used if the user agrees. Other errors come back as they were, so the assistant is not invited to
// retry them by force.
core::Error forceHint(const core::Error& err) {
  if (err.As<manager::IncompatibleError>() || err.As<manager::UnpackagedError>()) {
    // The new error is built from the text alone, so code that needs the original error's type
    // must test it before calling this.
    return core::Error::New(err.text() + " (можно поставить с force=true, если пользователь согласен)");
  }
  return err;
}

// Call it after the manager has succeeded, not before, because the page answers by reading its
// list again. install and remove call it once per success, update once for a whole round.
void changed(const Server& s) {
  if (s.hooks().Changed) s.hooks().Changed();
}

}  // namespace quorvane::mcp
