// Outdated page: why this version is stopped, and the one-step update.
import { call, cvT, failureText, showStatus } from './bridge.js';

const update = document.getElementById('update');
const status = document.getElementById('status');

call('version_status').then((gate) => {
  document.getElementById('cur').textContent = gate.current;
  if (gate.minimum) document.getElementById('min').textContent = gate.minimum;
  document.getElementById('why').textContent = gate.reason || '';
}, () => {});

update.addEventListener('click', () => {
  update.disabled = true;
  showStatus(status, cvT('outdated.working', 'Downloading and installing the update…'));
  // On success the program restarts, so only a failure comes back.
  call('install_update').catch((err) => {
    showStatus(status, failureText(err, cvT('outdated.failed', 'Update failed')), 'error');
    update.disabled = false;
  });
});
