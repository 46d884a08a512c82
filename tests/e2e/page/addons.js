// Addons as the program describes them to the page: site records, the cards made of them, the
// catalogues and their categories, in the shapes of the program's answers.

const PAGES = {
  curseforge: (id) => `https://www.curseforge.com/wow/addons/${id}`,
  wowi: (id) => `https://www.wowinterface.com/downloads/info${id}`,
  tukui: (id) => `https://tukui.org/addons/${id}`,
  wago: (id) => `https://addons.wago.io/addons/${id}`,
  github: (id) => `https://github.com/${id}`,
};

// One project on one site.
export function addon(source, id, name, more = {}) {
  return {
    source, id: String(id), name, summary: `${name} does one thing well.`, author: 'Someone', url: PAGES[source](id),
    thumb: '', downloads: 1000, updated: '2026-11-02T10:00:00Z', version: '1.0', compat: 'yes', ...more,
  };
}

// A card: the first record names it; counts are the largest, the date the latest.
export function card(...sources) {
  const [first] = sources;
  return {
    name: first.name,
    summary: sources.find((s) => s.summary)?.summary || '',
    author: sources.find((s) => s.author)?.author || '',
    thumb: sources.find((s) => s.thumb)?.thumb || '',
    downloads: Math.max(...sources.map((s) => s.downloads || 0)),
    stars: Math.max(...sources.map((s) => s.stars || 0)),
    likes: Math.max(...sources.map((s) => s.likes || 0)),
    updated: sources.map((s) => s.updated).sort().at(-1),
    compat: first.compat,
    sources,
  };
}

export const CATALOGS = [
  { id: 'curseforge', name: 'CurseForge', ready: true, sorts: ['popular', 'trending', 'new', 'updated'] },
  { id: 'wowi', name: 'WoWInterface', ready: true, sorts: ['popular', 'trending', 'liked', 'new', 'updated'] },
];

// The categories of both catalogues merged, as the program sorts them (by name).
export const CATEGORIES = [
  { id: 'curseforge:1018+wowi:19', name: 'Action Bars', sites: ['curseforge', 'wowi'], icon: 'https://media.forgecdn.net/avatars/6/1/bars.png' },
  { id: 'curseforge:1001+wowi:55', name: 'Auction & Economy', sites: ['curseforge', 'wowi'] },
  { id: 'curseforge:1006+wowi:147', name: 'Bags & Inventory', sites: ['curseforge', 'wowi'] },
  { id: 'curseforge:1002+wowi:94', name: 'Boss Encounters', sites: ['curseforge', 'wowi'] },
  { id: 'curseforge:1009+wowi:20', name: 'Chat & Communication', sites: ['curseforge', 'wowi'] },
  { id: 'curseforge:1014+wowi:45', name: 'Combat', sites: ['curseforge', 'wowi'] },
  { id: 'wowi:150', name: 'Compilations', sites: ['wowi'], count: 1312 },
  { id: 'curseforge:1005+wowi:22', name: 'Map & Minimap', sites: ['curseforge', 'wowi'] },
  { id: 'curseforge:1021+wowi:58', name: 'Raid Frames', sites: ['curseforge', 'wowi'], parent: 'curseforge:1020+wowi:39' },
  { id: 'curseforge:1020+wowi:39', name: 'Unit Frames', sites: ['curseforge', 'wowi'] },
];
