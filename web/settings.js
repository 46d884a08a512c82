// The settings tab. The forms come later; until then it shows where the program keeps its files,
// and the program's own update state is read so the header can offer a newer version.
import { api } from './api.js';
import { $, setLabel } from './dom.js';

let stateOf = () => null;
let appRel = null;
export let appCheckedAt = 0;

export function initSettings(getState) {
  stateOf = getState;
}

export function fillSettings() {
  const s = stateOf();
  if (!s) return;
  $('about').textContent = `Quorvane ${s.version} · настройки: ${s.configDir}`;
}

export function fillRootHint() {}
export function checkKeys() {}

// Reads the program's update state; errors are shown only when the user asked.
export async function checkAppUpdate(fresh) {
  appCheckedAt = Date.now();
  try {
    appRel = await api(fresh ? '/api/appupdate?fresh=1' : '/api/appupdate');
  } catch {
    return;
  }
  const btn = $('app-update-btn');
  btn.hidden = !(appRel && appRel.newer);
  if (appRel && appRel.newer) setLabel(btn, `Обновить до ${appRel.latest}`);
}
