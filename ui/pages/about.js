// About page: the version and a manual update check.
import { call, cvF, cvT, showStatus } from './bridge.js';

const check = document.getElementById('check');
const status = document.getElementById('status');
const notes = document.getElementById('notes');

function showNotes(text) {
  notes.textContent = text || '';
  notes.classList.toggle('shown', Boolean(text));
}

call('app_version').then((version) => {
  document.getElementById('ver').textContent = version;
}, () => {});

check.addEventListener('click', () => {
  check.disabled = true;
  showNotes('');
  showStatus(status, cvT('about.checking', 'Checking for updates…'));
  call('check_for_updates').then((info) => {
    if (info && info.available) {
      showStatus(status, cvF('about.available', 'Version {version} is available.', { version: info.version }), 'ok');
      showNotes(info.notes);
    } else {
      showStatus(status, cvT('about.current', 'Corvane Vault is up to date.'), 'ok');
    }
  }, (err) => {
    showStatus(status, cvF('about.failed', 'Could not check for updates: {text}', { text: err.message }), 'error');
  }).then(() => {
    check.disabled = false;
  });
});
