// Update-ready page: restart into the verified update now, or leave it for the next quit.
import { call, cvT, failureText, showStatus } from './bridge.js';

const restart = document.getElementById('restart');
const later = document.getElementById('later');
const status = document.getElementById('status');

function fail(err) {
  showStatus(status, failureText(err, cvT('ready.failed', 'Could not install the update')), 'error');
  restart.disabled = false;
  later.disabled = false;
}

call('pending_update').then((version) => {
  if (version) document.getElementById('ver').textContent = version;
}, () => {});

restart.addEventListener('click', () => {
  restart.disabled = true;
  later.disabled = true;
  showStatus(status, cvT('ready.working', 'Installing the update…'));
  // On success the program restarts, so only a failure comes back.
  call('restart_to_update').catch(fail);
});

later.addEventListener('click', () => {
  call('update_later').catch(fail);
});
