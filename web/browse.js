// The catalogue tab. Browsing the sites and searching them come later; until then the tab keeps
// its search box (so the search fragment and "find a source" land somewhere) and says so.
import { $ } from './dom.js';
import { isZipPath, checkLocalPath } from './local.js';

export function closePreview() {}
export function closeSearchHelp() {}
export function openCatalogue() {}
export function resetCatalogue() {}
export function rerunSearch() {}

export function focusSearch() {
  const box = $('browse-search-input');
  box.focus();
  box.setSelectionRange(box.value.length, box.value.length);
}

// Puts a name into the search box and shows the catalogue with it.
export function searchFor(text, show) {
  $('browse-search-input').value = text;
  show('search');
}

export function initBrowse() {
  $('browse-search').addEventListener('submit', (e) => {
    e.preventDefault();
    // A zip archive on this computer is not searched for: it is checked and offered.
    const text = $('browse-search-input').value;
    if (isZipPath(text)) checkLocalPath(text);
  });
}

