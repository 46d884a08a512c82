// The page talks to the program with the token that the program wrote into it.
const token = document.querySelector('meta[name="token"]').content;

async function ping() {
  try {
    const res = await fetch('/api/ping', { headers: { 'X-Token': token } });
    document.getElementById('status').textContent = res.ok ? 'Программа работает' : 'Нет связи с программой';
  } catch {
    document.getElementById('status').textContent = 'Нет связи с программой';
  }
}

ping();
setInterval(ping, 20000);
